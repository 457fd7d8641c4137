#include "gpio_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace kavron::sim {

namespace {

// "1.5s" -> 1500. Rounded to the millisecond.
bool parse_time(const std::string &word, std::uint64_t &ms) {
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

}  // namespace

bool parse_gpio_script(const std::string &text, unsigned pin_count, std::vector<PinStep> &steps, std::string &error) {
  steps.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (w.size() != 5 || w[0] != "at" || w[2] != "pin") {
      error = where + "expected \"at TIME pin N high|low\"";
      return false;
    }
    PinStep step{0, 0, 0, number};
    if (!parse_time(w[1], step.at_ms)) {
      error = where + "bad time \"" + w[1] + "\" (a number with ms, s, min or h)";
      return false;
    }
    char *end = nullptr;
    const unsigned long pin = std::strtoul(w[3].c_str(), &end, 10);
    if (w[3].empty() || *end != '\0' || w[3][0] == '-' || pin >= pin_count) {
      error = where + "bad pin \"" + w[3] + "\" (0 to " + std::to_string(pin_count - 1) + ")";
      return false;
    }
    step.pin = static_cast<unsigned>(pin);
    if (w[4] == "high" || w[4] == "1") step.level = 1;
    else if (w[4] == "low" || w[4] == "0") step.level = 0;
    else {
      error = where + "bad level \"" + w[4] + "\" (high, low, 1 or 0)";
      return false;
    }
    steps.push_back(step);
  }
  std::stable_sort(steps.begin(), steps.end(), [](const PinStep &a, const PinStep &b) { return a.at_ms < b.at_ms; });
  return true;
}

}  // namespace kavron::sim
