// The console unit: kAPI_Debug and kAPI_Printf write the application's
// output to standard output, exactly as given; the cLib group formats and
// scans like the C library.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {
namespace {

// Formats into a 512-byte stack buffer and, only when the result is longer, formats again into a
// heap string of the exact length; the copy of the argument list is needed because the first
// vsnprintf consumes ap.
void vprint(const char *fmt, va_list ap) {
    char buf[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    // A formatting error writes nothing.
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof buf) {
        app_output(buf, static_cast<std::size_t>(n));
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        // n + 1 leaves room for the terminator that vsnprintf always writes; only n bytes are
        // output.
        std::vsnprintf(&big[0], big.size(), fmt, again);
        app_output(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
}

void debug_(const char *fmt, ...) {
    checkpoint();  // variadic: the frame cannot take it for this one
    if (fmt == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vprint(fmt, ap);
    va_end(ap);
}

void printf_(char *text) {
    if (text == nullptr) return;
    app_output(text, std::char_traits<char>::length(text));
}

int snprintf_(char *buf, int size, const char *fmt, ...) {
    // A null buffer is accepted only with size 0, where the call returns the length the output
    // would need, as the C library does.
    if (fmt == nullptr || size < 0 || (buf == nullptr && size != 0)) return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, static_cast<std::size_t>(size), fmt, ap);
    va_end(ap);
    return n;
}

int sprintf_(char *buf, const char *fmt, ...) {
    if (buf == nullptr || fmt == nullptr) return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int vsnprintf_(char *buf, UINT32 size, const char *fmt, va_list ap) {
    if (fmt == nullptr || (buf == nullptr && size != 0)) return -1;
    return std::vsnprintf(buf, size, fmt, ap);
}

int sscanf_(char *text, const char *fmt, ...) {
    if (text == nullptr || fmt == nullptr) return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsscanf(text, fmt, ap);
    va_end(ap);
    return n;
}

// Each module API slot gets its host function; the one taking a va_list rather than variadic
// arguments goes through SIM_SET_PLAIN.
void install() {
    SIM_SET(kAPI_Debug, debug_);
    SIM_SET(kAPI_Printf, printf_);
    SIM_SET(kAPI_Snprintf, snprintf_);
    SIM_SET(kAPI_Sprintf, sprintf_);
    SIM_SET_PLAIN(kAPI_Vsnprintf, vsnprintf_);
    SIM_SET(kAPI_sscanf, sscanf_);
}

}  // namespace

// The extern declaration gives the const object external linkage, which a namespace-scope const
// would otherwise lack, so other translation units can name it.
extern const Unit unit_console;
const Unit unit_console = {
    .name = "console",
    .install = install,
};

}  // namespace kavron::sim
