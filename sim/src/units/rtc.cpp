// The `rtc` and `time` groups: the real-time clock and the local time read
// the platform's one clock (frame.h), which also gives the time of day. It
// starts from the host's time at the start of the run (or --start-time) and
// runs with simulated time; setting either moves it. The
// RTC alarm calls the registered callback, in platform context, at the first
// tick at or after its time.
//
// Both records use the C library's broken-down time: tm_mon 0-11, tm_year
// years since 1900, tm_wday 0 = Sunday. The clock has no time zone.
#include "api.h"
#include "clock_calc.h"
#include "frame.h"
#include "trace.h"

#include <cstdio>
#include <string>

namespace kavron::sim {

namespace {

struct State {
    bool start_given = false;
    std::int64_t start_ms = 0;  // --start-time
    bool alarm_set = false;
    std::int64_t alarm_ms = 0;
    bool alarm_enabled = false;
    AlCallback alarm_callback = nullptr;
    std::uint64_t alarm_id = 0;  // pending at_tick, 0 none
};

State &st() {
    static State s;
    return s;
}

std::int64_t clock_ms() { return time_of_day_ms(); }

void fire_alarm() {
    State &s = st();
    s.alarm_id = 0;
    if (s.alarm_enabled && s.alarm_callback != nullptr) {
        trace_note("rtc", "rtc: alarm");
        s.alarm_callback();
    }
}

void schedule_alarm() {
    State &s = st();
    if (s.alarm_id != 0) cancel(s.alarm_id);
    s.alarm_id = 0;
    if (!s.alarm_set || !s.alarm_enabled || s.alarm_callback == nullptr) return;
    const std::int64_t ahead = s.alarm_ms - clock_ms();
    if (ahead < 0) return;  // a time that has passed never matches
    const std::uint64_t per = tick_ms();
    s.alarm_id = at_tick(now_ticks() + (static_cast<std::uint64_t>(ahead) + per - 1) / per, fire_alarm);
}

void set_clock(std::int64_t ms) {
    set_time_of_day_ms(ms);
    schedule_alarm();
}

template <typename T>
void to_record(std::int64_t ms, T *out) {
    const Civil c = civil_from_ms(ms);
    out->tm_sec = c.sec;
    out->tm_min = c.min;
    out->tm_hour = c.hour;
    out->tm_mday = c.mday;
    out->tm_mon = c.mon;
    out->tm_year = c.year;
    out->tm_wday = c.wday;
}

template <typename T>
bool from_record(const T *in, std::int64_t &ms) {
    if (in == nullptr) return false;
    const Civil c{in->tm_sec, in->tm_min, in->tm_hour, in->tm_mday, in->tm_mon, in->tm_year, 0};
    return ms_from_civil(c, ms);
}

INT16 rtc_set_time(t_rtc *t) {
    std::int64_t ms = 0;
    if (!from_record(t, ms)) return -1;
    set_clock(ms);
    return 0;
}

INT16 rtc_get_time(t_rtc *t) {
    if (t == nullptr) return -1;
    to_record(clock_ms(), t);
    return 0;
}

void rtc_set_alarm(t_rtc *t) {
    std::int64_t ms = 0;
    if (!from_record(t, ms)) {
        say("rtc: kAPI_RtcSetAlarm with a time that is not valid; the alarm is unchanged");
        return;
    }
    st().alarm_set = true;
    st().alarm_ms = ms;
    schedule_alarm();
}

void rtc_get_alarm(t_rtc *t) {
    if (t == nullptr) return;
    to_record(st().alarm_set ? st().alarm_ms : 0, t);
}

void rtc_enable_alarm(BOOL on) {
    st().alarm_enabled = on != 0;
    schedule_alarm();
}

void rtc_register(AlCallback cb) {
    st().alarm_callback = cb;
    schedule_alarm();
}

void get_local_time(KVsysTime_t *t) {
    if (t != nullptr) to_record(clock_ms(), t);
}

void set_local_time(char *text) {
    std::int64_t ms = 0;
    std::string error;
    if (!parse_clock_text(text, ms, error)) {
        say("time: kAPI_SetSysLocalTime(\"%s\"): %s; the clock is unchanged", text != nullptr ? text : "(null)",
            error.c_str());
        return;
    }
    set_clock(ms);
}

bool opt_start(const char *value, std::string &error) {
    if (!parse_iso8601(value, st().start_ms, error)) {
        error = "--start-time: " + error;
        return false;
    }
    st().start_given = true;
    return true;
}

const Option kOptions[] = {
    {"--start-time", "ISO8601", "where the clock starts (like 2026-03-01T12:00:00Z; default: the host's time)",
        opt_start},
};

void defaults() { st() = State{}; }

void install() {
    SIM_SET(kAPI_SetRealTimeClock, rtc_set_time);
    SIM_SET(kAPI_GetRealTimeClock, rtc_get_time);
    SIM_SET(kAPI_RtcSetAlarm, rtc_set_alarm);
    SIM_SET(kAPI_RtcGetAlarm, rtc_get_alarm);
    SIM_SET(kAPI_RtcEnableAlarm, rtc_enable_alarm);
    SIM_SET(kAPI_RtcRegisterCB, rtc_register);
    SIM_SET(kAPI_GetSysLocalTime, get_local_time);
    SIM_SET(kAPI_SetSysLocalTime, set_local_time);
    // The alarm's time stays set through a restart (its callback does not).
    keep_across_restart(
        "rtc", [] { return std::to_string(st().alarm_set ? 1 : 0) + " " + std::to_string(st().alarm_ms); });
}

void begin() {
    if (continuing_run()) {
        // The clock came with the run; only the alarm's time is ours.
        int set = 0;
        long long ms = 0;
        const std::string *k = kept("rtc");
        if (k != nullptr && std::sscanf(k->c_str(), "%d %lld", &set, &ms) == 2) {
            st().alarm_set = set != 0;
            st().alarm_ms = ms;
        }
        return;
    }
    if (st().start_given) set_time_of_day_ms(st().start_ms);
}

void on_reset() {
    // The clock runs on through a reset; the application's alarm callback is gone.
    State &s = st();
    s.alarm_id = 0;  // the frame forgets pending functions at a reset
    s.alarm_enabled = false;
    s.alarm_callback = nullptr;
}

}  // namespace

extern const Unit unit_rtc = {
    .name = "rtc",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .on_reset = on_reset,
};

}  // namespace kavron::sim
