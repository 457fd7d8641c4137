/*
 * Turns a script's text into time-sorted byte arrivals and formats the record line for one write
 * so that the same parser can read it back. Each line goes through read_lines and the timeline
 * word splitter; the arrivals are sorted once at the end.
 */
#include "serial_script.h"

#include <algorithm>

#include "timeline.h"
#include "user_input.h"

namespace kavron::sim {

bool parse_serial_script(const std::string &text, std::vector<SerialArrival> &arrivals, std::string &error) {
    arrivals.clear();
    auto arrival_of = [&](int number, const std::string &content, std::string &why) {
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!split_timeline_words(content, w, q, why)) return false;
        // A line must be exactly three words: unquoted "at", an unquoted time and a quoted,
        // non-empty text.
        if (w.size() != 3 || w[0] != "at" || q[0] || q[1]) {
            why = "expected at TIME \"TEXT\"";
            return false;
        }
        SerialArrival a{0, w[2], number};
        if (!parse_timeline_time(w[1], a.at_ms, why)) return false;
        if (!q[2]) {
            why = "the bytes are a text in double quotes: write " + quoted(w[2]) + ", not " + escaped(w[2]);
            return false;
        }
        if (a.bytes.empty()) {
            why = "an empty text (\"\") brings no bytes";
            return false;
        }
        arrivals.push_back(std::move(a));
        return true;
    };
    if (!read_lines(text, arrival_of, error)) return false;
    // The sort is stable, so arrivals at the same time keep their file order.
    std::stable_sort(arrivals.begin(), arrivals.end(),
        [](const SerialArrival &a, const SerialArrival &b) { return a.at_ms < b.at_ms; });
    return true;
}

// The escaping comes from timeline_text, so a line such as at 2005ms followed by the quoted bytes
// parses back as an arrival of the same bytes.
std::string serial_record_line(std::uint64_t ms, const void *data, std::size_t n) {
    const std::string bytes(static_cast<const char *>(data), n);
    return "at " + std::to_string(ms) + "ms " + timeline_text(bytes) + "\n";
}

}  // namespace kavron::sim
