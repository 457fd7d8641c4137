/*
 * Converts between milliseconds since 1970-01-01 UTC and broken-down civil time, and parses the
 * two text forms that set the clock. Both parsers read with digits() and expect(), which advance a
 * shared cursor and stop at the string's terminator because it matches neither a digit nor a
 * separator. They then build a Civil, validate and convert it through ms_from_civil, and apply the
 * zone offset. parse_clock_text tries the modem form first and hands the whole text to
 * parse_iso8601 when its date and time fields do not match. The arithmetic counts years from
 * March, so the leap day ends each year and needs no special case.
 */
#include "clock_calc.h"

#include <cstdlib>

namespace kavron::sim {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t days_from_date(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so January and February belong to the previous year: 1970-01-01
    // is computed as day 306 of year 1969.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days each; a negative year is shifted down first
    // because integer division truncates toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March is index 0 and February 11, and (153*i+2)/5 gives the
    // days before month i, so January gives (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01: 1970-01-01 gives era 4 (584388 days)
    // plus doe 135080, minus 719468, which is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m /* 1-12 */) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits.
bool digits(const char *&p, int n, int &out) {
    out = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

bool expect(const char *&p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

// Every instant the clock may start at or be set to, whatever the offset
// it was written with: 1970-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
bool in_clock_range(std::int64_t ms, std::string &error) {
    const std::int64_t end = days_from_date(10000, 1, 1) * 86400000;
    if (ms >= 0 && ms < end) return true;
    error = "the time is outside 1970-01-01T00:00:00Z to 9999-12-31T23:59:59Z once its offset is applied";
    return false;
}

}  // namespace

Civil civil_from_ms(std::int64_t ms) {
    // Floor division, not truncation: ms = -1 gives secs -1, days -1 and rem 86399, that is
    // 23:59:59 on 1969-12-31.
    std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const std::int64_t rem = secs - days * 86400;
    Civil c{};
    c.hour = static_cast<int>(rem / 3600);
    c.min = static_cast<int>(rem % 3600 / 60);
    c.sec = static_cast<int>(rem % 60);
    // days = -1 gives ((-1) + 11) % 7 = 3, a Wednesday, with 0 being Sunday.
    c.wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // The inverse of days_from_date: shift the epoch to 0000-03-01, then split into eras, years of
    // the era and the March-based day of the year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Back from March-based months: mp 0-9 are March to December, 10-11 January and February,
    // which count in the next calendar year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    c.mday = static_cast<int>(d);
    c.mon = static_cast<int>(m) - 1;
    c.year = static_cast<int>(y - 1900);
    return c;
}

bool ms_from_civil(const Civil &c, std::int64_t &out) {
    const std::int64_t y = static_cast<std::int64_t>(c.year) + 1900;
    // The weekday is not read; years outside 1970-9999 fail here before any arithmetic.
    if (c.mon < 0 || c.mon > 11 || c.mday < 1 || c.mday > days_in_month(y, c.mon + 1) || c.hour < 0 || c.hour > 23 ||
        c.min < 0 || c.min > 59 || c.sec < 0 || c.sec > 59 || y < 1970 || y > 9999)
        return false;
    const std::int64_t days = days_from_date(y, static_cast<unsigned>(c.mon + 1), static_cast<unsigned>(c.mday));
    out = ((days * 24 + c.hour) * 60 + c.min) * 60000 + static_cast<std::int64_t>(c.sec) * 1000;
    return true;
}

bool parse_iso8601(const char *text, std::int64_t &out, std::string &error) {
    // The generic message stays unless a later check replaces it with a range error.
    error = "not an ISO 8601 time (like 2026-03-01T12:30:00Z)";
    if (text == nullptr) return false;
    const char *p = text;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac_ms = 0;
    if (!digits(p, 4, y) || !expect(p, '-') || !digits(p, 2, mo) || !expect(p, '-') || !digits(p, 2, d)) return false;
    if (*p == 'T' || *p == ' ') {
        ++p;
        if (!digits(p, 2, h) || !expect(p, ':') || !digits(p, 2, mi)) return false;
        if (*p == ':') {
            ++p;
            if (!digits(p, 2, s)) return false;
            if (*p == '.' || *p == ',') {
                ++p;
                int scale = 100, n = 0;
                while (*p >= '0' && *p <= '9') {
                    // Only the first three fraction digits count and later ones add 0: '.5' gives
                    // 500 ms, '.1234' gives 123.
                    frac_ms += (*p - '0') * scale;
                    scale /= 10;
                    ++p;
                    ++n;
                }
                if (n == 0) return false;
            }
        }
        int offset_min = 0;
        if (*p == 'Z') {
            ++p;
        } else if (*p == '+' || *p == '-') {
            const int sign = *p == '-' ? -1 : 1;
            ++p;
            int oh = 0, om = 0;
            if (!digits(p, 2, oh)) return false;
            // The colon between offset hours and minutes is optional: '+0530' and '+05:30' are the
            // same.
            if (*p == ':') ++p;
            if (!digits(p, 2, om) || oh > 23 || om > 59) return false;
            offset_min = sign * (oh * 60 + om);
        }
        if (*p != '\0') return false;
        Civil c{s, mi, h, d, mo - 1, y - 1900, 0};
        if (!ms_from_civil(c, out)) {
            error = "a field of the time is out of range";
            return false;
        }
        // The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00Z; that can cross the
        // range edges, hence the check after it.
        out += frac_ms - static_cast<std::int64_t>(offset_min) * 60000;
        return in_clock_range(out, error);
    }
    // A bare date is midnight UTC of a year 1970-9999, always inside the range, so it is not
    // checked again.
    if (*p != '\0') return false;
    Civil c{0, 0, 0, d, mo - 1, y - 1900, 0};
    if (!ms_from_civil(c, out)) {
        error = "a field of the date is out of range";
        return false;
    }
    return true;
}

bool parse_clock_text(const char *text, std::int64_t &out, std::string &error) {
    if (text == nullptr) {
        error = "no time given";
        return false;
    }
    const char *p = text;
    int yy = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (digits(p, 2, yy) && expect(p, '/') && digits(p, 2, mo) && expect(p, '/') && digits(p, 2, d) && expect(p, ',') &&
        digits(p, 2, h) && expect(p, ':') && digits(p, 2, mi) && expect(p, ':') && digits(p, 2, s)) {
        int quarters = 0;
        if (*p == '+' || *p == '-') {
            const int sign = *p == '-' ? -1 : 1;
            ++p;
            int q = 0;
            if (!digits(p, 2, q) || q > 96) {
                error = "bad zone in the clock text";
                return false;
            }
            quarters = sign * q;
        }
        if (*p != '\0') {
            error = "not a clock text (like 26/03/01,12:30:00+00)";
            return false;
        }
        // Two-digit years are 2000-2099: yy = 26 gives a year field of 126, that is 2026.
        Civil c{s, mi, h, d, mo - 1, 100 + yy, 0};
        if (!ms_from_civil(c, out)) {
            error = "a field of the clock text is out of range";
            return false;
        }
        // The zone is in quarter hours east of UTC: '+08' subtracts 8 * 15 minutes, so 12:30:00+08
        // is 10:30Z.
        out -= static_cast<std::int64_t>(quarters) * 15 * 60000;
        return in_clock_range(out, error);
    }
    // The cursor may have moved, but the ISO parser starts again from the whole text; an ISO
    // year's first two digits fail the '/' check.
    return parse_iso8601(text, out, error);
}

}  // namespace kavron::sim
