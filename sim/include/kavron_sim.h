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

/* How a run ended: the exit status of the simulator's program and the
 * result of kavron_sim_run() (--help prints the same table).  A crash of the
 * program (a bad pointer, an undefined instruction) ends the process with
 * 128 + the signal's number instead, as a shell shows it. */
enum kavron_sim_status {
    KAVRON_SIM_FINISHED = 0,       /* every task ended, no timer runs */
    KAVRON_SIM_USAGE = 2,          /* bad command line: nothing ran */
    KAVRON_SIM_DEADLOCK = 3,       /* every task waits and nothing can wake one */
    KAVRON_SIM_TIME_LIMIT = 4,     /* --time-limit reached */
    KAVRON_SIM_RESET_LOOP = 5,     /* more resets than --max-resets */
    KAVRON_SIM_HEAP_MISUSE = 6,    /* a block released twice, or never allocated */
    KAVRON_SIM_APP_EXIT = 7,       /* the application called exit() */
    KAVRON_SIM_APP_ABORT = 8,      /* it called abort() or failed an assert() */
    KAVRON_SIM_RESTART_FAILED = 9, /* a restart could not start the program again */
    KAVRON_SIM_WATCHDOG = 10,      /* a task kept the processor --watchdog seconds */
    KAVRON_SIM_INTERRUPTED = 130,  /* SIGINT (Ctrl-C) */
    KAVRON_SIM_TERMINATED = 143    /* SIGTERM */
};

/* Runs one whole simulated session in the calling process: parses the
 * command line (argv[0] is the program name; the options are those of the
 * built program, --help lists them), calls kavron_sim_setup(), then runs
 * `entry` in a first task with the service table as argument.  Returns how
 * the session ended, an enum kavron_sim_status (exit() and abort() in a task
 * end the session, not the process).
 * Sessions may follow one another in one process; each starts from scratch.
 * Within a session a reset or a power cut restarts the application in place,
 * so its globals keep their values (the simulator's own main starts the
 * program again as a new image instead). */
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

/* Pins (0 to 33).  kavron_sim_gpio_set drives an input from outside, as a
 * button or a sensor would: when the level changes, the callback registered
 * with kAPI_GpioConfigInterrupt for that transition runs in platform context.
 * Called from kavron_sim_setup() it sets the level the pin starts with;
 * while a session runs it may be called from any thread (a task, a timer
 * callback, a test's own thread), and the change happens at once in platform
 * context, otherwise as soon as the scheduler gets to it.
 * kavron_sim_gpio_at adds a change at `ms` milliseconds of simulated time to
 * the run's timeline (like a line of --gpio-script); from kavron_sim_setup()
 * it is how a test scripts a pin.  Both return 0, or -1 for a pin out of
 * range.  kavron_sim_gpio_get reads a pin's level (an output's as the
 * application wrote it, an input's as it reads): 0 or 1, -1 for a pin out of
 * range. */
int kavron_sim_gpio_set(unsigned int pin, int level);
int kavron_sim_gpio_at(unsigned long ms, unsigned int pin, int level);
int kavron_sim_gpio_get(unsigned int pin);

/* Power cuts: the application stops where it is, without closing anything
 * (no file is closed or flushed, no destructor runs) and starts again as
 * after a reset, while the run's clock and timelines go on.  Power cuts do
 * not count towards --max-resets, and kAPI_GetPowerUpEvent gives
 * POWER_UP_POWER_KEY after one.  kavron_sim_power_cut_at adds a cut at `ms`
 * milliseconds of simulated time to the run's timeline (like the line
 * "at 12s power cut" of --network-script), typically from
 * kavron_sim_setup(); it returns 0.  kavron_sim_power_cut cuts the power now,
 * from any thread while a session runs (from a task it does not return); it
 * returns 0, or -1 when no session runs. */
int kavron_sim_power_cut(void);
int kavron_sim_power_cut_at(unsigned long ms);

/* The network timeline's lines from a test: adds `event`, a line of
 * --network-script without its "at <time>" ("sms from +491701234567
 * \"SET INTERVAL 60\"", "call from +4930123", "call ended", "cell lac 0x1A2B
 * ci 0x00C0FFEE", "coverage lost", ...), at `ms` milliseconds of simulated
 * time, typically from kavron_sim_setup().  Lines of a time already past
 * happen at once.  Returns 0, or -1 for an event the timeline would refuse. */
int kavron_sim_network_event_at(unsigned long ms, const char *event);

/* What kAPI_GetPowerUpEvent gives for the boot that installed a new
 * application package (written with kAPI_AppPackageOpen/Write/Close or
 * fetched by kAPI_AppDownload): the simulator's own value, beside the
 * module's reasons 1 to 4 of POWER_UP_REASON. */
#define KAVRON_SIM_POWER_UP_UPDATE 5

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SIM_H */
