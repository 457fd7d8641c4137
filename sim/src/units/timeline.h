// The timelines given on the command line (--gpio-script, --network-script),
// read one way (neutral header: std types only).
//
//   # a comment, to the end of the line
//   at 1.5s ...
//
// One event a line, words separated by white space; comments and blank
// lines as in every file an option names (user_input.h).  TIME is a
// decimal number with the unit ms, s, min or h ("1.5s", "2000ms", "1h"),
// rounded to the millisecond, at most kMaxTimeMs.
#ifndef KAVRON_SIM_TIMELINE_H
#define KAVRON_SIM_TIMELINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavron::sim {

// "1.5s" -> 1500.  false for anything else than a TIME, with `why` =
// "bad time \"WORD\": " and the reason.
bool parse_timeline_time(const std::string &word, std::uint64_t &ms, std::string &why);

// Calls `line` with the line number and the words of every line that has
// words once its comment is gone.  When `line` returns false with `why`,
// stops there and returns false with `error` = "line N: " + why.
bool read_timeline(const std::string &text,
    const std::function<bool(int number, const std::vector<std::string> &words, std::string &why)> &line,
    std::string &error);

}  // namespace kavron::sim

#endif
