// The simulated modem's cellular side, without the kernel: the network
// timeline (--network-script), the modem settings (SIM, identity, versions,
// operator, packet-data context) and the registration state that the network
// services report.  Plain C++: no kit header, no host header.
//
// Registration values follow 3GPP TS 27.007: +CREG/+CGREG <stat> 0 not
// registered and not searching, 1 registered (home), 2 searching, 3 denied,
// 4 unknown, 5 registered (roaming); +CSQ <rssi> 0..31, 99 not known.
#ifndef KAVRON_SIM_CELLULAR_MODEL_H
#define KAVRON_SIM_CELLULAR_MODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavron::sim::cell {

enum RegStat : int {
    kNotSearching = 0,
    kHome = 1,
    kSearching = 2,
    kDenied = 3,
    kUnknown = 4,
    kRoaming = 5,
};

constexpr int kCsqUnknown = 99;

// One line of the network timeline.
struct Event {
    enum Kind {
        Registered,
        Roaming,
        Searching,
        Denied,
        CoverageLost,
        CoverageBack,
        Signal,
        PowerCut,
        Cell,         // the serving cell changes
        SimRemoved,   // the SIM card is taken out of the active slot
        SimInserted,  // and put back
        SmsFrom,
        SmsReport,
        CallFrom,
        CallEnded,  // what the far ends do (messages.cpp)
    };
    std::uint64_t at_ms = 0;
    Kind kind = Registered;
    int csq = -1;                   // -1: unchanged
    int line = 0;                   // in the script, for messages
    std::uint32_t lac = 0, ci = 0;  // Cell
    std::string number;             // SmsFrom, CallFrom: the far end
    std::string text;               // SmsFrom: UTF-8
    int report_ref = -1;            // SmsReport: TP-MR, -1 the last message that asked for a report
    int report_status = 0;          // SmsReport: TP-ST (0x00 delivered, 0x20 pending, 0x46 failed)
};

// Whether the line is the network's own (registration, signal, cell, power)
// rather than a far end's (messages, calls).
inline bool is_far_end(const Event &e) { return e.kind >= Event::SmsFrom; }

// Parses a timeline, one event a line:
//   at <time> registered [csq N] | roaming [csq N] | searching | denied
//   at <time> coverage lost | coverage back | csq N
//   at <time> power cut     (the module's supply; the network is unchanged)
//   at <time> cell lac N ci N                  (N decimal or 0x hex: 16 and 28 bits)
//   at <time> sms from NUMBER "TEXT"           (TEXT with \\ \" \n \r \t \xNN \uXXXX)
//   at <time> sms-report [ref N] delivered|pending|failed
//   at <time> call from NUMBER | call ended
// NUMBER: an optional '+' and 1 to 20 digits.
// <time> is a decimal number with a unit: ms, s, min or h ("30s", "2.5s",
// "1500ms"), as in every timeline (timeline.h).
// Comments and blank lines as in every file an option names (user_input.h).  Events come back sorted by
// time, lines of the same time in their order.  false: `error` says which
// line and why.
bool parse_script(const std::string &text, std::vector<Event> &out, std::string &error);
// One event without its "at <time>" ("sms from +4917 \"hi\""): what the
// simulator's C interface adds to the timeline.  false: `error` says why.
bool parse_event(const std::string &words, Event &out, std::string &error);

// The modem's settings: key -> text.  Keys and defaults are in kSettingKeys
// (cellular_model.cpp); the README lists them.
class Settings {
public:
    Settings();
    void reset();
    // "key = value" or "key=value"; false with `error` for an unknown key or a
    // value that is not valid for it.
    bool set(const std::string &key, const std::string &value, std::string &error);
    bool set_assignment(const std::string &key_equals_value, std::string &error);
    // A settings file: one assignment a line; comments, blank lines and white
    // space as in every file an option names (user_input.h), so a value in a
    // file cannot hold '#'.  "pdp-address" is kept in its one written form
    // ("010.064.000.002" becomes "10.64.0.2").
    bool load(const std::string &text, std::string &error);
    const std::string &get(const std::string &key) const;
    int get_int(const std::string &key) const;

private:
    std::map<std::string, std::string> values_;
};

// The settings key of a cell's location, "cell-<LAC>-<CI>" in upper-case
// hexadecimal of 4 and 8 digits; its value "LAT,LON,ACCURACY" (set() keeps
// it in one written form).  Empty (get) for a cell no setting places.
std::string cell_key(std::uint32_t lac, std::uint32_t ci);

// Why the packet-data context went down (arg2 of the notification).
enum DropReason : int {
    kDropCoverageLost = 1,
    kDropDenied = 2,
    kDropDetached = 3,  // CGATT=0, CFUN other than 1, CGACT=0 or the context undefined
};

// The registration and packet-data state.
class Network {
public:
    explicit Network(const Settings &s) { reset(s); }
    void reset(const Settings &s);
    // A network timeline starts searching with no signal until its first line.
    void start_scripted() {
        stat_ = kSearching;
        csq_ = kCsqUnknown;
    }
    // The settings' signal: what registering without "csq N" brings.
    int default_csq() const { return default_csq_; }

    // A timeline event.  Returns true when it took the packet-data context
    // down (the caller then notifies the application), with the reason.
    bool apply(const Event &e, DropReason &why);

    int creg() const;  // <stat> of +CREG / +CGREG
    int cgreg() const;
    int csq() const;  // 0..31 or 99
    // The serving cell (settings "lac" and "ci", then "cell" lines): what the
    // network services and cell location report while registered.
    std::uint32_t lac() const { return lac_; }
    std::uint32_t ci() const { return ci_; }
    bool registered() const {
        const int s = creg();
        return s == kHome || s == kRoaming;
    }
    bool coverage() const { return coverage_; }
    bool can_carry_data() const { return attached(); }

    int cfun() const { return cfun_; }
    bool set_cfun(int fun, DropReason &why, bool &dropped);  // 0, 1 or 4
    bool attached() const { return attach_wanted_ && registered(); }
    bool set_cgatt(int state, bool &dropped);

    // The one packet-data context the simulator offers (cid 1 by default).
    int cid() const { return cid_; }
    bool defined() const { return !apn_.empty(); }
    const std::string &apn() const { return apn_; }
    int iptype() const { return iptype_; }  // 0 IPv4v6, 1 IPv4, 2 IPv6
    bool set_cgdcont(int cid, const std::string &pdp_type, const std::string &apn, bool &dropped);
    bool active() const { return active_; }
    // Bring the context up: false when the network cannot carry data.
    bool activate(int cid);
    bool deactivate(int cid);  // false: no such context
    // The context's address, as settings hold it (dotted decimal) and as its
    // four bytes in network order: the same address.
    const std::string &address() const { return address_; }
    const std::uint8_t *address_bytes() const { return address_bytes_; }

private:
    int stat_ = kHome;  // what the script said last
    int csq_ = 20;
    int default_csq_ = 20;
    bool coverage_ = true;
    int cfun_ = 1;
    bool attach_wanted_ = true;
    int cid_ = 1;
    int iptype_ = 1;
    std::string apn_;
    std::string address_;
    std::uint8_t address_bytes_[4] = {0, 0, 0, 0};
    bool active_ = false;
    std::uint32_t lac_ = 0, ci_ = 0;
};

}  // namespace kavron::sim::cell

#endif
