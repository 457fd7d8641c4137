// 64-bit file sizes in the 32-bit build as well.
#define _FILE_OFFSET_BITS 64

#include "user_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `i` into `v`, saturating at UINT64_MAX; the count of
// digits read.
std::size_t digits(const std::string &t, std::size_t &i, std::uint64_t &v) {
    const std::size_t from = i;
    v = 0;
    // Saturates instead of wrapping: with v at 1844674407370955161 and a next digit of 6, v*10+d
    // would exceed UINT64_MAX, so v is pinned there. Any later digits then keep it pinned, and
    // callers reject the result by range.
    for (; i < t.size() && is_digit(t[i]); ++i) {
        const unsigned d = static_cast<unsigned>(t[i] - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    return i - from;
}

std::string range_text(std::uint64_t min, std::uint64_t max) {
    return "from " + std::to_string(min) + " to " + std::to_string(max);
}

// Leaves out '\n' because read_lines has already split the text on it; '\r' is trimmed, so CRLF
// files read like LF ones.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Accepts only bare decimal digits: no sign, spaces or suffix. An empty string fails as "not a
// whole number" before any range check.
bool parse_whole(const std::string &text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &why) {
    std::size_t i = 0;
    std::uint64_t v = 0;
    if (digits(text, i, v) == 0 || i != text.size()) {
        why = "not a whole number (decimal digits only)";
        return false;
    }
    if (v < min || v > max) {
        why = "not " + range_text(min, max);
        return false;
    }
    out = v;
    return true;
}

bool parse_byte_size(
    const std::string &text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &why) {
    std::size_t i = 0;
    std::uint64_t v = 0;
    std::uint64_t unit = 1;
    const bool number = digits(text, i, v) > 0;
    // A unit letter counts only as the single last character: "4K" gives 4096, while "4KB" or "4
    // K" leave i short of the end and fail below.
    if (number && i + 1 == text.size()) {
        switch (text[i]) {
            case 'K':
            case 'k':
                unit = 1024;
                ++i;
                break;
            case 'M':
            case 'm':
                unit = 1024 * 1024;
                ++i;
                break;
            case 'G':
            case 'g':
                unit = 1024 * 1024 * 1024;
                ++i;
                break;
            default: break;
        }
    }
    if (!number || i != text.size()) {
        why = "not a number of bytes (decimal digits, optionally followed by K, M or G)";
        return false;
    }
    // Compares v with max / unit first, so v * unit cannot overflow afterwards. With max 1 GiB,
    // "2G" fails there because 2 > 1.
    if (v > max / unit || v * unit < min || v * unit > max) {
        why = "not " + range_text(min, max) + " bytes";
        return false;
    }
    out = v * unit;
    return true;
}

bool parse_time(
    const std::string &text, const char *default_unit, std::uint64_t &ms, double *seconds, std::string &why) {
    std::size_t i = 0;
    std::uint64_t whole = 0, frac = 0, scale = 1;
    bool ok = digits(text, i, whole) > 0;
    if (ok && i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t from = i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Digits past the ninth change nothing that counts.
            if (scale < 1000000000ULL) {
                frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
                scale *= 10;
            }
        }
        // A '.' must be followed by at least one digit, so "1." is refused.
        ok = i > from;
    }
    std::string unit = text.substr(i);
    // The default unit applies only when nothing follows the number. "1.5" with default "s" reads
    // as seconds, but "1.5x" stays refused.
    if (unit.empty() && default_unit != nullptr) unit = default_unit;
    std::uint64_t per = 0;  // milliseconds per unit
    if (unit == "ms")
        per = 1;
    else if (unit == "s")
        per = 1000;
    else if (unit == "min")
        per = 60000;
    else if (unit == "h")
        per = 3600000;
    if (!ok || per == 0) {
        why = default_unit != nullptr
                  ? std::string("not a time (a number of ") + default_unit + ", or a number with ms, s, min or h)"
                  : "not a time (a number with ms, s, min or h, like 1.5s)";
        return false;
    }
    // frac < scale <= 1e9 and per <= 3.6e6: no overflow.
    const std::uint64_t frac_ms = (frac * per + scale / 2) / scale;
    // Checks whole against the limit before multiplying, so whole * per cannot overflow; the
    // second test then makes room for frac_ms.
    if (whole > kMaxTimeMs / per || whole * per > kMaxTimeMs - frac_ms) {
        why = "longer than the longest time, " + std::to_string(kMaxTimeMs / 1000) + " s";
        return false;
    }
    ms = whole * per + frac_ms;
    // The seconds are computed from the unrounded fraction, so they can keep a part of a
    // millisecond that ms has rounded away.
    if (seconds != nullptr) {
        const double per_s = static_cast<double>(per) / 1000.0;
        *seconds = static_cast<double>(whole) * per_s + static_cast<double>(frac) / static_cast<double>(scale) * per_s;
    }
    return true;
}

bool parse_dotted_ipv4(const std::string &text, std::uint8_t out[4]) {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        std::uint64_t v = 0;
        const std::size_t n = digits(text, i, v);
        // Each part takes one to three digits, so "010" reads as 10 but "0001" fails. Anything
        // after the fourth part makes the final check fail.
        if (n == 0 || n > 3 || v > 255) return false;
        out[part] = static_cast<std::uint8_t>(v);
    }
    return i == text.size();
}

std::string format_dotted_ipv4(const std::uint8_t a[4]) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string quoted(const std::string &text) { return "\"" + escaped(text) + "\""; }

// Replaces control bytes and DEL with \xNN so that names print on one line. Bytes from 0x80 up
// pass through unchanged.
std::string escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool read_input_file(const std::string &path, std::string &text, std::string &error) {
    text.clear();
    const std::string shown = escaped(path);
    if (path.empty()) {
        error = "no file given";
        return false;
    }
    // Non-blocking, so that opening a FIFO without a writer does not wait;
    // the checks below refuse it anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = true;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        ok = false;
    } else if (S_ISDIR(st.st_mode)) {
        error = shown + " is a directory, not a file";
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        error = shown + " is not a regular file";
        ok = false;
    }
    const std::string too_big = shown + " is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB";
    // The size from fstat turns large files away early. The read loop still enforces the cap,
    // since the file may grow while it is read.
    if (ok && static_cast<std::uint64_t>(st.st_size) > kMaxInputFileBytes) {
        error = too_big;
        ok = false;
    }
    // Never more than the cap plus one byte, whatever the file does meanwhile.
    char buf[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried, not reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + shown + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxInputFileBytes) {
            error = too_big;
            ok = false;
        }
    }
    ::close(fd);
    // On any failure the caller gets empty text, never part of a file.
    if (!ok) text.clear();
    return ok;
}

// Calls `line` with the 1-based line number and the line's text, with any '#' comment cut and
// surrounding spaces trimmed. Blank and comment-only lines are skipped without a call, but they
// still count toward the numbers. The first refusal stops the reading, and its reason is prefixed
// with the line number. A final '\n' does not add an empty last line.
bool read_lines(const std::string &text, const std::function<bool(int, const std::string &, std::string &)> &line,
    std::string &error) {
    std::size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(at, end - at);
        at = end + 1;
        ++number;
        std::string why;
        if (raw.find('\0') != std::string::npos) {
            why = "a NUL byte (not a text file)";
        } else {
            const std::size_t hash = raw.find('#');
            // Everything from the first '#' on is dropped, so a line's text can never hold a '#'.
            if (hash != std::string::npos) raw.erase(hash);
            std::size_t b = 0, e = raw.size();
            while (b < e && is_space(raw[b])) ++b;
            while (e > b && is_space(raw[e - 1])) --e;
            if (b == e || line(number, raw.substr(b, e - b), why)) continue;
        }
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    }
    return true;
}

}  // namespace kavron::sim
