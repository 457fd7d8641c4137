// --trace: the line of one service call (see trace.h).

#include "trace.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "frame.h"
#include "frame_internal.h"
#include "trace_events.h"

namespace kavron::sim {
namespace {

void append(std::string &out, const TraceValue &v) {
    char buf[40];
    switch (v.kind) {
    case TraceValue::Signed: std::snprintf(buf, sizeof buf, "%" PRId64, v.i); break;
    case TraceValue::Unsigned: std::snprintf(buf, sizeof buf, "%" PRIu64, v.u); break;
    case TraceValue::Pointer:
        if (v.u == 0) std::snprintf(buf, sizeof buf, "null");
        else std::snprintf(buf, sizeof buf, "0x%" PRIx64, v.u);
        break;
    case TraceValue::Real: std::snprintf(buf, sizeof buf, "%g", v.d); break;
    case TraceValue::Record: std::snprintf(buf, sizeof buf, "{...}"); break;
    }
    out += buf;
}

double session_seconds() {
    now_ticks();  // under --realtime, brings the clock up to the wall clock
    return now_seconds();
}

}  // namespace

double trace_started() {
    timeline_call_started(current_task());
    return session_seconds();
}

void trace_returned(const char *name, const TraceValue *args, std::size_t count, const TraceValue *result,
                    double started) {
    timeline_call_returned(current_task(), name);
    if (dying() || !tracing()) return;
    const double now = session_seconds();
    Task *const task = current_task();
    std::string line = task != nullptr ? task_name(task) : "platform";
    line += ": ";
    line += name;
    line += '(';
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) line += ", ";
        append(line, args[i]);
    }
    line += ')';
    if (result != nullptr) {
        line += " -> ";
        append(line, *result);
    }
    if (now - started >= 0.0005) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " (after %.3f s)", now - started);
        line += buf;
    }
    say("%.3f s %s", now, line.c_str());
}

}  // namespace kavron::sim
