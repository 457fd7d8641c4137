// Calendar arithmetic and the clock's text forms, without the host's clock
// headers (neutral header: std types only).
#ifndef KAVRON_SIM_CLOCK_CALC_H
#define KAVRON_SIM_CLOCK_CALC_H

#include <cstdint>
#include <string>

namespace kavron::sim {

// Broken-down time with the C library's conventions: month 0-11, year since
// 1900, weekday 0 = Sunday.
struct Civil {
    int sec, min, hour, mday, mon, year, wday;
};

Civil civil_from_ms(std::int64_t ms_since_epoch);
// False when a field is out of its range (month 0-11, day within the month...).
bool ms_from_civil(const Civil &c, std::int64_t &ms_since_epoch);

// "2026-03-01T12:30:00", with optional ".fff" fraction and "Z" or "+HH:MM" /
// "-HH:MM" offset; a space may stand for the "T"; a time without an offset is
// UTC. A bare date is midnight.  The instant, offset applied, lies from
// 1970-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
bool parse_iso8601(const char *text, std::int64_t &ms_since_epoch, std::string &error);
// The modem clock form "yy/MM/dd,hh:mm:ss" with an optional "+zz"/"-zz" in
// quarter hours (years 2000-2099), or ISO 8601 as above; the same range.
bool parse_clock_text(const char *text, std::int64_t &ms_since_epoch, std::string &error);

}  // namespace kavron::sim

#endif
