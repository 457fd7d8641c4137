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

// The checks valid() can apply to a setting's value; each entry of kSettingKeys names one of them.
enum class Check { Text, Digits, Address, PinState, Signal, Millis, PdpType, Number, Lac, Ci, Count, FarEnd, Flag };

// One setting: its key, the default that reset() stores, and how valid() checks a value set for
// it.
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
    {"sim2-iccid", "89001012012341234020", Check::Digits, 20},
    {"sim2-imsi", "001010123456790", Check::Digits, 15},
    {"sim2-hplmn", "00101", Check::Digits, 6},
    {"sim2-pin", "1234", Check::Digits, 8},
    {"sim2-pin-state", "absent", Check::PinState, 6},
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
    {"lac", "0x1234", Check::Lac, 6},
    {"ci", "0x0102030", Check::Ci, 10},
    {"smsc", "+491720000000", Check::Number, 21},
    {"sms-slots", "20", Check::Count, 3},
    {"sms-delay-ms", "500", Check::Millis, 6},
    {"sms-report", "0", Check::Flag, 1},
    {"call-far-end", "answer", Check::FarEnd, 9},
    {"call-answer-ms", "3000", Check::Millis, 6},
    {"loc-delay-ms", "2000", Check::Millis, 6},
    {"gnss-hot-start-ms", "1000", Check::Millis, 6},
    {"gnss-warm-start-ms", "10000", Check::Millis, 6},
    {"gnss-cold-start-ms", "30000", Check::Millis, 6},
};

// Keys with this prefix are cell locations, handled apart from kSettingKeys; sizeof kCellPrefix -
// 1 is its length without the NUL, 5.
constexpr const char kCellPrefix[] = "cell-";

// Linear search of the table by exact, case-sensitive key; nullptr for any name not listed, which
// set() reports as an unknown setting.
const Key *find_key(const std::string &name) {
    for (const Key &k : kSettingKeys) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

// Strips leading and trailing white space; an all-space string gives an empty one, since b reaches
// e in the first loop.
std::string trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The empty string counts as not digits, so "" fails every Digits setting and an empty number
// fails valid_number.
bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A signal: 0 to 31, or 99 (not known).
bool parse_csq(const std::string &s, int &csq) {
    // parse_whole bounds the value to 0..99, then 32 to 98 are refused, so "31" and "99" pass
    // while "50" fails; parse_whole's reason is discarded.
    std::uint64_t n = 0;
    std::string why;
    if (!parse_whole(s, 0, 99, n, why) || (n > 31 && n != 99)) return false;
    csq = static_cast<int>(n);
    return true;
}

// "+491701234567": an optional '+' and 1 to 20 digits.
bool valid_number(const std::string &n) {
    // One leading '+' is dropped before the digit check, so "+" alone leaves an empty string and
    // fails; "++1" keeps a '+' and fails too.
    const std::string d = !n.empty() && n[0] == '+' ? n.substr(1) : n;
    return d.size() <= 20 && all_digits(d);
}

// A decimal or 0x-hexadecimal number up to `max`.
bool parse_id(const std::string &s, std::uint64_t max, std::uint32_t &out) {
    std::uint64_t v = 0;
    // A "0x" prefix with at least one digit after it takes the hex path; "0x" alone is not longer
    // than two characters and goes to parse_whole.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // At most 8 hex digits after "0x", so the value fits 32 bits before the max check.
        if (s.size() > 10) return false;
        for (std::size_t i = 2; i < s.size(); ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            // Example: "0x1234" gives 1*4096 + 2*256 + 3*16 + 4 = 4660, within kMaxLac.
            v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
    } else {
        std::string why;
        if (!parse_whole(s, 0, max, v, why)) return false;
    }
    // The hex result is checked against max here; "0x10000" reads 65536 and fails for a LAC.
    if (v > max) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

constexpr std::uint64_t kMaxLac = 0xFFFF;    // LAC / TAC: 16 bits
constexpr std::uint64_t kMaxCi = 0xFFFFFFF;  // E-UTRAN cell identity: 28 bits

// Hexadecimal digits, at most `digits` of them, an optional "0x" first.
bool parse_hex(const std::string &text, std::size_t digits, std::uint64_t &out) {
    std::string s = text;
    // The prefix is stripped only when something follows it, so "0x" itself is checked as digits
    // and its 'x' fails the test below.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    // digits bounds the count of digits, not the value: with 4, "0001" and "FFFF" pass and "10000"
    // fails.
    if (s.empty() || s.size() > digits) return false;
    out = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        out = out * 16 + static_cast<std::uint64_t>(
                             std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return true;
}

// A cell's location: "LATITUDE,LONGITUDE,ACCURACY" in decimal degrees and
// metres, kept in one written form ("52.520000,13.405000,500").
bool parse_location(const std::string &v, std::string &out) {
    double lat = 0, lon = 0;
    unsigned long acc = 0;
    char tail = 0;
    // The trailing %c must stay unmatched: sscanf returns 3 only when nothing but white space
    // follows the accuracy, so "1,2,3x" gives 4 and fails. The blanks in the format allow spaces
    // around the commas.
    if (std::sscanf(v.c_str(), "%lf , %lf , %lu %c", &lat, &lon, &acc, &tail) != 3) return false;
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) || acc > 1000000) return false;
    char text[64];
    // Six decimals and no spaces: "52.52, 13.405 ,500" is stored as "52.520000,13.405000,500"; the
    // widest result, about 30 characters, fits the buffer.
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
    // Every check runs this length limit first, so a value within max_len can still fail its own
    // test below.
    if (v.size() > k.max_len) {
        why = "longer than " + std::to_string(k.max_len) + " characters";
        return false;
    }
    std::uint64_t n = 0;
    int csq = 0;
    switch (k.check) {
        case Check::Text:
            for (char c : v) {
                // Bytes 0x00 to 0x1F are refused; bytes from 0x80 up pass, as unsigned char
                // compares them above 0x20.
                if (static_cast<unsigned char>(c) < 0x20) {
                    why = "control character";
                    return false;
                }
            }
            return true;
        case Check::Digits:
            // Only keys of max_len 20, the two ICCIDs in the table, may also end in one 'F' after
            // at least one digit: "8900101201234123401F" passes, "F" alone does not.
            if (all_digits(v)) return true;
            // an ICCID may end with the filler F
            if (k.max_len == 20 && v.size() > 1 && v.back() == 'F' && all_digits(v.substr(0, v.size() - 1)))
                return true;
            why = "not a string of digits";
            return false;
        // Already checked and normalised above the switch.
        case Check::Address: return true;
        case Check::PinState:
            if (v == "ready" || v == "pin" || v == "puk" || v == "absent") return true;
            why = "not one of ready, pin, puk, absent";
            return false;
        case Check::Signal:
            if (parse_csq(v, csq)) return true;
            why = "not a signal of 0 to 31 or 99";
            return false;
        case Check::Millis:
            // 600000 ms is ten minutes; parse_whole's own reason is replaced with this one.
            if (parse_whole(v, 0, 600000, n, why)) return true;
            why = "not a number of milliseconds up to 600000";
            return false;
        case Check::PdpType:
            if (v == "IP" || v == "IPV6" || v == "IPV4V6") return true;
            why = "not one of IP, IPV6, IPV4V6";
            return false;
        case Check::Number:
            if (valid_number(v)) return true;
            why = "not a number (an optional + and 1 to 20 digits)";
            return false;
        case Check::Lac:
        case Check::Ci: {
            std::uint32_t id = 0;
            // Both share parse_id, differing only in the bound: 0xFFFF for a LAC, 0xFFFFFFF for a
            // cell identity.
            if (parse_id(v, k.check == Check::Lac ? kMaxLac : kMaxCi, id)) return true;
            why = k.check == Check::Lac ? "not a 16-bit area code (decimal or 0x hex)"
                                        : "not a 28-bit cell identity (decimal or 0x hex)";
            return false;
        }
        case Check::Count:
            // Zero slots is refused; the range is 1 to 255.
            if (parse_whole(v, 1, 255, n, why)) return true;
            why = "not a number from 1 to 255";
            return false;
        case Check::FarEnd:
            if (v == "answer" || v == "busy" || v == "no-answer") return true;
            why = "not one of answer, busy, no-answer";
            return false;
        case Check::Flag:
            if (v == "0" || v == "1") return true;
            why = "not 0 or 1";
            return false;
    }
    // Reached only for a check value outside the enumeration.
    return false;
}

bool parse_signal(const std::vector<std::string> &w, std::size_t at, int &csq) {
    // "csq N" must be exactly the last two words: "registered csq 20 x" fails since at + 2 then
    // falls short of w.size().
    return at + 2 == w.size() && w[at] == "csq" && parse_csq(w[at + 1], csq);
}

}  // namespace

namespace {

// The event words after "at <time>" (w[first] on).
bool event_from_words(
    const std::vector<std::string> &w, const std::vector<bool> &q, std::size_t first, Event &e, std::string &why) {
    // Stores the reason and returns false, so each failure below is one return.
    auto bad = [&](const std::string &text) {
        why = text;
        return false;
    };
    if (w.size() <= first) return bad("expected an event");
    // q[i] flags a word written in quotes; only the fourth word of an sms event, its text, may be
    // quoted, so a quoted "registered" is refused too.
    for (std::size_t i = first; i < w.size(); ++i) {
        if (q[i] && !(w[first] == "sms" && i == first + 3))
            return bad("a quoted text is only the text of \"sms from\"");
    }
    const std::string &what = w[first];
    // For "at 5s coverage lost" with first 2, n is 2.
    const std::size_t n = w.size() - first;  // words of the event
    if (what == "registered" || what == "roaming") {
        e.kind = what == "registered" ? Event::Registered : Event::Roaming;
        // Any words after registered or roaming must be exactly "csq N"; without them e.csq keeps
        // its earlier value, -1 from Event{}.
        if (n > 1 && !parse_signal(w, first + 1, e.csq)) return bad("expected \"csq N\" (0 to 31 or 99) after " + what);
    } else if (what == "searching" || what == "denied") {
        e.kind = what == "searching" ? Event::Searching : Event::Denied;
        if (n != 1) return bad("nothing may follow " + what);
    } else if (what == "coverage") {
        if (n != 2 || (w[first + 1] != "lost" && w[first + 1] != "back"))
            return bad("expected \"coverage lost\" or \"coverage back\"");
        e.kind = w[first + 1] == "lost" ? Event::CoverageLost : Event::CoverageBack;
    } else if (what == "sim") {
        if (n != 2 || (w[first + 1] != "removed" && w[first + 1] != "inserted"))
            return bad("expected \"sim removed\" or \"sim inserted\"");
        e.kind = w[first + 1] == "removed" ? Event::SimRemoved : Event::SimInserted;
    } else if (what == "power") {
        if (n != 2 || w[first + 1] != "cut") return bad("expected \"power cut\"");
        e.kind = Event::PowerCut;
    } else if (what == "csq") {
        e.kind = Event::Signal;
        // Starts at first itself, so the whole event must be just "csq N".
        if (!parse_signal(w, first, e.csq)) return bad("expected \"csq N\" (0 to 31 or 99)");
    } else if (what == "cell") {
        e.kind = Event::Cell;
        // Five words in order: cell lac N ci N, such as "cell lac 0x1234 ci 4660".
        if (n != 5 || w[first + 1] != "lac" || w[first + 3] != "ci") return bad("expected \"cell lac N ci N\"");
        if (!parse_id(w[first + 2], kMaxLac, e.lac))
            return bad("bad area code " + quoted(w[first + 2]) + " (16 bits, decimal or 0x hex)");
        if (!parse_id(w[first + 4], kMaxCi, e.ci))
            return bad("bad cell identity " + quoted(w[first + 4]) + " (28 bits, decimal or 0x hex)");
    } else if (what == "sms") {
        e.kind = Event::SmsFrom;
        // Four words and the last quoted: an unquoted word in the text's place fails.
        if (n != 4 || w[first + 1] != "from" || !q[first + 3]) return bad("expected sms from NUMBER \"TEXT\"");
        if (!valid_number(w[first + 2]))
            return bad("bad number " + quoted(w[first + 2]) + " (an optional + and 1 to 20 digits)");
        e.number = w[first + 2];
        e.text = w[first + 3];
        if (e.text.empty()) return bad("empty message text");
        // the text must be UTF-8 a message can carry: at most 255 parts of 67 characters
        for (std::size_t i = 0; i < e.text.size(); ++i) {
            const auto c = static_cast<unsigned char>(e.text[i]);
            if (c == 0) return bad("a NUL in the message text");
        }
        // The limit counts bytes of the UTF-8 text, not characters.
        if (e.text.size() > 4096) return bad("message text longer than 4096 bytes");
    } else if (what == "sms-report") {
        e.kind = Event::SmsReport;
        std::size_t i = first + 1;
        // ref is optional; without it report_ref keeps -1.
        if (i < w.size() && w[i] == "ref") {
            std::uint64_t r = 0;
            if (i + 1 >= w.size() || !parse_whole(w[i + 1], 0, 255, r, why))
                return bad("expected \"ref N\" (0 to 255)");
            e.report_ref = static_cast<int>(r);
            i += 2;
        }
        // Exactly one status word must remain: "sms-report ref 7 failed" leaves i at first + 3
        // with four words, so it passes and sets status 0x46.
        if (i + 1 != w.size()) return bad("expected sms-report [ref N] delivered|pending|failed");
        if (w[i] == "delivered")
            e.report_status = 0x00;
        else if (w[i] == "pending")
            e.report_status = 0x20;
        else if (w[i] == "failed")
            e.report_status = 0x46;
        else
            return bad("expected delivered, pending or failed, got " + quoted(w[i]));
    } else if (what == "call") {
        // The word count picks the form: two words for ended, three for from NUMBER.
        if (n == 2 && w[first + 1] == "ended") {
            e.kind = Event::CallEnded;
        } else if (n == 3 && w[first + 1] == "from") {
            e.kind = Event::CallFrom;
            if (!valid_number(w[first + 2]))
                return bad("bad number " + quoted(w[first + 2]) + " (an optional + and 1 to 20 digits)");
            e.number = w[first + 2];
        } else {
            return bad("expected \"call from NUMBER\" or \"call ended\"");
        }
    } else {
        return bad("unknown event " + quoted(what));
    }
    return true;
}

}  // namespace

bool parse_event(const std::string &line, Event &out, std::string &error) {
    std::vector<std::string> w;
    std::vector<bool> q;
    // Event{} restores the defaults before parsing, so csq and report_ref start at -1 and at_ms
    // and line at 0.
    out = Event{};
    // No "at <time>" here: the event words start at index 0.
    return split_timeline_words(line, w, q, error) && event_from_words(w, q, 0, out, error);
}

bool parse_script(const std::string &text, std::vector<Event> &out, std::string &error) {
    // Cleared first, so the vector holds only this text's events.
    out.clear();
    // Called for each line read_lines hands over, with its line number; it parses one "at <time>
    // <event>" line and appends the event.
    auto event_of = [&](int number, const std::string &content, std::string &why) {
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!split_timeline_words(content, w, q, why)) return false;
        Event e;
        e.line = number;
        // At least three words, and neither "at" nor the time may be quoted.
        if (w.size() < 3 || w[0] != "at" || q[0] || q[1]) {
            why = "expected \"at <time> <event>\"";
            return false;
        }
        if (!parse_timeline_time(w[1], e.at_ms, why)) return false;
        // Event words start at index 2, after "at" and the time.
        if (!event_from_words(w, q, 2, e, why)) return false;
        out.push_back(e);
        return true;
    };
    if (!read_lines(text, event_of, error)) return false;
    // stable_sort keeps lines of equal time in file order: "at 5s denied" written before "at 5s
    // searching" stays before it.
    std::stable_sort(out.begin(), out.end(), [](const Event &a, const Event &b) { return a.at_ms < b.at_ms; });
    return true;
}

Settings::Settings() { reset(); }

// Clearing first also drops every cell-* location set earlier, leaving only the table's defaults.
void Settings::reset() {
    values_.clear();
    for (const Key &k : kSettingKeys) values_[k.name] = k.fallback;
}

std::string cell_key(std::uint32_t lac, std::uint32_t ci) {
    char text[32];
    // lac 0x1A2B and ci 0xC0FFEE give "cell-1A2B-00C0FFEE": upper case, zero-padded to 4 and 8
    // digits.
    std::snprintf(text, sizeof text, "%s%04X-%08X", kCellPrefix, static_cast<unsigned>(lac), static_cast<unsigned>(ci));
    return text;
}

bool Settings::set(const std::string &key, const std::string &value, std::string &error) {
    // compare over the prefix's 5 characters tests only the start; a shorter key compares unequal
    // and goes to the table.
    if (key.compare(0, sizeof kCellPrefix - 1, kCellPrefix) == 0) {
        // cell-<LAC>-<CI>: where that cell is
        const std::size_t dash = key.find('-', sizeof kCellPrefix - 1);
        std::uint64_t lac = 0, ci = 0;
        std::string where;
        if (dash == std::string::npos ||
            !parse_hex(key.substr(sizeof kCellPrefix - 1, dash - (sizeof kCellPrefix - 1)), 4, lac) ||
            !parse_hex(key.substr(dash + 1), 8, ci)) {
            error = "modem setting " + quoted(key) + ": expected cell-<LAC>-<CI> in hexadecimal (cell-1A2B-00C0FFEE)";
            return false;
        }
        if (!parse_location(value, where)) {
            error = "modem setting " + key + " " + quoted(value) +
                    ": expected LATITUDE,LONGITUDE,ACCURACY (degrees, degrees, metres: 52.52,13.405,500)";
            return false;
        }
        // Stored under cell_key's form, so "cell-1a2b-c0ffee" and "cell-1A2B-00C0FFEE" name one
        // entry; these digits are always read as hexadecimal, unlike the decimal-or-0x lac and ci
        // settings.
        values_[cell_key(static_cast<std::uint32_t>(lac), static_cast<std::uint32_t>(ci))] = where;
        return true;
    }
    const Key *k = find_key(key);
    if (!k) {
        error = "unknown modem setting " + quoted(key);
        return false;
    }
    std::string why;
    // A copy, since valid() may rewrite an address; the error quotes the value as given.
    std::string v = value;
    if (!valid(*k, v, why)) {
        error = "modem setting " + key + " " + quoted(value) + ": " + why;
        return false;
    }
    // The checked form is stored, replacing any earlier value.
    values_[key] = v;
    return true;
}

bool Settings::set_assignment(const std::string &text, std::string &error) {
    // Splits at the first '=', so later ones belong to the value: "apn=a=b" sets apn to "a=b".
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        error = "expected KEY=VALUE, got " + quoted(text);
        return false;
    }
    // Both sides are trimmed, so "csq = 20" sets csq to "20".
    return set(trim(text.substr(0, eq)), trim(text.substr(eq + 1)), error);
}

bool Settings::load(const std::string &text, std::string &error) {
    // Each line goes through set_assignment; the line number is ignored here.
    return read_lines(
        text, [this](int, const std::string &line, std::string &why) { return set_assignment(line, why); }, error);
}

const std::string &Settings::get(const std::string &key) const {
    // A missing key, such as a cell no setting places, gets this static empty string, so the
    // returned reference stays valid.
    static const std::string kNone;
    const auto it = values_.find(key);
    return it == values_.end() ? kNone : it->second;
}

// atoi gives 0 for text with no leading number.
int Settings::get_int(const std::string &key) const { return std::atoi(get(key).c_str()); }

void Network::reset(const Settings &s) {
    stat_ = kHome;
    // Sets both the current signal and the default; apply() restores default_csq_ when registering
    // with no signal known.
    csq_ = default_csq_ = s.get_int("csq");
    coverage_ = true;
    cfun_ = 1;
    attach_wanted_ = true;
    cid_ = 1;
    apn_ = s.get("apn");
    const std::string &t = s.get("pdp-type");
    // IPV4V6 gives 0, IPV6 gives 2 and anything else 1 (IP), the codes iptype() reports.
    iptype_ = t == "IPV4V6" ? 0 : t == "IPV6" ? 2 : 1;
    address_ = s.get("pdp-address");
    // An address that does not parse leaves four zero bytes.
    if (!parse_dotted_ipv4(address_, address_bytes_)) std::fill(address_bytes_, address_bytes_ + 4, 0);
    active_ = false;
    // lac and ci are read with the same parse_id and bounds that validate the settings.
    parse_id(s.get("lac"), kMaxLac, lac_);
    parse_id(s.get("ci"), kMaxCi, ci_);
}

int Network::creg() const {
    // Order of precedence: a radio not at full function reports not searching, then lost coverage
    // reports searching unless denied, then the script's last state.
    if (cfun_ != 1) return kNotSearching;
    if (!coverage_ && stat_ != kDenied) return kSearching;
    return stat_;
}

int Network::cgreg() const {
    const int s = creg();
    // Registered but with attach turned off by CGATT=0 reports not searching for packet service;
    // searching and denied pass through.
    if ((s == kHome || s == kRoaming) && !attach_wanted_) return kNotSearching;
    return s;
}

int Network::csq() const {
    // Signal reads 99 with the radio not at full function or no coverage, whatever csq_ holds.
    if (cfun_ != 1 || !coverage_) return kCsqUnknown;
    return csq_;
}

bool Network::apply(const Event &e, DropReason &why) {
    // Only events parsed with "csq N" carry a csq of 0 or more; the rest leave -1 and the signal
    // unchanged.
    if (e.csq >= 0) csq_ = e.csq;
    // registering with no signal known yet: the settings' signal
    if ((e.kind == Event::Registered || e.kind == Event::Roaming) && e.csq < 0 && csq_ == kCsqUnknown)
        csq_ = default_csq_;
    // Events outside the network's own state return false before the context check, so they never
    // take the context down here.
    switch (e.kind) {
        case Event::Registered:
            stat_ = kHome;
            coverage_ = true;
            break;
        case Event::Roaming:
            stat_ = kRoaming;
            coverage_ = true;
            break;
        case Event::Searching: stat_ = kSearching; break;
        case Event::Denied: stat_ = kDenied; break;
        case Event::CoverageLost: coverage_ = false; break;
        case Event::CoverageBack: coverage_ = true; break;
        case Event::Signal: break;
        case Event::Cell:
            lac_ = e.lac;
            ci_ = e.ci;
            break;
        case Event::PowerCut:
        case Event::SimRemoved:
        case Event::SimInserted:
        case Event::SmsFrom:
        case Event::SmsReport:
        case Event::CallFrom:
        case Event::CallEnded: return false;
    }
    // Checked after the state change: with a context up, "coverage lost" makes creg() searching,
    // attached() fails and the reason is coverage lost; only Denied reports kDropDenied.
    if (active_ && !can_carry_data()) {
        active_ = false;
        why = e.kind == Event::Denied ? kDropDenied : kDropCoverageLost;
        return true;
    }
    return false;
}

bool Network::set_cfun(int fun, DropReason &why, bool &dropped) {
    dropped = false;
    // Values other than 0, 1 and 4 are refused and change nothing.
    if (fun != 0 && fun != 1 && fun != 4) return false;
    cfun_ = fun;
    // Any fun but 1 makes creg() not searching, so an active context drops as detached.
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
    // Attaching needs full function, coverage and no denial; detaching (0) is always accepted.
    if (state == 1 && (cfun_ != 1 || !coverage_ || stat_ == kDenied)) return false;
    attach_wanted_ = state == 1;
    // Detaching with a context up takes it down; this method has no reason to report.
    if (active_ && !can_carry_data()) {
        active_ = false;
        dropped = true;
    }
    return true;
}

bool Network::set_cgdcont(int cid, const std::string &pdp_type, const std::string &apn, bool &dropped) {
    dropped = false;
    // cid must be 1 to 15.
    if (cid < 1 || cid > 15) return false;
    int type;
    if (pdp_type == "IP")
        type = 1;
    else if (pdp_type == "IPV6")
        type = 2;
    else if (pdp_type == "IPV4V6")
        type = 0;
    else
        return false;
    // 39 is also the apn setting's max_len.
    if (apn.size() > 39) return false;
    // Any accepted definition drops an active context, even one that repeats the current values.
    if (active_) {
        active_ = false;
        dropped = true;
    }
    // Only one context is kept: a new cid replaces the old, so activate and deactivate then accept
    // only this cid.
    cid_ = cid;
    iptype_ = type;
    apn_ = apn;
    return true;
}

bool Network::activate(int cid) {
    // Needs the defined cid, a non-empty APN (defined()) and attachment.
    if (cid != cid_ || !defined() || !can_carry_data()) return false;
    active_ = true;
    return true;
}

bool Network::deactivate(int cid) {
    // Succeeds for the defined cid whether or not the context was active.
    if (cid != cid_) return false;
    active_ = false;
    return true;
}

}  // namespace kavron::sim::cell
