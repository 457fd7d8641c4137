// NMEA 0183 logs (see nmea.h).
#include "nmea.h"
#include "user_input.h"

#include <cstdio>
#include <cstdlib>

namespace kavron::sim::nmea {

// Each type's bit is its position in the table, GGA at bit 0 through GNS at bit 7. A mask of 0x11
// selects GGA and RMC.
const SentenceBit kSentenceBits[] = {
    {"GGA", 1u << 0},
    {"GLL", 1u << 1},
    {"GSA", 1u << 2},
    {"GSV", 1u << 3},
    {"RMC", 1u << 4},
    {"VTG", 1u << 5},
    {"ZDA", 1u << 6},
    {"GNS", 1u << 7},
};
const std::size_t kSentenceBitCount = sizeof kSentenceBits / sizeof kSentenceBits[0];

// Linear, case-sensitive search: "rmc" gives 0.
unsigned sentence_bit(const std::string &type) {
    for (const SentenceBit &b : kSentenceBits) {
        if (type == b.type) return b.bit;
    }
    return 0;
}

// XOR of every byte. The caller passes the text strictly between '$' and '*'.
unsigned checksum(const std::string &body) {
    unsigned sum = 0;
    for (unsigned char c : body) sum ^= c;
    return sum;
}

namespace {

// One day is 86,400,000 ms. It is added to offsets each time the clock wraps past midnight.
constexpr std::uint64_t kDayMs = 24ull * 3600 * 1000;

bool known_talker(const std::string &t) {
    return t == "GP" || t == "GN" || t == "GL" || t == "GA" || t == "BD" || t == "GB";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Starts with one empty field, so a body with no comma is a single field. Adjacent or trailing
// commas give empty fields: "GPGGA,,1" gives "GPGGA", "", "1".
std::vector<std::string> split_fields(const std::string &body) {
    std::vector<std::string> out(1);
    for (char c : body) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// "hhmmss" or "hhmmss.sss" -> ms of the day; false for anything else
// (an empty field included).
bool utc_ms(const std::string &f, std::uint64_t &ms) {
    if (f.size() < 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        if (f[i] < '0' || f[i] > '9') return false;
    }
    const int h = (f[0] - '0') * 10 + (f[1] - '0');
    const int m = (f[2] - '0') * 10 + (f[3] - '0');
    const int s = (f[4] - '0') * 10 + (f[5] - '0');
    // A second of 60 is accepted, which admits a leap second.
    if (h > 23 || m > 59 || s > 60) return false;
    double frac = 0;
    if (f.size() > 6) {
        if (f[6] != '.') return false;
        double scale = 0.1;
        for (std::size_t i = 7; i < f.size(); ++i) {
            if (f[i] < '0' || f[i] > '9') return false;
            frac += (f[i] - '0') * scale;
            scale /= 10;
        }
    }
    // "123519.5" gives (12*3600 + 35*60 + 19)*1000 + 500 = 45,319,500. Fraction digits beyond
    // milliseconds are rounded to the nearest millisecond.
    ms = (static_cast<std::uint64_t>(h) * 3600 + m * 60 + s) * 1000 + static_cast<std::uint64_t>(frac * 1000 + 0.5);
    return true;
}

// An index past the end returns a shared empty string, so a short sentence reads as fields the log
// did not give rather than failing.
const std::string &field(const std::vector<std::string> &f, std::size_t i) {
    static const std::string kEmpty;
    return i < f.size() ? f[i] : kEmpty;
}

// The field of the sentence's time, or -1 for a type that carries none.
int time_field(const std::string &type) {
    // RMC, GGA, GNS and ZDA carry their time in field 1, GLL in field 5.
    if (type == "RMC" || type == "GGA" || type == "GNS" || type == "ZDA") return 1;
    if (type == "GLL") return 5;
    return -1;
}

// Only the fields this sentence type carries are written. fix persists across sentences and
// epochs, so earlier values stay until a later sentence overwrites them.
void apply(const std::string &talker, const std::string &type, const std::vector<std::string> &f, Fix &fix) {
    auto position = [&](std::size_t at) {
        fix.lat = field(f, at);
        fix.ns = field(f, at + 1);
        fix.lon = field(f, at + 2);
        fix.ew = field(f, at + 3);
    };
    if (type == "RMC") {
        fix.utc = field(f, 1);
        fix.valid = field(f, 2) == "A";
        position(3);
        fix.speed_knots = field(f, 7);
        fix.course = field(f, 8);
        fix.date = field(f, 9);
    } else if (type == "GGA") {
        fix.utc = field(f, 1);
        position(2);
        fix.quality = field(f, 6);
        fix.valid = !fix.quality.empty() && fix.quality != "0";
        fix.satellites_used = field(f, 7);
        fix.hdop = field(f, 8);
        fix.altitude = field(f, 9);
    } else if (type == "GSA") {
        const int mode = std::atoi(field(f, 2).c_str());
        // An empty, zero or out-of-range mode becomes 1, no fix.
        fix.mode = mode >= 1 && mode <= 3 ? mode : 1;
        fix.pdop = field(f, 15);
        fix.hdop = field(f, 16);
        // the VDOP field may carry the NMEA 4.1 system id after it
        fix.vdop = field(f, 17);
    } else if (type == "GSV") {
        // Every part of a GSV group repeats the total in field 3, so only part 1 is read.
        if (field(f, 2) != "1") return;  // the count is in every part; take the first
        const int n = std::atoi(field(f, 3).c_str());
        if (talker == "GP")
            fix.in_view_gps = n;
        else if (talker == "GL")
            fix.in_view_glonass = n;
        else if (talker == "GA")
            fix.in_view_galileo = n;
        else if (talker == "BD" || talker == "GB")
            fix.in_view_beidou = n;
        else
            fix.in_view_gps = n;  // GN: all of them
    } else if (type == "VTG") {
        // VTG fills course and speed only while they are empty, so an RMC value (or an earlier VTG
        // one) takes precedence.
        if (fix.course.empty()) fix.course = field(f, 1);
        if (fix.speed_knots.empty()) fix.speed_knots = field(f, 5);
    } else if (type == "GLL") {
        position(1);
        fix.utc = field(f, 5);
        fix.valid = field(f, 6) == "A";
    } else if (type == "ZDA") {
        const std::string &d = field(f, 2), &m = field(f, 3), &y = field(f, 4);
        // The date is built as ddmmyy from the two-digit day and month and the last two digits of
        // the four-digit year. Other sizes leave the date unchanged.
        if (d.size() == 2 && m.size() == 2 && y.size() == 4) fix.date = d + m + y.substr(2);
    }
}

}  // namespace

// out is reset first. For each line, one either returns false with why set, for a line that is not
// a sentence, or records the sentence and returns true.
bool parse_log(const std::string &text, Log &out, std::string &error) {
    out = Log{};
    bool have_time = false;
    std::uint64_t first_ms = 0, last_ms = 0, day_ms = 0;
    Fix fix;
    auto one = [&](int number, const std::string &line, std::string &why) {
        const std::size_t star = line.rfind('*');
        // star + 3 == size demands exactly two characters after '*'. star >= 7 demands at least
        // six characters between '$' and '*', so "$GPRMC*hh" is rejected.
        if (line[0] != '$' || star == std::string::npos || star + 3 != line.size() || star < 7) {
            why = "not an NMEA sentence (\"$<address>,<fields>*<checksum>\"): " + quoted(line);
            return false;
        }
        const int hi = hex_digit(line[star + 1]), lo = hex_digit(line[star + 2]);
        if (hi < 0 || lo < 0) {
            why = "the checksum is not two hexadecimal digits: " + quoted(line);
            return false;
        }
        const std::string body = line.substr(1, star - 1);
        for (unsigned char c : body) {
            if (c < 0x20 || c > 0x7e || c == '$') {
                why = "not an NMEA sentence (a character that a sentence cannot hold): " + quoted(line);
                return false;
            }
        }
        // A sentence with a bad checksum is counted and dropped without an error. It joins no
        // epoch and is not counted in out.sentences.
        if (checksum(body) != static_cast<unsigned>(hi * 16 + lo)) {
            ++out.bad_checksums;
            return true;
        }
        std::vector<std::string> f = split_fields(body);
        const std::string &address = f[0];
        if (address.size() < 2) {
            why = "not an NMEA sentence (no address): " + quoted(line);
            return false;
        }
        Sentence s;
        s.text = line;
        s.line = number;
        // A five-character address not starting with 'P' splits into talker and type: "GPRMC"
        // gives "GP" and "RMC". Any other address is the type itself, with no talker, and never
        // changes the time or the fix.
        const bool standard = address.size() == 5 && address[0] != 'P';
        const std::string talker = standard ? address.substr(0, 2) : "";
        s.type = standard ? address.substr(2) : address;
        const bool ours = standard && known_talker(talker);
        std::uint64_t t = 0;
        const int tf = ours ? time_field(s.type) : -1;
        if (tf >= 0 && utc_ms(field(f, static_cast<std::size_t>(tf)), t)) {
            if (!have_time) {
                first_ms = last_ms = t;
                have_time = true;
            }
            // A time below the previous one adds a day: 23:59:59 followed by 00:00:01 moves the
            // offset on by 86,400,000 ms plus the two seconds.
            if (t < last_ms) day_ms += kDayMs;  // past midnight
            // A new epoch starts only when the time changes. A repeated time keeps adding
            // sentences to the current epoch.
            if (t != last_ms || out.epochs.empty()) {
                const std::uint64_t offset = day_ms + t - first_ms;
                if (out.epochs.empty() || out.epochs.back().offset_ms != offset) {
                    Epoch e;
                    e.offset_ms = offset;
                    // The new epoch starts from the fix as it stood before this sentence. The copy
                    // after apply then leaves each epoch holding the fix after its last sentence.
                    e.fix = fix;
                    if (out.epochs.empty()) e.offset_ms = 0;
                    out.epochs.push_back(e);
                }
            }
            last_ms = t;
        }
        // Sentences before any time go into an epoch at offset 0. The first timed sentence then
        // joins that epoch, because its time equals the last_ms just set.
        if (out.epochs.empty()) out.epochs.emplace_back();
        if (ours) apply(talker, s.type, f, fix);
        out.epochs.back().fix = fix;
        out.epochs.back().sentences.push_back(std::move(s));
        ++out.sentences;
        return true;
    };
    return read_lines(text, one, error);
}

}  // namespace kavron::sim::nmea
