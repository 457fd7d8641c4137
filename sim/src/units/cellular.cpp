// The cellular unit: registration, signal, operator, packet-data context
// (network group and the tcpip packet-data services), SIM and version data,
// and the network timeline of --network-script.
//
// Module side: the application's records come from api.h; the state lives in
// cellular_model.h.  Every service runs with the processor held (a task or
// platform context), so the state needs no lock.
#include "api.h"
#include "cellular_model.h"
#include "cellular_state.h"
#include "frame.h"
#include "net_numbers.h"
#include "net_records.h"
#include "net_units.h"
#include "trace_events.h"
#include "user_input.h"
#include "kavron_sim.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kavron::sim {
namespace cell {
namespace {

// The message a queue registered with kAPI_TcpipPdpDeactiveNotify receives
// when the network takes the packet-data context down.
constexpr UINT32 kMsgPdpDeactivated = 1;

// What the SIM services post (the simulator's choice; the README's table).
constexpr UINT32 kMsgSimSwitched = 0x4901;  // arg1 KV_simcard_err_e (FAIL: no card there), arg2 the slot
constexpr UINT32 kMsgSimCard = 0x4902;      // arg1 1 inserted, 0 removed, arg2 the slot: hot-swap detection on
constexpr UINT32 kMsgSimHotSwap = 0x4903;   // arg1 the command, arg2 the value set or asked for

constexpr unsigned kOk = 0;
constexpr unsigned kFailed = 1;

enum PinState : UINT8 { kPinReady = 0, kPinNeeded = 1, kPukNeeded = 2, kNoSim = 3 };

// The unit's state, made afresh by value at session start (defaults).
struct State {
    Settings settings;  // --modem-settings
    Network net{settings};
    std::vector<Event> script;  // --network-script and kavron_sim_power_cut_at()
    bool scripted = false;
    kMsgQRef notify = nullptr;
    PinState pin = kPinReady;
    int pin_tries = 3;
    int cnmp = 2;  // automatic mode selection
    // The SIM slots: 0 the first (settings iccid, imsi, ...), 1 the second
    // (sim2-...). The active slot and hot-swap detection are the modem's
    // stored settings: they last through resets, for the run.
    UINT8 slot = 0;
    bool card_in = true;  // the timeline's "sim removed" / "sim inserted" (the active slot)
    bool detect = false;  // hot-swap detection
    UINT8 detect_level = 0;
    kMsgQRef card_queue = nullptr;  // where card events go while detection is on
};
State g_state;

struct VersionText {
    std::string strings[8];
    KavronVersion record{};
} g_version;

bool opt_network_script(const char *value, std::string &error) {
    const std::string path = value != nullptr ? value : "";
    std::string text, why;
    if (!read_input_file(path, text, why)) {
        error = "--network-script: " + why;
        return false;
    }
    if (!parse_script(text, g_state.script, why)) {
        error = "--network-script: " + escaped(path) + ": " + why;
        return false;
    }
    // Power cuts and far ends alone leave the modem as without a timeline.
    g_state.scripted = std::any_of(g_state.script.begin(), g_state.script.end(),
        [](const Event &e) { return e.kind != Event::PowerCut && !is_far_end(e); });
    return true;
}

bool opt_modem_settings(const char *value, std::string &error) {
    const std::string path = value != nullptr ? value : "";
    std::string text, why;
    if (!read_input_file(path, text, why)) {
        error = "--modem-settings: " + why;
        return false;
    }
    if (!g_state.settings.load(text, why)) {
        error = "--modem-settings: " + escaped(path) + ": " + why;
        return false;
    }
    return true;
}

bool opt_modem(const char *value, std::string &error) {
    std::string why;
    if (g_state.settings.set_assignment(value != nullptr ? value : "", why)) return true;
    error = "--modem: " + why;
    return false;
}

const Option kOptions[] = {
    {"--network-script", "FILE", "what the network does, in simulated time (\"at 30s coverage lost\")",
        opt_network_script},
    {"--modem-settings", "FILE", "SIM, identity, operator and packet-data settings, KEY=VALUE a line",
        opt_modem_settings},
    {"--modem", "KEY=VALUE", "one modem setting (after --modem-settings, overrides it)", opt_modem},
};

bool sim_ready() { return g_state.pin == kPinReady; }

// A SIM setting of the active slot: "imsi" or "sim2-imsi".
std::string slot_key(const char *name) { return (g_state.slot == 1 ? "sim2-" : "") + std::string(name); }

// The card's state as the active slot's settings and the timeline have it.
PinState card_state() {
    if (!g_state.card_in) return kNoSim;
    const std::string &pin = g_state.settings.get(slot_key("pin-state"));
    return pin == "pin" ? kPinNeeded : pin == "puk" ? kPukNeeded : pin == "absent" ? kNoSim : kPinReady;
}

int creg() { return sim_ready() ? g_state.net.creg() : kNotSearching; }
int cgreg() { return sim_ready() ? g_state.net.cgreg() : kNotSearching; }

std::uint64_t ticks_for_ms(std::uint64_t ms) {
    const std::uint32_t t = tick_ms() ? tick_ms() : 1;
    return (ms + t - 1) / t;
}

void copy_text(char *out, const std::string &text, std::size_t size) { std::snprintf(out, size, "%s", text.c_str()); }

const char *reason_text(DropReason why) {
    switch (why) {
        case kDropCoverageLost: return "coverage lost";
        case kDropDenied: return "registration denied";
        default: return "detached";
    }
}

// The network took packet data down: sockets reset, the application told.
void dropped(DropReason why) {
    net::drop_connections();
    say("network: packet data down (%s)", reason_text(why));
    if (g_state.notify) {
        KAV_MSG_T m{};
        m.msg_id = kMsgPdpDeactivated;
        m.arg1 = g_state.net.cid();
        m.arg2 = why;
        m.arg3 = nullptr;
        const int r = queue_send(g_state.notify, &m);
        if (r != KV_SUCCESS) say("network: the packet-data notification queue refused the message (status %d)", r);
    }
}

const char *event_text(const Event &e) {
    switch (e.kind) {
        case Event::Registered: return "registered";
        case Event::Roaming: return "registered, roaming";
        case Event::Searching: return "searching";
        case Event::Denied: return "registration denied";
        case Event::CoverageLost: return "coverage lost";
        case Event::CoverageBack: return "coverage back";
        case Event::Signal: return "signal";
        case Event::PowerCut: return "power cut";
        case Event::Cell: return "serving cell";
        case Event::SimRemoved: return "sim removed";
        case Event::SimInserted: return "sim inserted";
        case Event::SmsFrom: return "message";
        case Event::SmsReport: return "status report";
        case Event::CallFrom: return "call";
        case Event::CallEnded: return "call ended";
    }
    return "";
}

void post(kMsgQRef q, UINT32 id, int arg1, int arg2) {
    if (q == nullptr) return;
    KAV_MSG_T m{};
    m.msg_id = id;
    m.arg1 = arg1;
    m.arg2 = arg2;
    const int r = queue_send(q, &m);
    if (r != KV_SUCCESS) say("sim: the queue refused the message 0x%04X (status %d)", static_cast<unsigned>(id), r);
}

// The card of the active slot leaves or comes back (or another slot is
// chosen): registration follows, and packet data goes down with the card.
void card_changed(bool quiet) {
    const int creg_before = creg(), cgreg_before = cgreg();
    g_state.pin = card_state();
    g_state.pin_tries = 3;
    if (quiet) return;
    const bool was_up = g_state.net.active();
    if (!sim_ready() && was_up) g_state.net.deactivate(g_state.net.cid());
    registration_changed(creg_before, cgreg_before);
    if (!sim_ready() && was_up) dropped(kDropDetached);
    net::registration_changed();
}

void sim_event(const Event &e, bool quiet) {
    g_state.card_in = e.kind == Event::SimInserted;
    card_changed(quiet);
    if (quiet) return;
    say("sim: card %s in slot %u (script line %d)", g_state.card_in ? "inserted" : "removed",
        static_cast<unsigned>(g_state.slot), e.line);
    if (timeline_on()) timeline_instant(std::string("network: ") + event_text(e));
    if (g_state.detect) post(g_state.card_queue, kMsgSimCard, g_state.card_in ? 1 : 0, g_state.slot);
}

void apply_event(const Event &e) {
    if (e.kind == Event::PowerCut) {
        power_cut();
        return;
    }
    if (e.kind == Event::SimRemoved || e.kind == Event::SimInserted) {
        sim_event(e, false);
        return;
    }
    if (is_far_end(e)) {
        net::far_end_event(e);
        return;
    }
    DropReason why{};
    const int creg_before = creg(), cgreg_before = cgreg();
    const bool down = g_state.net.apply(e, why);
    registration_changed(creg_before, cgreg_before);
    if (e.kind == Event::Cell)
        say("network: serving cell lac 0x%04X ci 0x%07X (script line %d)", e.lac, e.ci, e.line);
    else
        say("network: %s (csq %d, script line %d)", event_text(e), g_state.net.csq(), e.line);
    if (timeline_on()) timeline_instant(std::string("network: ") + event_text(e));
    if (down) dropped(why);
    net::registration_changed();
}

// Brings the context up or down after the network's delay (a task waits
// that long in simulated time).
void network_delay() {
    const std::uint64_t ticks = ticks_for_ms(static_cast<std::uint64_t>(g_state.settings.get_int("pdp-delay-ms")));
    if (ticks == 0) return;
    WaitList delay("the network (packet data)");
    wait(delay, static_cast<std::uint32_t>(ticks > 0xFFFFFFFEu ? 0xFFFFFFFEu : ticks));
}

bool activate(int cid) {
    network_delay();
    return sim_ready() && g_state.net.activate(cid);
}

// --- network ---------------------------------------------------------------

void network_init() {}

unsigned get_csq(UINT8 *csq) {
    if (!csq) return kFailed;
    *csq = static_cast<UINT8>(sim_ready() ? g_state.net.csq() : kCsqUnknown);
    return kOk;
}

unsigned get_creg(int *stat) {
    if (!stat) return kFailed;
    *stat = creg();
    return kOk;
}

unsigned get_cgreg(int *stat) {
    if (!stat) return kFailed;
    *stat = cgreg();
    return kOk;
}

unsigned get_cpsi(KVcpsiParm *p) {
    if (!p) return kFailed;
    std::memset(p, 0, sizeof *p);
    const bool on = creg() == kHome || creg() == kRoaming;
    copy_text(p->networkmode, on ? "LTE,Online" : "NO SERVICE", sizeof p->networkmode);
    if (on) {
        const std::string &plmn = g_state.settings.get(slot_key("hplmn"));
        copy_text(p->Mnc_Mcc, plmn.substr(0, 3) + "-" + plmn.substr(3), sizeof p->Mnc_Mcc);
        copy_text(p->LTEBandStr, "EUTRAN-BAND3", sizeof p->LTEBandStr);
        p->TAC = static_cast<decltype(p->TAC)>(g_state.net.lac());
        p->CellID = static_cast<decltype(p->CellID)>(g_state.net.ci());
        p->Rsrp = -140 + 3 * g_state.net.csq();
        p->SINR = g_state.net.csq() / 2;
    }
    return kOk;
}

unsigned get_cnmp(int *mode) {
    if (!mode) return kFailed;
    *mode = g_state.cnmp;
    return kOk;
}

unsigned set_cnmp(int mode) {
    if (mode != 2 && mode != 13 && mode != 38 && mode != 51) return kFailed;
    g_state.cnmp = mode;
    return kOk;
}

unsigned get_cops(char *name) {
    if (!name) return kFailed;
    const int s = creg();
    copy_text(name, s == kHome || s == kRoaming ? g_state.settings.get("operator") : "", 25);
    return kOk;
}

unsigned get_cgdcont(KVApnParm *p) {
    if (!p) return kFailed;
    std::memset(p, 0, sizeof *p);
    p->cid = static_cast<UINT8>(g_state.net.cid());
    p->iptype = static_cast<UINT8>(g_state.net.iptype());
    copy_text(p->ApnStr, g_state.net.apn(), sizeof p->ApnStr);
    return kOk;
}

unsigned set_cgdcont(int cid, char *type, char *apn) {
    if (!type || !apn) return kFailed;
    bool was_active = false;
    if (!g_state.net.set_cgdcont(cid, type, apn, was_active)) return kFailed;
    if (was_active) net::drop_connections();
    return kOk;
}

unsigned get_cgact(KVAPNact *p) {
    if (!p) return kFailed;
    p->cid = static_cast<UINT8>(g_state.net.cid());
    p->isActived = g_state.net.active() ? 1 : 0;
    p->isdefine = g_state.net.defined() ? 1 : 0;
    return kOk;
}

unsigned set_cgact(int state, int cid) {
    if (state == 1) return activate(cid) ? kOk : kFailed;
    if (state == 0) {
        const bool was = g_state.net.active();
        if (!g_state.net.deactivate(cid)) return kFailed;
        if (was) net::drop_connections();
        return kOk;
    }
    return kFailed;
}

unsigned get_cgatt(int *state) {
    if (!state) return kFailed;
    *state = sim_ready() && g_state.net.attached() ? 1 : 0;
    return kOk;
}

unsigned set_cgatt(int state) {
    bool dropped_now = false;
    if (state == 1 && !sim_ready()) return kFailed;
    if (!g_state.net.set_cgatt(state, dropped_now)) return kFailed;
    if (dropped_now) net::drop_connections();
    return kOk;
}

unsigned set_cfun(int fun) {
    DropReason why{};
    bool dropped_now = false;
    if (!g_state.net.set_cfun(fun, why, dropped_now)) return kFailed;
    if (dropped_now) net::drop_connections();
    return kOk;
}

unsigned get_cfun(UINT8 *fun) {
    if (!fun) return kFailed;
    *fun = static_cast<UINT8>(g_state.net.cfun());
    return kOk;
}

unsigned get_cgpaddr(int cid, KVcgpaddrParm *p) {
    if (!p || cid != g_state.net.cid()) return kFailed;
    std::memset(p, 0, sizeof *p);
    p->cid = static_cast<UINT8>(cid);
    p->iptype = static_cast<UINT8>(g_state.net.iptype());
    if (g_state.net.active()) copy_text(p->ipv4addr, g_state.net.address(), sizeof p->ipv4addr);
    return kOk;
}

// --- tcpip: packet data --------------------------------------------------------

INT32 pdp_active(int cid, int) { return activate(cid) ? 0 : -1; }

INT32 pdp_deactive(int cid, int) {
    network_delay();
    const bool was = g_state.net.active();
    if (!g_state.net.deactivate(cid)) return -1;
    if (was) net::drop_connections();
    return 0;
}

INT32 pdp_deactive_notify(kMsgQRef queue) {
    g_state.notify = queue;
    return 0;
}

INT32 get_socket_pdp_addr(int cid, int, struct KVipInfo *info) {
    if (!info) return -1;
    std::memset(info, 0, sizeof *info);
    if (cid != g_state.net.cid() || !g_state.net.active()) {
        info->type = TCPIP_PDP_INVALID;
        return -1;
    }
    info->type = TCPIP_PDP_IPV4;
    // The four bytes in order: network byte order, as the record wants.
    UINT32 ip = 0;
    std::memcpy(&ip, g_state.net.address_bytes(), sizeof ip);
    info->ip4 = ip;
    return 0;
}

// --- simcard -------------------------------------------------------------------

KV_simcard_err_e pin_get(UINT8 *state) {
    if (!state) return KV_SIM_RETURN_FAIL;
    *state = g_state.pin;
    return g_state.pin == kNoSim ? KV_SIM_RETURN_FAIL : KV_SIM_RETURN_SUCCESS;
}

// op 0: enter `pin` (the SIM asks for it); op 1: change the PIN from `pin`
// to `newpin`.  Three wrong PINs block the SIM (PUK needed).
KV_simcard_err_e pin_set(char *pin, char *newpin, int op) {
    if (!pin || g_state.pin == kNoSim || g_state.pin == kPukNeeded) return KV_SIM_RETURN_FAIL;
    if (op != 0 && op != 1) return KV_SIM_RETURN_FAIL;
    if (op == 0 && g_state.pin != kPinNeeded) return KV_SIM_RETURN_FAIL;
    if (g_state.settings.get(slot_key("pin")) != pin) {
        if (--g_state.pin_tries == 0) g_state.pin = kPukNeeded;
        return KV_SIM_RETURN_FAIL;
    }
    g_state.pin_tries = 3;
    if (op == 1) {
        std::string error;
        if (!newpin || !g_state.settings.set(slot_key("pin"), newpin, error)) return KV_SIM_RETURN_FAIL;
    }
    g_state.pin = kPinReady;
    return KV_SIM_RETURN_SUCCESS;
}

KV_simcard_err_e get_iccid(char *out) {
    if (!out || g_state.pin == kNoSim) return KV_SIM_RETURN_FAIL;
    copy_text(out, g_state.settings.get(slot_key("iccid")), 21);
    return KV_SIM_RETURN_SUCCESS;
}

KV_simcard_err_e get_imsi(char *out) {
    if (!out || !sim_ready()) return KV_SIM_RETURN_FAIL;
    copy_text(out, g_state.settings.get(slot_key("imsi")), 16);
    return KV_SIM_RETURN_SUCCESS;
}

KV_simcard_err_e get_hplmn(char *out) {
    if (!out || !sim_ready()) return KV_SIM_RETURN_FAIL;
    copy_text(out, g_state.settings.get(slot_key("hplmn")), 7);
    return KV_SIM_RETURN_SUCCESS;
}

// Chooses the SIM slot (0 or 1). The modem leaves the network with the old
// card and registers with the new one as its settings have it.
KV_simcard_err_e sim_switch(UINT8 slot, kMsgQRef q) {
    if (slot > 1) return KV_SIM_RETURN_FAIL;
    if (slot != g_state.slot) {
        g_state.slot = slot;
        g_state.card_in = true;  // the other slot's card is as its settings say
        card_changed(false);
        say("sim: slot %u chosen (%s)", static_cast<unsigned>(slot), g_state.pin == kNoSim ? "no card" : "card there");
    }
    post(q, kMsgSimSwitched, g_state.pin == kNoSim ? KV_SIM_RETURN_FAIL : KV_SIM_RETURN_SUCCESS, slot);
    return KV_SIM_RETURN_SUCCESS;
}

// Hot-swap detection: queries answer on `q`; switching it on names the queue
// that card events go to.
KV_simcard_err_e sim_hot_swap(KV_HotSwapCmdType_e cmd, UINT8 value, kMsgQRef q) {
    int answer = 0;
    switch (static_cast<int>(cmd)) {
        case KV_HOTSWAP_QUERY_STATE:
            if (q == nullptr) return KV_SIM_RETURN_FAIL;
            answer = g_state.detect ? 1 : 0;
            break;
        case KV_HOTSWAP_QUERY_LEVEL:
            if (q == nullptr) return KV_SIM_RETURN_FAIL;
            answer = g_state.detect_level;
            break;
        case KV_HOTSWAP_SET_SWITCH:
            if (value > 1 || (value == 1 && q == nullptr)) return KV_SIM_RETURN_FAIL;
            g_state.detect = value == 1;
            g_state.card_queue = value == 1 ? q : nullptr;
            answer = value;
            break;
        case KV_HOTSWAP_SET_LEVEL:
            if (value > 1) return KV_SIM_RETURN_FAIL;
            g_state.detect_level = value;
            answer = value;
            break;
        default: return KV_SIM_RETURN_FAIL;
    }
    post(q, kMsgSimHotSwap, static_cast<int>(cmd), answer);
    return KV_SIM_RETURN_SUCCESS;
}

// --- version -------------------------------------------------------------------

void get_version(KavronVersion *v) {
    if (!v) return;
    static const char *const kKeys[8] = {
        "manufacturer", "model", "revision", "gcap", "cgmr", "internal-version", "version-tag", "sdk-version"};
    char **fields[8] = {&v->manufacture_namestr, &v->Module_modelstr, &v->Revision, &v->GCAP, &v->cgmr,
        &v->internal_verstr, &v->version_tagstr, &v->SDK_Version};
    for (int i = 0; i < 8; ++i) {
        g_version.strings[i] = g_state.settings.get(kKeys[i]);
        *fields[i] = &g_version.strings[i][0];
    }
}

void get_rf_version(RFVersion *v) {
    if (!v) return;
    copy_text(v->rfversion1, g_state.settings.get("rf-version1"), sizeof v->rfversion1);
    copy_text(v->rfversion2, g_state.settings.get("rf-version2"), sizeof v->rfversion2);
}

void get_cus_version(CUSVersion *v) {
    if (v) copy_text(v->cusversion, g_state.settings.get("cus-version"), sizeof v->cusversion);
}

unsigned get_imei(char *out) {
    if (!out) return kFailed;
    copy_text(out, g_state.settings.get("imei"), 16);
    return kOk;
}

void get_build_time(char *out) {
    if (out) copy_text(out, g_state.settings.get("build-time"), 32);
}

// --- the unit ------------------------------------------------------------------

void defaults() { g_state = State{}; }

void restart_state() {
    g_state.net.reset(g_state.settings);
    g_state.notify = nullptr;
    g_state.cnmp = 2;
    g_state.pin = card_state();
    g_state.pin_tries = 3;
    g_state.card_queue = nullptr;
}

// The timeline is the world's, not the modem's: it goes on across reboots.
// Simulated time restarts at each boot, so the ticks of the boots before
// this one (run_ms_before_boot()) place this boot on the timeline.  Lines already past are applied to the fresh
// state without a word; the rest are scheduled.

// The ticks of the run before this boot.
std::uint64_t ticks_before_boot() { return run_ms_before_boot() / (tick_ms() ? tick_ms() : 1); }

void start_timeline(bool quiet_past) {
    if (g_state.scripted) g_state.net.start_scripted();
    const std::uint64_t before = ticks_before_boot();
    const std::uint64_t now = before + now_ticks();
    for (const Event &e : g_state.script) {
        const std::uint64_t at = ticks_for_ms(e.at_ms);
        if (at > now) {
            at_tick(at - before, [e] { apply_event(e); });
        } else if (e.kind == Event::PowerCut) {
            // Past, or the one that just happened: once only.
        } else if (is_far_end(e)) {
            // A far end acts once; at the start, after every unit has begun.
            if (!quiet_past) at_tick(0, [e] { apply_event(e); });
        } else if (e.kind == Event::SimRemoved || e.kind == Event::SimInserted) {
            sim_event(e, quiet_past);
        } else if (quiet_past) {
            DropReason why{};
            g_state.net.apply(e, why);
        } else {
            apply_event(e);
        }
    }
}

std::atomic<bool> g_running{false};  // between begin and end of a session

void begin() {
    g_running.store(true);
    // A restart of the program keeps the modem's stored SIM settings.
    unsigned slot = 0, detect = 0, level = 0;
    if (const std::string *k = kept("simcard"))
        if (std::sscanf(k->c_str(), "%u %u %u", &slot, &detect, &level) == 3 && slot <= 1 && detect <= 1 &&
            level <= 1) {
            g_state.slot = static_cast<UINT8>(slot);
            g_state.detect = detect == 1;
            g_state.detect_level = static_cast<UINT8>(level);
        }
    keep_across_restart("simcard", [] {
        return std::to_string(g_state.slot) + " " + std::to_string(g_state.detect ? 1 : 0) + " " +
               std::to_string(g_state.detect_level);
    });
    restart_state();
    // A restart of the program: the timeline goes on from the run's start.
    start_timeline(continuing_run());
}

// The module restarts with its modem: registration as the timeline has it,
// packet data down, the notification queue forgotten.
void on_reset() {
    restart_state();
    start_timeline(true);
}

void install() {
    SIM_SET(kAPI_NetworkInit, network_init);
    SIM_SET(kAPI_NetworkGetCsq, get_csq);
    SIM_SET(kAPI_NetworkGetCreg, get_creg);
    SIM_SET(kAPI_NetworkGetCpsi, get_cpsi);
    SIM_SET(kAPI_NetworkGetCgreg, get_cgreg);
    SIM_SET(kAPI_NetworkGetCnmp, get_cnmp);
    SIM_SET(kAPI_NetworkSetCnmp, set_cnmp);
    SIM_SET(kAPI_NetworkGetCops, get_cops);
    SIM_SET(kAPI_NetworkGetCgdcont, get_cgdcont);
    SIM_SET(kAPI_NetworkSetCgdcont, set_cgdcont);
    SIM_SET(kAPI_NetworkGetCgact, get_cgact);
    SIM_SET(kAPI_NetworkSetCgact, set_cgact);
    SIM_SET(kAPI_NetworkGetCgatt, get_cgatt);
    SIM_SET(kAPI_NetworkSetCgatt, set_cgatt);
    SIM_SET(kAPI_NetworkSetCfun, set_cfun);
    SIM_SET(kAPI_NetworkGetCfun, get_cfun);
    SIM_SET(kAPI_NetworkGetCgpaddr, get_cgpaddr);
    SIM_SET(kAPI_TcpipPdpActive, pdp_active);
    SIM_SET(kAPI_TcpipPdpDeactive, pdp_deactive);
    SIM_SET(kAPI_TcpipPdpDeactiveNotify, pdp_deactive_notify);
    SIM_SET(kAPI_TcpipGetSocketPdpAddr, get_socket_pdp_addr);
    SIM_SET(kAPI_SimPinGet, pin_get);
    SIM_SET(kAPI_SysGetIccid, get_iccid);
    SIM_SET(kAPI_SimPinSet, pin_set);
    SIM_SET(kAPI_SimcardSwitchMsg, sim_switch);
    SIM_SET(kAPI_SimcardHotSwapMsg, sim_hot_swap);
    SIM_SET(kAPI_SysGetimsi, get_imsi);
    SIM_SET(kAPI_SysGetHplmn, get_hplmn);
    SIM_SET(kAPI_SysGetVersion, get_version);
    SIM_SET(kAPI_SysGetRFVersion, get_rf_version);
    SIM_SET(kAPI_SysGetCusVersion, get_cus_version);
    SIM_SET(kAPI_SysGetImei, get_imei);
    SIM_SET(kAPI_SysGetBuildTime, get_build_time);
}

void end() { g_running.store(false); }

// A line added to the timeline at `ms` of the run: before the session with
// the script's lines, during it (platform context) scheduled at once.
void add_event(Event e) {
    const std::uint64_t ms = e.at_ms;
    if (!g_running.load()) {
        auto it = g_state.script.begin();
        while (it != g_state.script.end() && it->at_ms <= ms) ++it;
        g_state.script.insert(it, e);
        return;
    }
    const std::uint64_t before = ticks_before_boot();
    const std::uint64_t at = ticks_for_ms(ms);
    at_tick(at > before ? at - before : 0, [e] { apply_event(e); });
}

void add_power_cut(std::uint64_t ms) {
    Event e;
    e.at_ms = ms;
    e.kind = Event::PowerCut;
    add_event(e);
}

}  // namespace

int creg_now() { return creg(); }
int cgreg_now() { return cgreg(); }

}  // namespace cell

namespace net {
bool data_path_up() { return cell::sim_ready() && cell::g_state.net.active(); }
bool registered() {
    const int s = cell::creg();
    return s == cell::kHome || s == cell::kRoaming;
}
bool sim_ready() { return cell::sim_ready(); }
bool serving_cell(std::uint32_t &lac, std::uint32_t &ci) {
    if (!registered()) return false;
    lac = cell::g_state.net.lac();
    ci = cell::g_state.net.ci();
    return true;
}
const std::string &modem_setting(const std::string &key) { return cell::g_state.settings.get(key); }
}  // namespace net

extern const Unit unit_cellular;
const Unit unit_cellular = {
    .name = "cellular",
    .options = cell::kOptions,
    .option_count = sizeof cell::kOptions / sizeof cell::kOptions[0],
    .defaults = cell::defaults,
    .install = cell::install,
    .begin = cell::begin,
    .end = cell::end,
    .on_reset = cell::on_reset,
};

}  // namespace kavron::sim

extern "C" int kavron_sim_power_cut(void) {
    using namespace kavron::sim;
    if (!cell::g_running.load()) return -1;
    if (in_platform_context() || in_task())
        power_cut();
    else
        post([] { power_cut(); });
    return 0;
}

extern "C" int kavron_sim_power_cut_at(unsigned long ms) {
    using namespace kavron::sim;
    if (cell::g_running.load() && !in_platform_context())
        post([ms] { cell::add_power_cut(ms); });
    else
        cell::add_power_cut(ms);
    return 0;
}

extern "C" int kavron_sim_network_event_at(unsigned long ms, const char *event) {
    using namespace kavron::sim;
    cell::Event e;
    std::string why;
    if (event == nullptr || !cell::parse_event(event, e, why)) return -1;
    e.at_ms = ms;
    if (e.kind == cell::Event::PowerCut) return kavron_sim_power_cut_at(ms);
    if (cell::g_running.load() && !in_platform_context())
        post([e] { cell::add_event(e); });
    else
        cell::add_event(e);
    return 0;
}
