// The simulated modem's cellular state (see cellular_model.h).
#include "cellular_model.h"
#include "timeline.h"
#include "user_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kavron::sim::cell {
namespace {

enum class Check { Text, Digits, Address, PinState, Signal, Millis, PdpType, Hex };

struct Key {
  const char *name;
  const char *fallback;
  Check check;
  std::size_t max_len;  // longest value: what the record or the documented buffer holds, less the NUL
};

// Every setting with its default.  The text services write these through the
// application's pointers, so each has a length the README promises.
const Key kSettingKeys[] = {
    {"iccid", "89001012012341234012", Check::Digits, 20},
    {"imsi", "001010123456789", Check::Digits, 15},
    {"hplmn", "00101", Check::Digits, 6},
    {"pin", "1234", Check::Digits, 8},
    {"pin-state", "ready", Check::PinState, 6},
    {"imei", "490154203237518", Check::Digits, 15},
    {"operator", "Kavron Sim", Check::Text, 24},
    {"csq", "20", Check::Signal, 2},
    {"apn", "internet", Check::Text, 39},
    {"pdp-type", "IP", Check::PdpType, 6},
    {"pdp-address", "10.64.0.2", Check::Address, 15},
    {"pdp-delay-ms", "300", Check::Millis, 6},
    {"manufacturer", "Kavron", Check::Text, 63},
    {"model", "KV-SIM", Check::Text, 63},
    {"revision", "KVSIM_1.0.0", Check::Text, 63},
    {"gcap", "+CGSM,+DS,+ES", Check::Text, 63},
    {"cgmr", "KVSIM_1.0.0_SIM", Check::Text, 63},
    {"internal-version", "sim-0.1.0", Check::Text, 63},
    {"version-tag", "sim", Check::Text, 63},
    {"sdk-version", "kavron 0.1.0", Check::Text, 63},
    {"rf-version1", "RF_SIM_1", Check::Text, 49},
    {"rf-version2", "RF_SIM_2", Check::Text, 49},
    {"cus-version", "CUS_SIM_1", Check::Text, 49},
    {"build-time", "2026-01-01 00:00:00", Check::Text, 31},
    {"lac", "1234", Check::Hex, 4},
    {"ci", "0102030", Check::Hex, 8},
    {"loc-delay-ms", "2000", Check::Millis, 6},
    {"gnss-hot-start-ms", "1000", Check::Millis, 6},
    {"gnss-warm-start-ms", "10000", Check::Millis, 6},
    {"gnss-cold-start-ms", "30000", Check::Millis, 6},
};

constexpr const char kCellPrefix[] = "cell-";

const Key *find_key(const std::string &name) {
  for (const Key &k : kSettingKeys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string trim(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A signal: 0 to 31, or 99 (not known).
bool parse_csq(const std::string &s, int &csq) {
  std::uint64_t n = 0;
  std::string why;
  if (!parse_whole(s, 0, 99, n, why) || (n > 31 && n != 99)) return false;
  csq = static_cast<int>(n);
  return true;
}

// Hexadecimal digits, at most `digits` of them, an optional "0x" first.
bool parse_hex(const std::string &text, std::size_t digits, std::uint64_t &out) {
  std::string s = text;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  if (s.empty() || s.size() > digits) return false;
  out = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = out * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return true;
}

// A cell's location: "LATITUDE,LONGITUDE,ACCURACY" in decimal degrees and
// metres, kept in one written form ("52.520000,13.405000,500").
bool parse_location(const std::string &v, std::string &out) {
  double lat = 0, lon = 0;
  unsigned long acc = 0;
  char tail = 0;
  if (std::sscanf(v.c_str(), "%lf , %lf , %lu %c", &lat, &lon, &acc, &tail) != 3) return false;
  if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) || acc > 1000000) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%.6f,%.6f,%lu", lat, lon, acc);
  out = text;
  return true;
}

// Checks a setting's value; an address comes back in its one written form.
bool valid(const Key &k, std::string &v, std::string &why) {
  if (k.check == Check::Address) {
    std::uint8_t a[4];
    if (!parse_dotted_ipv4(v, a)) {
      why = "not a dotted-decimal IPv4 address (like 10.64.0.2)";
      return false;
    }
    v = format_dotted_ipv4(a);
  }
  if (v.size() > k.max_len) {
    why = "longer than " + std::to_string(k.max_len) + " characters";
    return false;
  }
  std::uint64_t n = 0;
  int csq = 0;
  switch (k.check) {
    case Check::Text:
      for (char c : v) {
        if (static_cast<unsigned char>(c) < 0x20) {
          why = "control character";
          return false;
        }
      }
      return true;
    case Check::Digits:
      if (all_digits(v)) return true;
      // an ICCID may end with the filler F
      if (k.max_len == 20 && v.size() > 1 && v.back() == 'F' && all_digits(v.substr(0, v.size() - 1))) return true;
      why = "not a string of digits";
      return false;
    case Check::Address:
      return true;
    case Check::PinState:
      if (v == "ready" || v == "pin" || v == "puk" || v == "absent") return true;
      why = "not one of ready, pin, puk, absent";
      return false;
    case Check::Signal:
      if (parse_csq(v, csq)) return true;
      why = "not a signal of 0 to 31 or 99";
      return false;
    case Check::Millis:
      if (parse_whole(v, 0, 600000, n, why)) return true;
      why = "not a number of milliseconds up to 600000";
      return false;
    case Check::PdpType:
      if (v == "IP" || v == "IPV6" || v == "IPV4V6") return true;
      why = "not one of IP, IPV6, IPV4V6";
      return false;
    case Check::Hex:
      if (parse_hex(v, k.max_len, n)) return true;
      why = "not a hexadecimal number of 1 to " + std::to_string(k.max_len) + " digits";
      return false;
  }
  return false;
}

bool parse_signal(const std::vector<std::string> &w, std::size_t at, int &csq) {
  return at + 2 == w.size() && w[at] == "csq" && parse_csq(w[at + 1], csq);
}

}  // namespace

bool parse_script(const std::string &text, std::vector<Event> &out, std::string &error) {
  out.clear();
  auto event_of = [&](int number, const std::vector<std::string> &w, std::string &why) {
    auto bad = [&](const std::string &text) {
      why = text;
      return false;
    };
    Event e;
    e.line = number;
    if (w[0] != "at" || w.size() < 3) return bad("expected \"at <time> <event>\"");
    if (!parse_timeline_time(w[1], e.at_ms, why)) return false;
    const std::string &what = w[2];
    if (what == "registered" || what == "roaming") {
      e.kind = what == "registered" ? Event::Registered : Event::Roaming;
      if (w.size() > 3 && !parse_signal(w, 3, e.csq)) return bad("expected \"csq N\" (0 to 31 or 99) after " + what);
    } else if (what == "searching" || what == "denied") {
      e.kind = what == "searching" ? Event::Searching : Event::Denied;
      if (w.size() != 3) return bad("nothing may follow " + what);
    } else if (what == "coverage") {
      if (w.size() != 4 || (w[3] != "lost" && w[3] != "back")) return bad("expected \"coverage lost\" or \"coverage back\"");
      e.kind = w[3] == "lost" ? Event::CoverageLost : Event::CoverageBack;
    } else if (what == "power") {
      if (w.size() != 4 || w[3] != "cut") return bad("expected \"power cut\"");
      e.kind = Event::PowerCut;
    } else if (what == "csq") {
      e.kind = Event::Signal;
      if (!parse_signal(w, 2, e.csq)) return bad("expected \"csq N\" (0 to 31 or 99)");
    } else {
      return bad("unknown event " + quoted(what));
    }
    out.push_back(e);
    return true;
  };
  if (!read_timeline(text, event_of, error)) return false;
  std::stable_sort(out.begin(), out.end(), [](const Event &a, const Event &b) { return a.at_ms < b.at_ms; });
  return true;
}

Settings::Settings() { reset(); }

void Settings::reset() {
  values_.clear();
  for (const Key &k : kSettingKeys) values_[k.name] = k.fallback;
}

std::string cell_key(std::uint32_t lac, std::uint32_t ci) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04X-%08X", kCellPrefix, static_cast<unsigned>(lac), static_cast<unsigned>(ci));
  return text;
}

bool Settings::set(const std::string &key, const std::string &value, std::string &error) {
  if (key.compare(0, sizeof kCellPrefix - 1, kCellPrefix) == 0) {
    // cell-<LAC>-<CI>: where that cell is
    const std::size_t dash = key.find('-', sizeof kCellPrefix - 1);
    std::uint64_t lac = 0, ci = 0;
    std::string where;
    if (dash == std::string::npos || !parse_hex(key.substr(sizeof kCellPrefix - 1, dash - (sizeof kCellPrefix - 1)), 4, lac) ||
        !parse_hex(key.substr(dash + 1), 8, ci)) {
      error = "modem setting " + quoted(key) + ": expected cell-<LAC>-<CI> in hexadecimal (cell-1A2B-00C0FFEE)";
      return false;
    }
    if (!parse_location(value, where)) {
      error = "modem setting " + key + " " + quoted(value) +
              ": expected LATITUDE,LONGITUDE,ACCURACY (degrees, degrees, metres: 52.52,13.405,500)";
      return false;
    }
    values_[cell_key(static_cast<std::uint32_t>(lac), static_cast<std::uint32_t>(ci))] = where;
    return true;
  }
  const Key *k = find_key(key);
  if (!k) {
    error = "unknown modem setting " + quoted(key);
    return false;
  }
  std::string why;
  std::string v = value;
  if (!valid(*k, v, why)) {
    error = "modem setting " + key + " " + quoted(value) + ": " + why;
    return false;
  }
  values_[key] = v;
  return true;
}

bool Settings::set_assignment(const std::string &text, std::string &error) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    error = "expected KEY=VALUE, got " + quoted(text);
    return false;
  }
  return set(trim(text.substr(0, eq)), trim(text.substr(eq + 1)), error);
}

bool Settings::load(const std::string &text, std::string &error) {
  return read_lines(
      text, [this](int, const std::string &line, std::string &why) { return set_assignment(line, why); }, error);
}

const std::string &Settings::get(const std::string &key) const {
  static const std::string kNone;
  const auto it = values_.find(key);
  return it == values_.end() ? kNone : it->second;
}

int Settings::get_int(const std::string &key) const { return std::atoi(get(key).c_str()); }

std::uint32_t Settings::get_hex(const std::string &key) const {
  return static_cast<std::uint32_t>(std::strtoul(get(key).c_str(), nullptr, 16));
}

void Network::reset(const Settings &s) {
  stat_ = kHome;
  csq_ = default_csq_ = s.get_int("csq");
  coverage_ = true;
  cfun_ = 1;
  attach_wanted_ = true;
  cid_ = 1;
  apn_ = s.get("apn");
  const std::string &t = s.get("pdp-type");
  iptype_ = t == "IPV4V6" ? 0 : t == "IPV6" ? 2 : 1;
  address_ = s.get("pdp-address");
  lac_ = s.get_hex("lac");
  ci_ = s.get_hex("ci");
  if (!parse_dotted_ipv4(address_, address_bytes_)) std::fill(address_bytes_, address_bytes_ + 4, 0);
  active_ = false;
}

int Network::creg() const {
  if (cfun_ != 1) return kNotSearching;
  if (!coverage_ && stat_ != kDenied) return kSearching;
  return stat_;
}

int Network::cgreg() const {
  const int s = creg();
  if ((s == kHome || s == kRoaming) && !attach_wanted_) return kNotSearching;
  return s;
}

int Network::csq() const {
  if (cfun_ != 1 || !coverage_) return kCsqUnknown;
  return csq_;
}

bool Network::apply(const Event &e, DropReason &why) {
  if (e.csq >= 0) csq_ = e.csq;
  // registering with no signal known yet: the settings' signal
  if ((e.kind == Event::Registered || e.kind == Event::Roaming) && e.csq < 0 && csq_ == kCsqUnknown) csq_ = default_csq_;
  switch (e.kind) {
    case Event::Registered: stat_ = kHome; coverage_ = true; break;
    case Event::Roaming: stat_ = kRoaming; coverage_ = true; break;
    case Event::Searching: stat_ = kSearching; break;
    case Event::Denied: stat_ = kDenied; break;
    case Event::CoverageLost: coverage_ = false; break;
    case Event::CoverageBack: coverage_ = true; break;
    case Event::Signal: break;
    case Event::PowerCut: return false;
  }
  if (active_ && !can_carry_data()) {
    active_ = false;
    why = e.kind == Event::Denied ? kDropDenied : kDropCoverageLost;
    return true;
  }
  return false;
}

bool Network::set_cfun(int fun, DropReason &why, bool &dropped) {
  dropped = false;
  if (fun != 0 && fun != 1 && fun != 4) return false;
  cfun_ = fun;
  if (active_ && !can_carry_data()) {
    active_ = false;
    why = kDropDetached;
    dropped = true;
  }
  return true;
}

bool Network::set_cgatt(int state, bool &dropped) {
  dropped = false;
  if (state != 0 && state != 1) return false;
  if (state == 1 && (cfun_ != 1 || !coverage_ || stat_ == kDenied)) return false;
  attach_wanted_ = state == 1;
  if (active_ && !can_carry_data()) {
    active_ = false;
    dropped = true;
  }
  return true;
}

bool Network::set_cgdcont(int cid, const std::string &pdp_type, const std::string &apn, bool &dropped) {
  dropped = false;
  if (cid < 1 || cid > 15) return false;
  int type;
  if (pdp_type == "IP") type = 1;
  else if (pdp_type == "IPV6") type = 2;
  else if (pdp_type == "IPV4V6") type = 0;
  else return false;
  if (apn.size() > 39) return false;
  if (active_) {
    active_ = false;
    dropped = true;
  }
  cid_ = cid;
  iptype_ = type;
  apn_ = apn;
  return true;
}

bool Network::activate(int cid) {
  if (cid != cid_ || !defined() || !can_carry_data()) return false;
  active_ = true;
  return true;
}

bool Network::deactivate(int cid) {
  if (cid != cid_) return false;
  active_ = false;
  return true;
}

}  // namespace kavron::sim::cell
