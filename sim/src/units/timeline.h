// The timelines given on the command line (--gpio-script, --network-script),
// read one way (neutral header: std types only).
//
//   # a comment, to the end of the line
//   at 1.5s ...
//
// One event a line, words separated by white space; comments and blank
// lines as in every file an option names (user_input.h).  TIME is a
// decimal number with the unit ms, s, min or h ("1.5s", "2000ms", "1h"),
// rounded to the millisecond, at most kMaxTimeMs.  A text in double quotes
// is one word, which may hold white space and the escapes \\ \" \n \r \t
// \xNN (a byte) and \uXXXX (a character, as UTF-8); since '#' starts a
// comment wherever it is, a '#' in a text is written \x23.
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

// Splits one line (its comment gone) into words; `quoted_word` tells which
// were written in double quotes (their escapes resolved).  false: `why`
// says what is wrong with a text.
bool split_timeline_words(
    const std::string &line, std::vector<std::string> &w, std::vector<bool> &quoted_word, std::string &why);

// Bytes as a text in double quotes that split_timeline_words reads back as
// the same bytes: printable ASCII as it is, \\ \" \n \r \t, every other byte
// (and '#') as \xNN.
std::string timeline_text(const std::string &bytes);

// Calls `line` with the line number and the words of every line that has
// words once its comment is gone.  When `line` returns false with `why`,
// stops there and returns false with `error` = "line N: " + why.
bool read_timeline(const std::string &text,
    const std::function<bool(int number, const std::vector<std::string> &words, std::string &why)> &line,
    std::string &error);

}  // namespace kavron::sim

#endif
