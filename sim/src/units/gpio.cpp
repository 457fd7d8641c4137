// The `gpio` group: pins 0 to 33 with direction, level, pull, edge and
// callbacks; inputs driven from outside by kavron_sim_gpio_set() and by the
// --gpio-script timeline; edges on an input call the interrupt callback in
// platform context.
//
// Conventions: every pin starts as an input. An input reads the level
// driven from outside; until something drives it, it reads 1 with its pull-up
// on and 0 otherwise. An output reads back the level written. Writing an
// input is refused (KV_GPIORC_WRITE_TO_INPUT). With --trace every change of
// an output is logged.
#include "api.h"
#include "frame.h"
#include "trace.h"
#include "gpio_script.h"
#include "kavron_sim.h"
#include "trace_events.h"
#include "user_input.h"
#include "raw_value.h"

#include <atomic>
#include <sstream>
#include <vector>

namespace kavron::sim {

namespace {

constexpr unsigned kPins = KV_MODULE_GPIO_MAX;

struct Pin {
    bool output = false;
    bool driven = false;  // an outside level has been set
    int outside = 0;      // the level driven from outside
    int written = 0;      // the level of an output
    KV_GPIOPullUpDown pull = KV_GPIO_PULL_DISABLE;
    KV_GPIOTransitionType edge = KV_GPIO_NO_EDGE;
    GPIOCallback isr = nullptr;
    KV_GPIOTransitionType wake_edge = KV_GPIO_NO_EDGE;
    unsigned function = 0;
};

struct State {
    Pin pins[kPins];
    std::atomic<int> seen[kPins];  // the level each pin shows, for kavron_sim_gpio_get from any thread
    std::string script_path;
    std::vector<PinStep> script;       // --gpio-script and kavron_sim_gpio_at(), in time order
    std::atomic<bool> running{false};  // between begin and end of a session
};

State &st() {
    static State s;
    return s;
}

int level_of(const Pin &p) {
    if (p.output) return p.written;
    if (p.driven) return p.outside;
    return p.pull == KV_GPIO_PULLUP_ENABLE ? 1 : 0;
}

void publish(unsigned pin) { st().seen[pin].store(level_of(st().pins[pin])); }

// Platform context: the outside drives an input.
void drive(unsigned pin, int level) {
    Pin &p = st().pins[pin];
    const int before = level_of(p);
    p.driven = true;
    p.outside = level != 0 ? 1 : 0;
    if (timeline_on()) timeline_instant("pin " + std::to_string(pin) + (level != 0 ? " high" : " low"));
    publish(pin);
    const int after = level_of(p);
    if (p.output || before == after || p.isr == nullptr) return;
    const bool rise = after == 1;
    if (p.edge == KV_GPIO_TWO_EDGE || (rise && p.edge == KV_GPIO_RISE_EDGE) || (!rise && p.edge == KV_GPIO_FALL_EDGE)) {
        trace_note("gpio", "gpio: pin %u %s edge, calling its callback", pin, rise ? "rising" : "falling");
        if (!timeline_on()) {
            p.isr();
            return;
        }
        timeline_platform_begin("pin " + std::to_string(pin) + " callback");
        p.isr();
        timeline_platform_end();
    }
}

KV_GPIOReturnCode gpio_set_value(unsigned int pin, unsigned int value) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    Pin &p = st().pins[pin];
    if (!p.output) return KV_GPIORC_WRITE_TO_INPUT;
    const int level = value != 0 ? 1 : 0;
    if (level != p.written) trace_note("gpio", "gpio: pin %u output %s", pin, level ? "high" : "low");
    if (level != p.written && timeline_on())
        timeline_instant("pin " + std::to_string(pin) + " output " + (level ? "high" : "low"));
    p.written = level;
    publish(pin);
    return KV_GPIORC_OK;
}

KV_GPIOReturnCode gpio_get_value(unsigned int pin) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    return level_of(st().pins[pin]) != 0 ? KV_GPIORC_HIGH : KV_GPIORC_LOW;
}

bool valid_edge(KV_GPIOTransitionType e) { return static_cast<unsigned>(e) <= KV_GPIO_TWO_EDGE; }

KV_GPIOReturnCode gpio_config_interrupt(unsigned int pin, KV_GPIOTransitionType edge, GPIOCallback cb) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    if (!valid_edge(edge)) return KV_GPIORC_INCORRECT_TRANSITION_TYPE;
    Pin &p = st().pins[pin];
    p.edge = edge;
    p.isr = cb;
    return KV_GPIORC_OK;
}

KV_GPIOReturnCode gpio_wakeup_enable(unsigned int pin, KV_GPIOTransitionType edge) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    if (!valid_edge(edge)) return KV_GPIORC_INCORRECT_TRANSITION_TYPE;
    st().pins[pin].wake_edge = edge;
    return KV_GPIORC_OK;
}

KV_GPIOReturnCode gpio_set_function(unsigned int pin, unsigned int function) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    st().pins[pin].function = function;
    return KV_GPIORC_OK;
}

KV_GPIOReturnCode gpio_set_direction(unsigned int pin, unsigned int direction) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    if (direction != KV_GPIO_IN_PIN && direction != KV_GPIO_OUT_PIN) return KV_GPIORC_INCORRECT_DIRECTION;
    st().pins[pin].output = direction == KV_GPIO_OUT_PIN;
    publish(pin);
    return KV_GPIORC_OK;
}

KV_GPIOReturnCode gpio_config(unsigned int pin, KV_GPIOConfiguration c) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    // The record's enumerations as the application stored them: checked before use.
    const unsigned dir = static_cast<unsigned>(raw_value(c.pinDir));
    const unsigned pull = static_cast<unsigned>(raw_value(c.pinPull));
    const unsigned edge = static_cast<unsigned>(raw_value(c.pinEd));
    if (dir != KV_GPIO_IN_PIN && dir != KV_GPIO_OUT_PIN) return KV_GPIORC_INCORRECT_DIRECTION;
    if (pull > KV_GPIO_PULLDN_ENABLE) return KV_GPIORC_INCORRECT_PULL;
    if (edge > KV_GPIO_TWO_EDGE) return KV_GPIORC_INCORRECT_TRANSITION_TYPE;
    if (c.initLv > 1) return KV_GPIORC_INCORRECT_INIT_VALUE;
    if (dir == KV_GPIO_OUT_PIN && pull != KV_GPIO_PULL_DISABLE) return KV_GPIORC_PULLED_AND_OUTPUT;
    Pin &p = st().pins[pin];
    p.output = c.pinDir == KV_GPIO_OUT_PIN;
    p.pull = c.pinPull;
    p.edge = c.pinEd;
    p.isr = c.isr;
    if (p.output) {
        if (p.written != static_cast<int>(c.initLv))
            trace_note("gpio", "gpio: pin %u output %s", pin, c.initLv ? "high" : "low");
        p.written = static_cast<int>(c.initLv);
    }
    publish(pin);
    return KV_GPIORC_OK;
}

int gpio_init_net_light(unsigned int pin) { return pin < kPins ? 0 : -1; }

KV_GPIOReturnCode gpio_get_direction(unsigned int pin) {
    if (pin >= kPins) return KV_GPIORC_INVALID_PIN_NUM;
    return st().pins[pin].output ? static_cast<KV_GPIOReturnCode>(KV_GPIO_OUT_PIN)
                                 : static_cast<KV_GPIOReturnCode>(KV_GPIO_IN_PIN);
}

// A change at `at_ms` of the run: at the first tick of this boot at or after it.
void schedule_step(std::uint64_t at_ms, unsigned pin, int level) {
    const std::uint64_t per = tick_ms();
    const std::uint64_t boot = run_ms_before_boot();
    const std::uint64_t in_boot = at_ms > boot ? at_ms - boot : 0;
    at_tick((in_boot + per - 1) / per, [pin, level] { drive(pin, level); });
}

// The steps of the timeline after `after_ms` of the run (all with -1).
void schedule_script(std::int64_t after_ms) {
    for (const PinStep &s : st().script) {
        if (static_cast<std::int64_t>(s.at_ms) <= after_ms) continue;
        schedule_step(s.at_ms, s.pin, s.level);
    }
}

bool opt_script(const char *value, std::string &error) {
    std::string text, why;
    if (!read_input_file(value != nullptr ? value : "", text, why)) {
        error = "--gpio-script: " + why;
        return false;
    }
    if (!parse_gpio_script(text, kPins, st().script, why)) {
        error = "--gpio-script: " + escaped(value) + ": " + why;
        return false;
    }
    st().script_path = value;
    return true;
}

const Option kOptions[] = {
    {"--gpio-script", "FILE", "drive input pins on a timeline (lines like \"at 1.5s pin 12 high\")", opt_script},
};

void forget_app() {
    for (unsigned i = 0; i < kPins; ++i) {
        Pin &p = st().pins[i];
        const bool driven = p.driven;
        const int outside = p.outside;
        p = Pin{};
        // What the outside drives stays: it is not part of the application.
        p.driven = driven;
        p.outside = outside;
        publish(i);
    }
}

void defaults() {
    st().script.clear();
    st().script_path.clear();
    for (unsigned i = 0; i < kPins; ++i) {
        st().pins[i] = Pin{};
        publish(i);
    }
}

void install() {
    SIM_SET(kAPI_GpioSetValue, gpio_set_value);
    SIM_SET(kAPI_GpioGetValue, gpio_get_value);
    SIM_SET(kAPI_GpioConfigInterrupt, gpio_config_interrupt);
    SIM_SET(kAPI_GpioWakeupEnable, gpio_wakeup_enable);
    SIM_SET(kAPI_setPinFunction, gpio_set_function);
    SIM_SET(kAPI_setGpioDirection, gpio_set_direction);
    SIM_SET(kAPI_GpioConfig, gpio_config);
    SIM_SET(kAPI_InitNetLight, gpio_init_net_light);
    SIM_SET(kAPI_GpioGetDirection, gpio_get_direction);
    keep_across_restart("gpio", [] {
        std::string text;
        for (unsigned i = 0; i < kPins; ++i)
            if (st().pins[i].driven) text += " " + std::to_string(i) + ":" + std::to_string(st().pins[i].outside);
        return text;
    });
}

void begin() {
    st().running.store(true);
    if (const std::string *k = kept("gpio")) {
        // A restart: what the outside drives goes on.
        std::istringstream in(*k);
        unsigned pin = 0;
        int level = 0;
        char colon = 0;
        while (in >> pin >> colon >> level)
            if (pin < kPins && colon == ':') {
                st().pins[pin].driven = true;
                st().pins[pin].outside = level != 0 ? 1 : 0;
                publish(pin);
            }
        schedule_script(static_cast<std::int64_t>(run_ms_before_boot()));
        return;
    }
    schedule_script(-1);
}

void end() { st().running.store(false); }

// A step added to the timeline (kavron_sim_gpio_at) before the session or,
// in platform context, during it.
void add_step(std::uint64_t at_ms, unsigned pin, int level) {
    if (!st().running.load()) {
        PinStep step{at_ms, pin, level != 0 ? 1 : 0, 0};
        auto &steps = st().script;
        auto it = steps.begin();
        while (it != steps.end() && it->at_ms <= at_ms) ++it;
        steps.insert(it, step);
        return;
    }
    schedule_step(at_ms, pin, level);
}

void on_reset() {
    forget_app();
    // A reset forgets pending timeline steps with everything else; the rest of
    // the timeline goes on from the time of the reset (steps due at that very
    // moment had their turn in the old boot).
    schedule_script(static_cast<std::int64_t>(run_ms_before_boot()));
}

}  // namespace

extern const Unit unit_gpio = {
    .name = "gpio",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .end = end,
    .on_reset = on_reset,
};

}  // namespace kavron::sim

extern "C" int kavron_sim_gpio_set(unsigned int pin, int level) {
    using namespace kavron::sim;
    if (pin >= kPins) return -1;
    if (!st().running.load()) {
        // Before the session (kavron_sim_setup): the level the pin starts with.
        Pin &p = st().pins[pin];
        p.driven = true;
        p.outside = level != 0 ? 1 : 0;
        publish(pin);
    } else if (in_platform_context()) {
        drive(pin, level);
    } else {
        post([pin, level] { drive(pin, level); });
    }
    return 0;
}

extern "C" int kavron_sim_gpio_at(unsigned long ms, unsigned int pin, int level) {
    using namespace kavron::sim;
    if (pin >= kPins) return -1;
    if (st().running.load() && !in_platform_context()) {
        post([ms, pin, level] { add_step(ms, pin, level); });
    } else {
        add_step(ms, pin, level);
    }
    return 0;
}

extern "C" int kavron_sim_gpio_get(unsigned int pin) {
    using namespace kavron::sim;
    if (pin >= kPins) return -1;
    return st().seen[pin].load();
}
