// --trace: one line per service call the application makes through the
// table, and the lines of what the kernel and the devices do (task created,
// task ended, a pin's edge...).  The trampolines (table.cpp, one per
// catalogue row, generated from the rows) hand each call here twice: at its
// start (trace_started, with its arguments) and at its return
// (trace_returned, with its result).  Every consumer of the calls hangs off
// these two.  Neutral like frame.h: no kit header.
#ifndef KAVRON_SIM_TRACE_H
#define KAVRON_SIM_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavron::sim {

// One enumerator of an enumeration of the public headers (the tables are
// generated from the headers at build time: enum_names.h).
struct EnumName {
    long long value;
    const char *name;
};

// An argument or a result, as the line shows it: integers in decimal,
// enumerations by their enumerator's name (the number when no enumerator
// has the value), pointers as addresses, text as quoted text, records
// passed by value as "{...}".
struct TraceValue {
    enum Kind : std::uint8_t { Signed, Unsigned, Pointer, Real, Record, Text, Enum } kind = Record;
    union {
        std::int64_t i;   // Signed, Enum
        std::uint64_t u;  // Unsigned, Pointer, Text (the address)
        double d;
    };
    const EnumName *names = nullptr;  // Enum: the enumeration's enumerators
    unsigned count = 0;
    TraceValue() : u(0) {}
};

// A call in progress on one thread (a task's or the platform's).
struct TraceCall {
    unsigned slot = 0;
    const char *name = nullptr;
    double started = 0;  // simulated seconds of the session
    bool shown = false;  // its line is written
};

// At the call's start.  A call made while another traced call is in
// progress on the same thread (an override calling a service) or while the
// binding library does its own bookkeeping is internal: not shown.  Nor is
// a call of a group the trace leaves out.  `args` are read now (text before
// the service runs).  Every trace_started has its trace_returned.
void trace_started(TraceCall &call, const TraceValue *args, std::size_t count);
// At its return; `result` null for a void function.  Writes the line
// "<time> s <task>: <name>(<args>) -> <result>", the task being "platform"
// outside tasks.
void trace_returned(TraceCall &call, const TraceValue *result);

// --- the session's trace --------------------------------------------------

// Whether the trampoline of a slot is wanted in the table.
bool trace_wants_slot(unsigned slot);
// The group a slot belongs to (its ordinal in groups.def).
unsigned slot_group(unsigned slot);

// A line of the trace that is not a call: "<time> s " + text.  Only when
// tracing and the catalogue group it belongs to is traced (`group` null:
// the kernel's lines about tasks, in every trace).
void trace_note(const char *group, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Options (run.cpp's table): the groups traced (null: all) or left out;
// the file the trace goes to.  false: `error` says why (the usage error).
bool trace_select_groups(const char *list, bool exclude, std::string &error);
bool trace_to_file(const char *path, std::string &error);

// Session control (run.cpp): forget the last session's options (closes its
// file); begin (a new run empties the file, the image that continues a run
// after a restart adds to it); end (writes what is buffered, closes).
void trace_session_reset();
void trace_session_begin(bool continuing);
void trace_session_end();
// Writes what is buffered now: before the process ends or becomes a new
// image outside the session's own end.  Async-signal-safe (a crash
// handler may call it): no lock, one write().
void trace_flush();

}  // namespace kavron::sim

#endif  // KAVRON_SIM_TRACE_H
