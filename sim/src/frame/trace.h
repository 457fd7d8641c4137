// --trace: one line per service call the application makes through the
// table.  The trampolines (table.cpp, one per catalogue row, generated from
// the rows) turn their arguments and result into TraceValues and hand them
// here; this file writes the line.  Neutral like frame.h: no kit header.
#ifndef KAVRON_SIM_TRACE_H
#define KAVRON_SIM_TRACE_H

#include <cstddef>
#include <cstdint>

namespace kavron::sim {

// An argument or a result, as the line shows it: integers in decimal,
// pointers as addresses (never followed), records passed by value as "{...}".
struct TraceValue {
    enum Kind : std::uint8_t { Signed, Unsigned, Pointer, Real, Record } kind = Record;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
    };
    TraceValue() : u(0) {}
};

// Taken when the call starts: simulated seconds of the session.
double trace_started();

// Writes the line of a call that has returned: "<time> s <task>: <name>(<args>) -> <result>",
// the task being "platform" outside tasks; `result` null for a void function.
// Says nothing for a task being torn down.
void trace_returned(const char *name, const TraceValue *args, std::size_t count, const TraceValue *result,
                    double started);

}  // namespace kavron::sim

#endif  // KAVRON_SIM_TRACE_H
