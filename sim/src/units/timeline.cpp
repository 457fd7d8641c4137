#include "timeline.h"

#include <sstream>

namespace kavron::sim {

bool parse_timeline_time(const std::string &word, std::uint64_t &ms) {
  std::size_t i = 0;
  std::uint64_t whole = 0, frac = 0, scale = 1;
  bool any = false;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') {
    if (whole > 1000000000000ULL) return false;
    whole = whole * 10 + static_cast<unsigned>(word[i++] - '0');
    any = true;
  }
  if (i < word.size() && word[i] == '.') {
    ++i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') {
      if (scale < 1000000000ULL) {
        frac = frac * 10 + static_cast<unsigned>(word[i] - '0');
        scale *= 10;
      }
      ++i;
      any = true;
    }
  }
  if (!any) return false;
  const std::string unit = word.substr(i);
  std::uint64_t per;
  if (unit == "ms") per = 1;
  else if (unit == "s") per = 1000;
  else if (unit == "min") per = 60000;
  else if (unit == "h") per = 3600000;
  else return false;
  ms = whole * per + (frac * per + scale / 2) / scale;
  return true;
}

bool read_timeline(const std::string &text,
                   const std::function<bool(int, const std::vector<std::string> &, std::string &)> &line,
                   std::string &error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    std::string why;
    if (!line(number, w, why)) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace kavron::sim
