// The main() that kavron::sim links into an application: runs the
// application's start routine on the simulated platform.
#include "kavron_sim.h"

extern "C" void app_main(void *service_table);

namespace kavron::sim {
// kavron_sim_run for the whole program: a reset starts a new image of it.
int run_program(int argc, char **argv, void (*entry)(void *));
}  // namespace kavron::sim

int main(int argc, char **argv) { return kavron::sim::run_program(argc, argv, app_main); }
