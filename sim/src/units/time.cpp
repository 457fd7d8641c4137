// The time unit: the time of day is the platform's one clock (frame.h): the
// host's wall-clock time at the start of the session, or --start-time, plus
// the simulated time elapsed since; setting the real-time clock moves it.

#include <cstdint>

#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {
namespace {

std::int64_t now_ms() { return time_of_day_ms(); }

INT32 gettimeofday_(kTimeval *tv, void *) {
    if (tv == nullptr) return -1;
    const std::int64_t ms = now_ms();
    tv->tv_sec = static_cast<int>(ms / 1000);
    tv->tv_usec = static_cast<int>((ms % 1000) * 1000);
    return 0;
}

unsigned long time_(unsigned long *out) {
    const unsigned long s = static_cast<unsigned long>(now_ms() / 1000);
    if (out != nullptr) *out = s;
    return s;
}

void install() {
    SIM_SET(kAPI_Gettimeofday, gettimeofday_);
    SIM_SET(kAPI_GettimeofdaySyncRtc, gettimeofday_);
    SIM_SET(kAPI_Time, time_);
}

}  // namespace

extern const Unit unit_time;
const Unit unit_time = {
    .name = "time",
    .install = install,
};

}  // namespace kavron::sim
