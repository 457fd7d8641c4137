// What the user hands the simulator, read one way everywhere (neutral
// header: std types only): the numbers, byte sizes and times of the options
// and scripts, and the text files that options name (--gpio-script,
// --network-script, --modem-settings).
//
// Numbers are decimal digits only: no sign, no spaces, no base prefix, no
// exponent.  Only byte sizes take a unit, K, M or G (KiB, MiB, GiB; lower
// case too), and no fraction.  Only times take a fraction (".5") and a unit:
// ms, s, min or h.  The README says the same in one place.
#ifndef KAVRON_SIM_USER_INPUT_H
#define KAVRON_SIM_USER_INPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kavron::sim {

// The longest time any option or timeline may give: 1000000000 s (about 31
// years), in milliseconds.
constexpr std::uint64_t kMaxTimeMs = 1000000000000ULL;
// The largest file an option may name.
constexpr std::size_t kMaxInputFileBytes = 1024 * 1024;

// A whole number from `min` to `max`.  false: `why` says what is wrong.
bool parse_whole(const std::string &text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &why);

// A number of bytes from `min` to `max`, the number optionally followed by
// K, M or G.
bool parse_byte_size(
    const std::string &text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &why);

// A time up to kMaxTimeMs: digits with an optional fraction (digits, a
// point, digits), then its unit ("1.5s", "2000ms", "1min", "0.5h").
// `default_unit` ("s") is the unit of a bare number; null: the unit is
// required.  `ms` is rounded to the nearest millisecond; `seconds`, when
// given, gets the exact value in seconds.
bool parse_time(
    const std::string &text, const char *default_unit, std::uint64_t &ms, double *seconds, std::string &why);

// A dotted-decimal IPv4 address: four numbers of one to three digits, each
// up to 255 ("10.64.0.2"; "010.064.000.002" is the same address).
bool parse_dotted_ipv4(const std::string &text, std::uint8_t out[4]);
std::string format_dotted_ipv4(const std::uint8_t address[4]);

// `text` in double quotes for a message, control bytes (NUL, newline,
// escape...) shown as \xNN, so that a message is always one whole line.
std::string quoted(const std::string &text);
// The same without the quotes.
std::string escaped(const std::string &text);

// Reads the file that an option names: a regular file (not a directory,
// device or FIFO) of at most kMaxInputFileBytes.  false: `error` says why,
// naming the file.
bool read_input_file(const std::string &path, std::string &text, std::string &error);

// Calls `line` with the number and the text of every line of such a file
// that says something.  One rule for them all: a line ends at a newline (a
// carriage return before it is dropped), '#' starts a comment that runs to
// the end of the line, white space around the rest is dropped, and lines
// left empty are skipped.  A NUL byte is refused.  When `line` returns
// false with `why`, stops there and returns false with
// `error` = "line N: " + why.
bool read_lines(const std::string &text,
    const std::function<bool(int number, const std::string &line, std::string &why)> &line, std::string &error);

}  // namespace kavron::sim

#endif
