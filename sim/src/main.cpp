// The main() that kavron::sim links into an application: runs the
// application's start routine on the simulated platform.
#include "kavron_sim.h"

extern "C" void app_main(void *service_table);

int main(int argc, char **argv) { return kavron_sim_run(argc, argv, app_main); }
