// The pin timeline of --gpio-script (neutral header: std types only).
//
//   # comment
//   at 1.5s pin 12 high
//   at 2000ms pin 12 low
//   at 3s pin 4 1
//
// One step a line: "at TIME pin N LEVEL", TIME a decimal number with the
// unit ms, s, min or h, LEVEL high/low or 1/0. Steps run in time order
// (lines with the same time in file order).
#ifndef KAVRON_SIM_GPIO_SCRIPT_H
#define KAVRON_SIM_GPIO_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace kavron::sim {

struct PinStep {
    std::uint64_t at_ms;
    unsigned pin;
    int level;  // 0 or 1
    int line;   // line number in the script, for messages
};

// False with `error` ("line N: ...") at the first line that is not a step.
bool parse_gpio_script(const std::string &text, unsigned pin_count, std::vector<PinStep> &steps, std::string &error);

}  // namespace kavron::sim

#endif
