// The `pmu` and `systemSleep` groups: battery and ADC readings set on the
// command line, power-off, reset with the reset-loop guard, the power-up
// reason, and the sleep settings (stored; the simulator does not sleep).
#include "api.h"
#include "device_options.h"
#include "frame.h"

#include <cstdlib>
#include <map>

namespace kavron::sim {

namespace {

constexpr unsigned kDefaultVbat = 3800;  // millivolts
// A software reset numbered above this ends the run; --max-resets changes it.
constexpr unsigned kDefaultMaxResets = 10;

// The whole state is rebuilt by defaults; resets is carried across application restarts, and
// on_reset clears only the sleep settings and the key callback.
struct State {
    unsigned vbat = kDefaultVbat;
    std::map<int, unsigned> adc;
    unsigned max_resets = kDefaultMaxResets;
    unsigned resets = 0;  // software resets in this run
    KV_SYSTEM_SLEEP_FLAG sleep = KV_SYSTEM_SLEEP_DISABLE;
    unsigned char sleep_time = 0;
    PowerKeyIntCallback key_callback = nullptr;
};

State &st() {
    static State s;
    return s;
}

// Channels come from --adc; any channel never set reads 0.
unsigned int read_adc(int channel) {
    auto it = st().adc.find(channel);
    return it == st().adc.end() ? 0 : it->second;
}

unsigned int read_vbat() { return st().vbat; }

void power_off() { end_run(kExitFinished, "powered off"); }

// The count rises before the check, so with max_resets 10, resets 1 to 10 restart the application
// and reset 11 ends the run with kExitResetLoop; with 0 the very first reset ends it. The return
// keeps restart_application from running after end_run.
void sys_reset() {
    State &s = st();
    ++s.resets;
    if (s.resets > s.max_resets) {
        end_run(kExitResetLoop, "reset loop: reset " + std::to_string(s.resets) + " is more than --max-resets " +
                                    std::to_string(s.max_resets));
        return;
    }
    say("reset %u by kAPI_SysReset; the application starts again", s.resets);
    restart_application();
}

int set_vdd_aux(unsigned int) { return 0; }

// After a power cut the module starts as when switched on.
POWER_UP_REASON power_up_event() {
    // Software reset is reported only after at least one reset in this run and when the start was
    // not a power cut.
    return st().resets > 0 && !started_by_power_cut() ? POWER_UP_SOFTWARE_RESET : POWER_UP_POWER_KEY;
}

ONKEY_STATUS power_key_status() { return KV_ONKEY_RELEASED; }
UINT8 set_power_key_off(UINT8, UINT32) { return 0; }
void power_key_callback(PowerKeyIntCallback cb) { st().key_callback = cb; }

// Any flag other than the two known ones gives -1 and leaves the stored setting alone.
int sleep_set(KV_SYSTEM_SLEEP_FLAG flag) {
    if (flag != KV_SYSTEM_SLEEP_DISABLE && flag != KV_SYSTEM_SLEEP_ENABLE) return -1;
    st().sleep = flag;
    return 0;
}
KV_SYSTEM_SLEEP_FLAG sleep_get() { return st().sleep; }
// The time is stored only when the flag is accepted.
int sleep_ex_set(KV_SYSTEM_SLEEP_FLAG flag, unsigned char time) {
    if (sleep_set(flag) != 0) return -1;
    st().sleep_time = time;
    return 0;
}
KV_SleepEx_str sleep_ex_get() {
    KV_SleepEx_str s;
    s.sleep_flag = st().sleep;
    s.time = st().sleep_time;
    return s;
}
int alarm_wakeup(unsigned long) { return 0; }

bool opt_vbat(const char *value, std::string &error) {
    std::int64_t v = 0;
    if (!parse_number(value, 0, 0x7FFFFFFF, v, error)) {
        error = "--vbat: " + error;
        return false;
    }
    st().vbat = static_cast<unsigned>(v);
    return true;
}

// Split at the first '=': "0=1200" sets channel 0 to 1200. A channel given twice keeps the last
// value. A missing '=' or a bad number replaces the parser's message with the usage text.
bool opt_adc(const char *value, std::string &error) {
    const std::string t = value != nullptr ? value : "";
    const std::size_t eq = t.find('=');
    std::int64_t channel = 0, v = 0;
    if (eq == std::string::npos || !parse_number(t.substr(0, eq).c_str(), 0, 255, channel, error) ||
        !parse_number(t.substr(eq + 1).c_str(), 0, 0x7FFFFFFF, v, error)) {
        error = "--adc takes CHANNEL=VALUE (like 0=1200)";
        return false;
    }
    st().adc[static_cast<int>(channel)] = static_cast<unsigned>(v);
    return true;
}

bool opt_max_resets(const char *value, std::string &error) {
    std::int64_t v = 0;
    if (!parse_number(value, 0, 1000000, v, error)) {
        error = "--max-resets: " + error;
        return false;
    }
    st().max_resets = static_cast<unsigned>(v);
    return true;
}

const Option kOptions[] = {
    {"--vbat", "MILLIVOLTS", "what kAPI_ReadVbat reads (default 3800)", opt_vbat},
    {"--adc", "CHANNEL=VALUE", "what kAPI_ReadAdc reads on a channel (default 0); repeat for more channels", opt_adc},
    {"--max-resets", "N", "end the run with status 5 at reset N+1 (default 10)", opt_max_resets},
};

void defaults() { st() = State{}; }

void install() {
    SIM_SET(kAPI_ReadAdc, read_adc);
    SIM_SET(kAPI_ReadVbat, read_vbat);
    SIM_SET(kAPI_SysPowerOff, power_off);
    SIM_SET(kAPI_SysReset, sys_reset);
    SIM_SET(kAPI_SetVddAux, set_vdd_aux);
    // The ota unit takes this entry with get_entry and answers its own update reason when a
    // package was installed at this boot, calling this one otherwise.
    SIM_SET(kAPI_GetPowerUpEvent, power_up_event);
    SIM_SET(kAPI_GetPowerKeyStatus, power_key_status);
    SIM_SET(kAPI_SetPowerKeyOffFunc, set_power_key_off);
    SIM_SET(kAPI_PowerKeyRegisterCallback, power_key_callback);
    SIM_SET(kAPI_SystemSleepSet, sleep_set);
    SIM_SET(kAPI_SystemSleepGet, sleep_get);
    SIM_SET(kAPI_SystemSleepExSet, sleep_ex_set);
    SIM_SET(kAPI_SystemSleepExGet, sleep_ex_get);
    SIM_SET(kAPI_SystemAlarmClock2Wakeup, alarm_wakeup);
    // The reset count is kept as decimal text so the new image of the program continues counting.
    keep_across_restart("power", [] { return std::to_string(st().resets); });
}

// With nothing kept, as on the first start, resets stays at its default of 0.
void begin() {
    if (const std::string *resets = kept("power"))
        st().resets = static_cast<unsigned>(std::strtoul(resets->c_str(), nullptr, 10));
}

// Readings and the reset count survive a reset; only the sleep settings and the power key callback
// go back to their defaults.
void on_reset() {
    State &s = st();
    s.sleep = KV_SYSTEM_SLEEP_DISABLE;
    s.sleep_time = 0;
    s.key_callback = nullptr;
}

}  // namespace

extern const Unit unit_power = {
    .name = "power",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .on_reset = on_reset,
};

}  // namespace kavron::sim
