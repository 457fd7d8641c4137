// Runs one simulated session in a GoogleTest program, as a user runs the
// program: `args` is its command line (the program's name first) and `more`
// follows it (what one test adds to the options its program gives every
// session).  Returns the session's exit status.  Header only.
#ifndef KAVRON_SIM_TEST_SESSION_RUN_H
#define KAVRON_SIM_TEST_SESSION_RUN_H

#include <string>
#include <vector>

#include "kavron_sim.h"

namespace simtest {

inline int run_session(
    std::vector<std::string> args, void (*entry)(void *), const std::vector<std::string> &more = {}) {
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return kavron_sim_run(static_cast<int>(args.size()), argv.data(), entry);
}

}  // namespace simtest

#endif
