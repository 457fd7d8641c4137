/*
 * kavron_sim: the simulated platform that runs an application on the PC.
 *
 * Linking kavron::sim brings a main() that starts the simulated platform and
 * calls the application's start routine
 *
 *     void app_main(void *service_table);
 *
 * from a first task; app_main calls get_kAPI(service_table) as on the module.
 * These functions are for tests and for scripting services.
 */
#ifndef KAVRON_SIM_H
#define KAVRON_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one whole simulated session in the calling process: parses the
 * command line (argv[0] is the program name; the options are those of the
 * built program, --help lists them), calls kavron_sim_setup(), then runs
 * `entry` in a first task with the service table as argument.  Returns the
 * exit status: 0 finished, 2 bad command line, 3 deadlock, 4 time limit,
 * 5 reset loop, 6 heap misuse.  Sessions may follow one another in one
 * process; each starts from scratch. */
int kavron_sim_run(int argc, char **argv, void (*entry)(void *service_table));

/* Replaces the service of `entry_point` (its name in the catalogue, e.g.
 * "kAPI_NetworkGetCsq") with `function`, which must have the entry point's
 * type.  Call it from kavron_sim_setup() (or before kavron_sim_run(), for the
 * next session only).  Returns 0 when done, -1 for an unknown name. */
int kavron_sim_override(const char *entry_point, void *function);

/* Weak hook: define it in the application or test to call
 * kavron_sim_override() for each session; it runs after the simulator has
 * filled the table and before the application starts. */
void kavron_sim_setup(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SIM_H */
