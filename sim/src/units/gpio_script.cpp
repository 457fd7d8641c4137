/*
 * Turns a --gpio-script text into time-ordered pin steps: read_timeline hands each line's words to
 * a per-line parser that appends one PinStep, then the list is sorted by time.
 */
#include "gpio_script.h"

#include <algorithm>

#include "timeline.h"
#include "user_input.h"

namespace kavron::sim {

bool parse_gpio_script(const std::string &text, unsigned pin_count, std::vector<PinStep> &steps, std::string &error) {
    steps.clear();
    // Called once per script line with its number and words; returning false with `why` stops the
    // read.
    auto step_of = [&](int number, const std::vector<std::string> &w, std::string &why) {
        if (w.size() != 5 || w[0] != "at" || w[2] != "pin") {
            why = "expected \"at TIME pin N high|low\"";
            return false;
        }
        PinStep step{0, 0, 0, number};
        if (!parse_timeline_time(w[1], step.at_ms, why)) return false;
        std::uint64_t pin = 0;
        // With pin_count 16, pins 0 to 15 pass; parse_whole's own message is replaced by one
        // naming that range.
        if (!parse_whole(w[3], 0, pin_count - 1, pin, why)) {
            why = "bad pin " + quoted(w[3]) + " (0 to " + std::to_string(pin_count - 1) + ")";
            return false;
        }
        step.pin = static_cast<unsigned>(pin);
        if (w[4] == "high" || w[4] == "1")
            step.level = 1;
        else if (w[4] == "low" || w[4] == "0")
            step.level = 0;
        else {
            why = "bad level " + quoted(w[4]) + " (high, low, 1 or 0)";
            return false;
        }
        steps.push_back(step);
        return true;
    };
    if (!read_timeline(text, step_of, error)) return false;
    // The stable sort keeps steps with equal times in file order.
    std::stable_sort(steps.begin(), steps.end(), [](const PinStep &a, const PinStep &b) { return a.at_ms < b.at_ms; });
    return true;
}

}  // namespace kavron::sim
