// The modem's command side: the report queues of kAPI_UrcRefRegister, AT
// commands (kAPI_AtSend) answered from the services of the network, SIM and
// version groups, the unsolicited registration reports, and cell location
// (kAPI_LocGet) from the serving cell.
//
// Module side: the application's records come from api.h.  Every service
// runs with the processor held, so the state needs no lock.
#include "api.h"
#include "cellular_model.h"
#include "cellular_state.h"
#include "frame.h"
#include "net_units.h"
#include "reports.h"
#include "user_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kavron::sim {
namespace reports {
namespace {

// A registered queue and the report kinds it takes; a queue appears at most once in g_listeners,
// because urc_register updates an existing entry instead of adding a second one.
struct Listener {
    kMsgQRef queue = nullptr;
    // For example, kinds 0x5 has bits 0 and 2 set, so the queue takes kinds 1 and 3 and nothing
    // else.
    UINT32 kinds = 0;  // bit (kind - 1) set: takes that kind; 0: all
};

// urc_register refuses a ninth distinct queue with -1, but registering a queue that is already
// held again does not count against the limit.
constexpr std::size_t kMaxListeners = 8;
std::vector<Listener> g_listeners;
// Counts report copies that post could not allocate or that a queue refused; forget sets it back
// to zero and end prints it.
unsigned g_dropped = 0;

// With kinds 0x4 and kind 3, shifting right by 2 leaves bit 0 set, so the listener matches; with
// kinds 0 every kind matches.
bool takes(const Listener &l, unsigned kind) { return l.kinds == 0 || (l.kinds >> (kind - 1) & 1u) != 0; }

}  // namespace

// A live queue answers a message of null with "invalid pointer", anything
// else with "invalid reference".
bool is_queue(void *queue) { return queue != nullptr && queue_send(queue, nullptr) == KV_INVALID_POINTER; }

// True when at least one listener would take this kind; at_send checks it before running a
// command, so that no command runs with nobody to receive its answer.
bool listening(unsigned kind) {
    return std::any_of(g_listeners.begin(), g_listeners.end(), [kind](const Listener &l) { return takes(l, kind); });
}

// Each matching listener gets its own heap copy of the text, NUL included; arg1 holds the length
// without the NUL and arg3 the copy. Once a send succeeds the receiver holds the block, and a
// refused send frees it here. Returns how many queues accepted, which is 0 when none matches.
int post(unsigned kind, int arg2, const std::string &text) {
    int taken = 0;
    for (const Listener &l : g_listeners) {
        if (!takes(l, kind)) continue;
        char *block = static_cast<char *>(heap_alloc(text.size() + 1));
        if (block == nullptr) {
            ++g_dropped;
            continue;
        }
        std::memcpy(block, text.c_str(), text.size() + 1);
        KAV_MSG_T m{};
        m.msg_id = kind;
        m.arg1 = static_cast<int>(text.size());
        m.arg2 = arg2;
        m.arg3 = block;
        if (queue_send(l.queue, &m) != KV_SUCCESS) {
            heap_free(block);
            ++g_dropped;
            continue;
        }
        ++taken;
    }
    return taken;
}

namespace {

// Returns -1 for something that is_queue rejects, or when eight other queues are already
// registered. Registering the same queue again replaces its kinds, for example narrowing from 0
// (all kinds) to a single kind.
int urc_register(kMsgQRef queue, UINT32 kinds) {
    if (!is_queue(queue)) return -1;
    for (Listener &l : g_listeners) {
        if (l.queue == queue) {
            l.kinds = kinds;
            return 0;
        }
    }
    if (g_listeners.size() >= kMaxListeners) return -1;
    g_listeners.push_back({queue, kinds});
    return 0;
}

// Removes the one entry of this queue, or returns -1 if it was never registered; reports already
// posted stay in the queue.
int urc_release(kMsgQRef queue) {
    const auto it =
        std::find_if(g_listeners.begin(), g_listeners.end(), [queue](const Listener &l) { return l.queue == queue; });
    if (it == g_listeners.end()) return -1;
    g_listeners.erase(it);
    return 0;
}

}  // namespace
}  // namespace reports

namespace at {
namespace {

// The services the answers come from, as the slots hold them now.
#define SERVICE(name) reinterpret_cast<decltype(::name)>(get_entry(#name))

// +CME ERROR codes of 3GPP TS 27.007 that the answers use.
constexpr int kCmeNotSupported = 4;
constexpr int kCmeSimNotInserted = 10;
constexpr int kCmeSimPin = 11;
constexpr int kCmeSimPuk = 12;
constexpr int kCmeUnknown = 100;
constexpr int kCmeBadParameters = 50;
constexpr int kCmeNoNetwork = 30;

// The longest command line the modem takes (without its end of line).
constexpr UINT32 kMaxCommand = 512;

// +CREG=<n>, +CGREG=<n>, +CEREG=<n>: 0 no reports, 1 <stat>, 2 with the cell.
int g_creg_n = 0, g_cgreg_n = 0, g_cereg_n = 0;

// Collects information lines, each ended by CR LF, and ok() appends the final result code; it can
// also be built from text that already ends in CR LF, as in Answer{"...\r\n"}.ok().
struct Answer {
    std::string lines;
    void line(const std::string &l) { lines += l + "\r\n"; }
    std::string ok() { return lines + "OK\r\n"; }
};

// Code 50 gives "+CME ERROR: 50\r\n"; no OK follows, so this line is the whole answer.
std::string cme(int code) { return "+CME ERROR: " + std::to_string(code) + "\r\n"; }

std::string upper(std::string s) {
    // The cast to unsigned char keeps bytes above 127 in the range that toupper accepts.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "1,\"IP\",\"apn\"" -> its parameters, quotes removed.  false for a quote
// left open.
bool split_parameters(const std::string &text, std::vector<std::string> &out) {
    // Starts with one empty parameter, so "" gives one empty parameter and "1,," gives "1", "" and
    // "". A comma inside quotes stays in its parameter: "1,\"a,b\"" gives "1" and "a,b".
    out.assign(1, "");
    bool quoted_text = false;
    for (char c : text) {
        if (c == '"')
            quoted_text = !quoted_text;
        else if (c == ',' && !quoted_text)
            out.emplace_back();
        else
            out.back() += c;
    }
    return !quoted_text;
}

// Passes 0 and max to parse_whole as the range; out is written only on success, so a failed parse
// leaves it unchanged.
bool number(const std::string &s, int max, int &out) {
    std::uint64_t n = 0;
    std::string why;
    if (!parse_whole(s, 0, static_cast<std::uint64_t>(max), n, why)) return false;
    out = static_cast<int>(n);
    return true;
}

std::string hex(std::uint32_t v, int digits) {
    char text[16];
    // Pads with zeros in upper case: lac 0x1A2 with 4 digits gives "01A2". A value wider than
    // `digits` prints in full, and the buffer has room for 8 hex digits.
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(v));
    return text;
}

// "+CREG: [<n>,]<stat>[,<lac>,<ci>,7]" with the cell while registered.
std::string reg_line(const char *name, int n, int stat, bool read) {
    // The read form puts <n> before <stat>, while unsolicited reports leave it out: a read with n
    // 1 and stat 5 gives "+CREG: 1,5".
    std::string l = std::string(name) + ": " + (read ? std::to_string(n) + "," : "") + std::to_string(stat);
    // The cell is added only in mode 2 and only while registered at home or roaming; the trailing
    // 7 is fixed.
    if (n == 2 && (stat == cell::kHome || stat == cell::kRoaming)) {
        std::uint32_t lac = 0, ci = 0;
        net::serving_cell(lac, ci);
        l += ",\"" + hex(lac, 4) + "\",\"" + hex(ci, 8) + "\",7";
    }
    return l;
}

// The SIM's state as +CME ERROR wants it: 0 ready.
int sim_error() {
    // Starts at 3, so a state the service does not set maps to SIM not inserted, like every value
    // above 2.
    UINT8 state = 3;
    SERVICE(kAPI_SimPinGet)(&state);
    switch (state) {
        case 0: return 0;
        case 1: return kCmeSimPin;
        case 2: return kCmeSimPuk;
        default: return kCmeSimNotInserted;
    }
}

// 0 gives the manufacturer, 1 the model, 2 Revision and any other value cgmr; a null field becomes
// the empty string. ATI prints field 2 and AT+CGMR asks for 3.
std::string version_field(int which) {
    KavronVersion v{};
    SERVICE(kAPI_SysGetVersion)(&v);
    const char *f = which == 0   ? v.manufacture_namestr
                    : which == 1 ? v.Module_modelstr
                    : which == 2 ? v.Revision
                                 : v.cgmr;
    return f != nullptr ? f : "";
}

// "?" gives the read form with n, "=?" lists 0 to 2, and "=<n>" with n from 0 to 2 stores it
// through the caller's reference. "=2" sets n to 2 and answers OK, while "=3", a bare command or
// any other suffix gives +CME ERROR: 50.
std::string registration(const std::string &name, const std::string &rest, int &n, int stat) {
    if (rest == "?") return Answer{reg_line(name.c_str(), n, stat, true) + "\r\n"}.ok();
    if (rest == "=?") return Answer{name + ": (0-2)\r\n"}.ok();
    int v = 0;
    if (rest.size() > 1 && rest[0] == '=' && number(rest.substr(1), 2, v)) {
        n = v;
        return "OK\r\n";
    }
    return cme(kCmeBadParameters);
}

// One command line, without "AT" before it or the end of line after it
// (upper case outside quotes is not required: the name is compared in upper
// case, parameters as given).  The whole answer, result code last.
std::string answer(const std::string &line) {
    // A bare "AT" leaves an empty line and answers OK.
    if (line.empty()) return "OK\r\n";
    if (upper(line) == "I") {
        Answer a;
        a.line("Manufacturer: " + version_field(0));
        a.line("Model: " + version_field(1));
        a.line("Revision: " + version_field(2));
        char imei[16] = {};
        SERVICE(kAPI_SysGetImei)(imei);
        a.line(std::string("IMEI: ") + imei);
        return a.ok();
    }
    // Apart from ATI, only extended commands starting with '+' are known.
    if (line[0] != '+') return "ERROR\r\n";
    std::size_t name_end = 1;
    while (name_end < line.size() && std::isalpha(static_cast<unsigned char>(line[name_end]))) ++name_end;
    const std::string name = upper(line.substr(0, name_end));
    const std::string rest = line.substr(name_end);
    Answer a;

    // Without a suffix the value is printed; "=?" answers a plain OK; any other suffix gives
    // ERROR.
    if (name == "+CGMI" || name == "+CGMM" || name == "+CGMR") {
        if (!rest.empty()) return rest == "=?" ? "OK\r\n" : "ERROR\r\n";
        a.line(version_field(name == "+CGMI" ? 0 : name == "+CGMM" ? 1 : 3));
        return a.ok();
    }
    if (name == "+CGSN") {
        if (!rest.empty()) return rest == "=?" ? "OK\r\n" : "ERROR\r\n";
        char imei[16] = {};
        if (SERVICE(kAPI_SysGetImei)(imei) != 0) return cme(kCmeUnknown);
        a.line(imei);
        return a.ok();
    }
    if (name == "+CIMI") {
        if (!rest.empty()) return rest == "=?" ? "OK\r\n" : "ERROR\r\n";
        char imsi[16] = {};
        // The SIM state is checked first, so a PIN-locked SIM answers +CME ERROR: 11 without
        // asking for the IMSI.
        if (const int e = sim_error()) return cme(e);
        if (SERVICE(kAPI_SysGetimsi)(imsi) != KV_SIM_RETURN_SUCCESS) return cme(kCmeUnknown);
        a.line(imsi);
        return a.ok();
    }
    if (name == "+CCID") {
        // +CCID also accepts "?" and runs the same action as the bare command.
        if (!rest.empty() && rest != "?") return rest == "=?" ? "OK\r\n" : "ERROR\r\n";
        char iccid[21] = {};
        if (SERVICE(kAPI_SysGetIccid)(iccid) != KV_SIM_RETURN_SUCCESS) return cme(kCmeSimNotInserted);
        a.line(std::string("+CCID: ") + iccid);
        return a.ok();
    }
    if (name == "+CSQ") {
        if (rest == "=?") return Answer{"+CSQ: (0-31,99),(99)\r\n"}.ok();
        if (!rest.empty()) return "ERROR\r\n";
        UINT8 csq = 99;
        SERVICE(kAPI_NetworkGetCsq)(&csq);
        a.line("+CSQ: " + std::to_string(csq) + ",99");
        return a.ok();
    }
    // +CREG reads kAPI_NetworkGetCreg, while +CGREG and +CEREG both read kAPI_NetworkGetCgreg;
    // each command keeps its own reporting mode.
    if (name == "+CREG" || name == "+CGREG" || name == "+CEREG") {
        int stat = 0;
        if (name == "+CREG")
            SERVICE(kAPI_NetworkGetCreg)(&stat);
        else
            SERVICE(kAPI_NetworkGetCgreg)(&stat);
        // A reference, so that registration stores a new mode in the global of this command.
        int &n = name == "+CREG" ? g_creg_n : name == "+CGREG" ? g_cgreg_n : g_cereg_n;
        return registration(name, rest, n, stat);
    }
    if (name == "+COPS") {
        // Only the read and test forms are answered; any set form gives +CME ERROR: 4.
        if (rest != "?") return rest == "=?" ? Answer{"+COPS: ,,(0-4),(0-2)\r\n"}.ok() : cme(kCmeNotSupported);
        char op[25] = {};
        SERVICE(kAPI_NetworkGetCops)(op);
        // An empty operator name gives "+COPS: 0" with no operator fields.
        a.line(op[0] != '\0' ? std::string("+COPS: 0,0,\"") + op + "\",7" : "+COPS: 0");
        return a.ok();
    }
    if (name == "+CGDCONT") {
        if (rest == "?") {
            KVApnParm p{};
            SERVICE(kAPI_NetworkGetCgdcont)(&p);
            if (p.ApnStr[0] != '\0') {
                // iptype 1 prints IP, 2 prints IPV6 and any other value prints IPV4V6.
                const char *type = p.iptype == 1 ? "IP" : p.iptype == 2 ? "IPV6" : "IPV4V6";
                a.line("+CGDCONT: " + std::to_string(p.cid) + ",\"" + type + "\",\"" + p.ApnStr + "\"");
            }
            return a.ok();
        }
        if (rest == "=?")
            return Answer{
                "+CGDCONT: (1-15),\"IP\",,\r\n+CGDCONT: (1-15),\"IPV6\",,\r\n+CGDCONT: (1-15),\"IPV4V6\",,\r\n"}
                .ok();
        std::vector<std::string> p;
        int cid = 0;
        // Needs exactly three parameters with cid from 0 to 15; type and APN pass unchecked to the
        // service, which decides whether they are valid.
        if (rest.empty() || rest[0] != '=' || !split_parameters(rest.substr(1), p) || p.size() != 3 ||
            !number(p[0], 15, cid))
            return cme(kCmeBadParameters);
        // Copied into local strings because the service takes non-const char pointers.
        std::string type = p[1], apn = p[2];
        if (SERVICE(kAPI_NetworkSetCgdcont)(cid, &type[0], &apn[0]) != 0) return cme(kCmeBadParameters);
        return "OK\r\n";
    }
    if (name == "+CGACT") {
        if (rest == "?") {
            KVAPNact p{};
            SERVICE(kAPI_NetworkGetCgact)(&p);
            // Only a defined context is listed; otherwise the answer is OK alone.
            if (p.isdefine) a.line("+CGACT: " + std::to_string(p.cid) + "," + std::to_string(p.isActived ? 1 : 0));
            return a.ok();
        }
        if (rest == "=?") return Answer{"+CGACT: (0,1)\r\n"}.ok();
        std::vector<std::string> p;
        int state = 0, cid = 0;
        // Needs exactly two parameters: a state of 0 or 1, then a cid from 0 to 15.
        if (rest.empty() || rest[0] != '=' || !split_parameters(rest.substr(1), p) || p.size() != 2 ||
            !number(p[0], 1, state) || !number(p[1], 15, cid))
            return cme(kCmeBadParameters);
        // A failed activation answers no network service (30); a failed deactivation answers bad
        // parameters.
        if (SERVICE(kAPI_NetworkSetCgact)(state, cid) != 0) return cme(state == 1 ? kCmeNoNetwork : kCmeBadParameters);
        return "OK\r\n";
    }
    if (name == "+CFUN") {
        if (rest == "?") {
            UINT8 fun = 0;
            SERVICE(kAPI_NetworkGetCfun)(&fun);
            a.line("+CFUN: " + std::to_string(fun));
            return a.ok();
        }
        if (rest == "=?") return Answer{"+CFUN: (0,1,4),(0)\r\n"}.ok();
        std::vector<std::string> p;
        int fun = 0, reset = 0;
        // Takes one or two parameters: fun from 0 to 4, and a reset value that can only be 0.
        // "=1,0" passes and "=1,1" fails; fun 2 and 3 pass here and kAPI_NetworkSetCfun decides on
        // them.
        if (rest.empty() || rest[0] != '=' || !split_parameters(rest.substr(1), p) || p.size() > 2 ||
            !number(p[0], 4, fun) || (p.size() == 2 && (!number(p[1], 0, reset))))
            return cme(kCmeBadParameters);
        if (SERVICE(kAPI_NetworkSetCfun)(fun) != 0) return cme(kCmeBadParameters);
        return "OK\r\n";
    }
    return "ERROR\r\n";
}

// kAPI_AtSend(command, length): one command line ("AT+CSQ", the end of line
// optional); the answer goes to the listeners as an AT answer report.
// FALSE: no command, a length that does not fit, no listener for answers.
BOOL at_send(void *command, UINT32 length) {
    // The length may exceed kMaxCommand by two, leaving room for a trailing CR LF.
    if (command == nullptr || length == 0 || length > kMaxCommand + 2) return 0;
    std::string line(static_cast<const char *>(command), length);
    // Everything from the first NUL on is dropped, so a C string whose terminator is counted in
    // length still works.
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // After trimming, the line must hold 1 to 512 characters; with no listener for AT answers the
    // call returns FALSE and no command runs.
    if (line.empty() || line.size() > kMaxCommand || !reports::listening(reports::kAtAnswer)) return 0;
    std::string text;
    // The "AT" prefix is compared in upper case; a line without it still posts an ERROR answer.
    if (line.size() < 2 || upper(line.substr(0, 2)) != "AT")
        text = "ERROR\r\n";
    else
        text = answer(line.substr(2));
    // TRUE when at least one queue accepted the answer.
    return reports::post(reports::kAtAnswer, 0, text) > 0 ? 1 : 0;
}

}  // namespace
}  // namespace at

// The cellular unit, after a timeline event: unsolicited reports for the
// registrations that changed, as +CREG=<n> and the others asked.
void cell::registration_changed(int creg_before, int cgreg_before) {
    // Compares with the values from before the event, and reports only a value that changed for a
    // command whose mode is above 0.
    const int creg = creg_now(), cgreg = cgreg_now();
    if (creg != creg_before && at::g_creg_n > 0)
        reports::post(reports::kNetwork, 0, at::reg_line("+CREG", at::g_creg_n, creg, false) + "\r\n");
    if (cgreg != cgreg_before && at::g_cgreg_n > 0)
        reports::post(reports::kNetwork, 0, at::reg_line("+CGREG", at::g_cgreg_n, cgreg, false) + "\r\n");
    // +CEREG reports follow changes of the same value as +CGREG.
    if (cgreg != cgreg_before && at::g_cereg_n > 0)
        reports::post(reports::kNetwork, 0, at::reg_line("+CEREG", at::g_cereg_n, cgreg, false) + "\r\n");
}

namespace lbs {
namespace {

// The message of a location answer on the queue that kAPI_LocGet names.
constexpr UINT32 kMsgLocation = 1;

// A longer timeout is refused; 0 stands for 60 seconds.
constexpr int kMaxTimeoutS = 3600;

// arg1 holds the result and arg2 the request number. On success the location text is copied into
// the heap; if that allocation fails, the result becomes KV_LBS_FAIL and arg3 stays null.
void answer(kMsgQRef queue, int request, KV_lbs_err_e result, const std::string &where) {
    KAV_MSG_T m{};
    m.msg_id = kMsgLocation;
    m.arg1 = result;
    m.arg2 = request;
    char *block = nullptr;
    if (result == KV_LBS_SUCCESS) {
        block = static_cast<char *>(heap_alloc(where.size() + 1));
        if (block == nullptr)
            m.arg1 = KV_LBS_FAIL;
        else
            std::memcpy(block, where.c_str(), where.size() + 1);
    }
    m.arg3 = block;
    // The sender keeps the block when the send is refused, so it is freed here.
    if (queue_send(queue, &m) != KV_SUCCESS) {
        if (block) heap_free(block);
        say("lbs: the location queue refused the answer");
    }
}

// kAPI_LocGet(request, queue, timeout_s): the location of the serving cell
// after loc-delay-ms, posted to `queue`; `request` comes back in arg2.
KV_LBS_RETURNCODE loc_get(int request, kMsgQRef queue, int timeout_s) {
    if (!reports::is_queue(queue) || timeout_s < 0 || timeout_s > kMaxTimeoutS) return KV_LBS_INVALID_PARAMETER;
    UINT8 sim = 3;
    SERVICE(kAPI_SimPinGet)(&sim);
    if (sim != 0) return KV_LBS_SIMCARD_NOT_READY;
    if (!net::data_path_up()) return KV_LBS_RESULT_NETWORK_ERROR;
    // An unset loc-delay-ms gives no delay, and text that atoi cannot read also gives 0.
    const std::uint64_t delay_ms = static_cast<std::uint64_t>(
        net::modem_setting("loc-delay-ms").empty() ? 0 : std::atoi(net::modem_setting("loc-delay-ms").c_str()));
    const std::uint64_t limit_ms = static_cast<std::uint64_t>(timeout_s == 0 ? 60 : timeout_s) * 1000;
    // A tick length of 0 is treated as 1 ms so that the division below never divides by zero.
    const std::uint32_t t = tick_ms() ? tick_ms() : 1;
    // The callback runs after the shorter of the delay and the limit, rounded up to whole ticks:
    // 250 ms with 100 ms ticks gives 3 ticks. A delay longer than the limit ends in GET_LOC_FAIL
    // once the limit is reached.
    const std::uint64_t wait_ms = std::min(delay_ms, limit_ms);
    at_tick(now_ticks() + (wait_ms + t - 1) / t, [queue, request, delay_ms, limit_ms] {
        if (delay_ms > limit_ms) return answer(queue, request, KV_LBS_GET_LOC_FAIL, "");
        // The data path is checked again when the answer is due, because it can go down during the
        // wait.
        if (!net::data_path_up()) return answer(queue, request, KV_LBS_RESULT_NETWORK_ERROR, "");
        std::uint32_t lac = 0, ci = 0;
        net::serving_cell(lac, ci);
        // The location is the modem setting stored under the serving cell's key; a cell with no
        // entry fails.
        const std::string &where = net::modem_setting(cell::cell_key(lac, ci));
        if (where.empty()) return answer(queue, request, KV_LBS_GET_LOC_FAIL, "");
        answer(queue, request, KV_LBS_SUCCESS, where);
    });
    // SUCCESS only means the request was accepted; the result arrives later on the queue.
    return KV_LBS_SUCCESS;
}

}  // namespace
}  // namespace lbs

namespace {

// Serves as both defaults and on_reset: it drops every listener, zeroes the dropped count and sets
// the three reporting modes back to 0.
void forget() {
    reports::g_listeners.clear();
    reports::g_dropped = 0;
    at::g_creg_n = at::g_cgreg_n = at::g_cereg_n = 0;
}

// Puts the four services of this unit into their slots.
void install() {
    SIM_SET(kAPI_UrcRefRegister, reports::urc_register);
    SIM_SET(kAPI_UrcRefRelease, reports::urc_release);
    SIM_SET(kAPI_AtSend, at::at_send);
    SIM_SET(kAPI_LocGet, lbs::loc_get);
}

// Reports the dropped count only when at least one report was lost.
void end() {
    if (reports::g_dropped > 0)
        say("reports: %u reports dropped (a full or deleted queue, or no heap left)", reports::g_dropped);
}

}  // namespace

extern const Unit unit_modem_at;
// The unit table links forget, install and end into the simulator's life cycle.
const Unit unit_modem_at = {
    .name = "modem_at",
    .defaults = forget,
    .install = install,
    .end = end,
    .on_reset = forget,
};

}  // namespace kavron::sim
