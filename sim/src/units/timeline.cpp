#include "timeline.h"

#include <sstream>

#include "user_input.h"

namespace kavron::sim {

bool parse_timeline_time(const std::string &word, std::uint64_t &ms, std::string &why) {
    if (parse_time(word, nullptr, ms, nullptr, why)) return true;
    why = "bad time " + quoted(word) + ": " + why;
    return false;
}

bool read_timeline(const std::string &text,
    const std::function<bool(int, const std::vector<std::string> &, std::string &)> &line, std::string &error) {
    return read_lines(
        text,
        [&](int number, const std::string &content, std::string &why) {
        std::istringstream words(content);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        return line(number, w, why);
        },
        error);
}

}  // namespace kavron::sim
