// A serial port driven by a script, and the lines of the record of what the
// application wrote to a port (neutral header: std types only; the record's
// file is serial_host.h's SerialRecord).
//
// The script of --uart N=script:FILE and --usb script:FILE, one arrival a
// line, read like every timeline (timeline.h):
//
//   # a terminal types two commands
//   at 2s "AT+CSQ\r\n"
//   at 2500ms "\x01\x02"
//
// "at TIME TEXT", TEXT in double quotes with the timeline's escapes, at
// least one byte.  Arrivals come back in time order (lines of the same time
// in file order).
//
// The record of --uart-record N=FILE and --usb-record FILE: one line a
// write, in the same form, with the simulated time of the run in
// milliseconds ("at 2005ms \"+CSQ: 20,99\\r\\n\""), so that a record reads
// back as a script of the same bytes at the same times.
#ifndef KAVRON_SIM_SERIAL_SCRIPT_H
#define KAVRON_SIM_SERIAL_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavron::sim {

struct SerialArrival {
    std::uint64_t at_ms;
    std::string bytes;
    int line;  // in the script, for messages
};

// false with `error` ("line N: ...") at the first line that is not an arrival.
bool parse_serial_script(const std::string &text, std::vector<SerialArrival> &arrivals, std::string &error);

// The line of the record for one write: "at <ms>ms \"...\"" and a newline.
std::string serial_record_line(std::uint64_t ms, const void *data, std::size_t n);

}  // namespace kavron::sim

#endif
