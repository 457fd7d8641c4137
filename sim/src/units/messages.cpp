// The messages unit: short messages (sms group) and voice calls (call group)
// between the application and the far ends of the network timeline.
//
// The modem side follows what users of 3GPP modems know: storage with
// indexes and <stat> as AT+CMGW/+CMGR/+CMGD/+CMSS (TS 27.005), new-message
// and status-report routing as AT+CNMI, messages as TS 23.040 TPDUs (sms_pdu.h),
// the call states of AT+CPAS and automatic answering as ATS0 (TS 27.007).
// What reaches the application's queue is in kPosted below; the README's
// "Messages and calls in the simulator" has the same tables.
//
// Module side: the application's types come from api.h.  Every service runs
// with the processor held (a task or platform context), so the state needs
// no lock.
#include "api.h"
#include "frame.h"
#include "kavron_sim.h"
#include "net_units.h"
#include "sms_pdu.h"
#include "user_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kavron::sim {
namespace msgs {
namespace {

// --- what is posted to the application's queue --------------------------------
//
// One table: msg_id, and what arg1, arg2 and arg3 of the 16-byte message hold.
// A block in arg3 is taken from the platform heap and belongs to the
// application, which releases it with kAPI_Free.
enum PostedId : UINT32 {
    kSmsSent = 0x5301,        // arg1 KV_SMSReturnCode, arg2 TP-MR of the message (one per part), arg3 null
    kSmsWritten = 0x5302,     // arg1 KV_SMSReturnCode, arg2 the index written, arg3 null
    kSmsRead = 0x5303,        // arg1 KV_SMS_SUCESS, arg2 the index, arg3 block: the message as text (README)
    kSmsDeleted = 0x5304,     // arg1 KV_SMSReturnCode, arg2 the index (0: all), arg3 null
    kSmsNew = 0x5305,         // arg1 the index it is stored at (-1: not stored, routed as CNMI mt=2),
                              // arg2 0 (the SIM's storage), arg3 null, or (mt=2) block: the message as read
    kSmsReport = 0x5306,      // arg1 TP-MR of the message, arg2 TP-ST (0x00 delivered, 0x20 pending, 0x46 failed)
    kCallIncoming = 0x4301,   // arg1 0, arg2 0, arg3 block: the caller's number, NUL-terminated
    kCallRing = 0x4302,       // arg1 the ring's count (1, 2, ...), every kRingMs
    kCallConnected = 0x4303,  // arg1 1 answered automatically (ATS0), 0 otherwise
    kCallBusy = 0x4304,       // the far end dialled is busy; the call is over
    kCallEnded = 0x4305,      // arg1 who ended it: 0 the application, 1 the far end, 2 the network (coverage)
};

constexpr std::uint64_t kRingMs = 3000;  // between two rings of an incoming call

// KVsmsFormatMode as AT+CMGF: 0 PDU, 1 text.
constexpr int kPdu = 0;
constexpr int kText = 1;

// <stat> of a stored message (TS 27.005 3.1).
enum Stat { kRecUnread = 0, kRecRead = 1, kStoUnsent = 2, kStoSent = 3 };
const char *const kStatText[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};

// +CPAS <pas>: what kAPI_CallStateMsg returns.
enum CallState : UINT8 { kReady = 0, kRinging = 3, kInProgress = 4 };

struct Stored {
    int stat = kRecUnread;
    sms::Bytes pdu;  // with the service-centre field
};

// Routing of new messages and reports: AT+CNMI=<mode>,<mt>,<bm>,<ds>,<bfr>,
// and the format of a message routed directly (mt=2).
struct Cnmi {
    int mode = 2, mt = 1, bm = 0, ds = 0, bfr = 0, format = kText;
};

struct State {
    std::vector<std::optional<Stored>> store;  // index i is store[i - 1]
    Cnmi cnmi;
    kMsgQRef sms_queue = nullptr;   // the last queue an SMS service was given
    kMsgQRef call_queue = nullptr;  // the last queue a call service was given
    UINT8 next_mr = 0;
    UINT8 next_concat_in = 1;
    UINT8 next_concat_out = 1;
    int last_report_mr = -1;
    std::set<int> report_wanted;
    std::vector<cell::Event> held;  // messages for the device while it cannot receive
    // the call
    int call = 0;  // 0 none, 1 dialling, 2 incoming (ringing), 3 active
    std::string call_number;
    int rings = 0;
    int auto_answer = 0;  // ATS0: rings before answering, 0 never
    std::uint64_t call_timer = 0;
    bool call_timer_set = false;
};

State g;
std::string g_sms_out_path;
std::FILE *g_sms_out = nullptr;
std::uint64_t g_sent_count = 0;

enum { kNoCall = 0, kDialling = 1, kIncoming = 2, kActive = 3 };

bool opt_sms_out(const char *value, std::string &error) {
    g_sms_out_path = value != nullptr ? value : "";
    if (g_sms_out_path.empty()) {
        error = "--sms-out: a file name is needed";
        return false;
    }
    return true;
}

const Option kOptions[] = {
    {"--sms-out", "FILE", "record every short message the application sends, one line each", opt_sms_out},
};

std::uint64_t ticks_for_ms(std::uint64_t ms) {
    const std::uint32_t t = tick_ms() ? tick_ms() : 1;
    return (ms + t - 1) / t;
}

std::uint64_t now_ms() { return now_ticks() * (tick_ms() ? tick_ms() : 1); }

// Posts one message; false when the queue refused it (gone, full).
bool post_to(kMsgQRef q, UINT32 id, int arg1, int arg2, void *arg3 = nullptr) {
    if (q == nullptr) return false;
    KAV_MSG_T m{};
    m.msg_id = id;
    m.arg1 = arg1;
    m.arg2 = arg2;
    m.arg3 = arg3;
    const int r = queue_send(q, &m);
    if (r == KV_SUCCESS) return true;
    say("messages: the application's queue refused message 0x%04X (status %d)", static_cast<unsigned>(id), r);
    return false;
}

// A NUL-terminated copy in the platform heap (null when full).
char *heap_text(const std::string &text) {
    auto *p = static_cast<char *>(heap_alloc(text.size() + 1));
    if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

bool post_block(kMsgQRef q, UINT32 id, int arg1, int arg2, const std::string &text) {
    char *block = heap_text(text);
    if (block == nullptr) {
        say("messages: the platform heap is full: message 0x%04X not posted", static_cast<unsigned>(id));
        return false;
    }
    if (post_to(q, id, arg1, arg2, block)) return true;
    heap_free(block);
    return false;
}

void remember_sms_queue(kMsgQRef q) {
    if (q != nullptr) g.sms_queue = q;
}

void remember_call_queue(kMsgQRef q) {
    if (q != nullptr) g.call_queue = q;
}

bool valid_number(const std::string &n) {
    const std::string d = !n.empty() && n[0] == '+' ? n.substr(1) : n;
    if (d.empty() || d.size() > 20) return false;
    for (char c : d) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The text an application handed over: `len` bytes, no NUL inside.
bool take_text(const UINT8 *data, UINT16 len, std::string &out) {
    if (data == nullptr || len == 0) return false;
    out.assign(reinterpret_cast<const char *>(data), len);
    return out.find('\0') == std::string::npos;
}

// A number the application passes (NUL-terminated, at most 21 bytes read).
bool take_number(const UINT8 *p, std::string &out) {
    if (p == nullptr) return false;
    out.clear();
    for (int i = 0; i < 22; ++i) {
        if (p[i] == 0) return valid_number(out);
        out += static_cast<char>(p[i]);
    }
    return false;
}

// TP-SCTS of now, from the platform clock (UTC, time zone 0).
void timestamp(std::uint8_t out[7]) {
    const std::time_t t = static_cast<std::time_t>(time_of_day_ms() / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int v[6] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>((v[i] % 10) << 4 | v[i] / 10);
    out[6] = 0;
}

std::string scts_text(const std::uint8_t s[7]) {
    auto d = [&](int i) { return (s[i] & 0x0F) * 10 + (s[i] >> 4); };
    char buf[32];
    std::snprintf(
        buf, sizeof buf, "%02d/%02d/%02d,%02d:%02d:%02d+%02d", d(0), d(1), d(2), d(3), d(4), d(5), d(6) & 0x7F);
    return buf;
}

const char *coding_name(sms::Coding c) { return c == sms::kGsm7 ? "gsm7" : c == sms::kUcs2 ? "ucs2" : "8bit"; }

// A stored or routed message as the application reads it (kSmsRead, kSmsNew
// with mt=2): the README's "reading a message".
std::string as_read(const Stored &s, int format) {
    if (format == kPdu) {
        return std::to_string(s.stat) + ",," + std::to_string(sms::tpdu_length(s.pdu)) + "\r\n" + sms::to_hex(s.pdu);
    }
    sms::Message m;
    std::string why;
    sms::decode(s.pdu, s.stat <= kRecRead, m, why);
    std::string head = "\"" + std::string(kStatText[s.stat]) + "\",\"" + m.address + "\"";
    if (m.deliver) head += ",,\"" + scts_text(m.scts) + "\"";
    if (m.concat_ref >= 0) {
        head += "," + std::to_string(m.concat_ref) + "," + std::to_string(m.concat_part) + "," +
                std::to_string(m.concat_parts);
    }
    std::string text = m.text;
    if (m.coding == sms::kData8) text = sms::to_hex(sms::Bytes(m.text.begin(), m.text.end()));
    return head + "\r\n" + text;
}

int slots() {
    return net::modem_setting("sms-slots").empty() ? 20 : std::atoi(net::modem_setting("sms-slots").c_str());
}

void size_store() {
    if (g.store.size() != static_cast<std::size_t>(slots())) g.store.resize(static_cast<std::size_t>(slots()));
}

int free_index() {
    size_store();
    for (std::size_t i = 0; i < g.store.size(); ++i) {
        if (!g.store[i]) return static_cast<int>(i + 1);
    }
    return -1;
}

bool index_ok(INT32 index) {
    size_store();
    return index >= 1 && index <= static_cast<INT32>(g.store.size());
}

// --- sending -------------------------------------------------------------------------

// The network's time to take a message, in simulated time (a task waits).
void network_delay() {
    if (!in_task()) return;
    const std::uint64_t ticks =
        ticks_for_ms(static_cast<std::uint64_t>(std::atoi(net::modem_setting("sms-delay-ms").c_str())));
    if (ticks == 0) return;
    WaitList delay("the network (short message)");
    wait(delay, static_cast<std::uint32_t>(ticks > 0xFFFFFFFEu ? 0xFFFFFFFEu : ticks));
}

// One SMS-SUBMIT to the network: TP-MR set here, as the modem does.
// KV_SMS_FAIL when the network cannot take it (not registered: +CMS ERROR 331).
KV_SMSReturnCode transmit(sms::Bytes pdu, UINT8 &mr) {
    network_delay();
    if (!net::registered()) {
        say("sms: not sent: no network service");
        return KV_SMS_FAIL;
    }
    mr = g.next_mr++;
    const std::size_t at_mr = 1u + pdu[0] + 1u;
    pdu[at_mr] = mr;
    sms::Message m;
    std::string why;
    sms::decode(pdu, false, m, why);
    if (m.status_report) {
        g.report_wanted.insert(mr);
        g.last_report_mr = mr;
    }
    const std::string part =
        m.concat_ref >= 0 ? std::to_string(m.concat_part) + "/" + std::to_string(m.concat_parts) : "1/1";
    const std::string text = m.coding == sms::kData8 ? sms::to_hex(sms::Bytes(m.text.begin(), m.text.end())) : m.text;
    char head[160];
    std::snprintf(head, sizeof head, "%llums to=%s mr=%u part=%s coding=%s report=%d",
        static_cast<unsigned long long>(now_ms()), m.address.c_str(), static_cast<unsigned>(mr), part.c_str(),
        coding_name(m.coding), m.status_report ? 1 : 0);
    const std::string line = std::string(head) + " text=" + quoted(text) + " pdu=" + sms::to_hex(pdu);
    say("sms: sent %s", line.c_str());
    if (g_sms_out != nullptr) {
        std::fprintf(g_sms_out, "%s\n", line.c_str());
        std::fflush(g_sms_out);
    }
    ++g_sent_count;
    return KV_SMS_SUCESS;
}

// The submit of a text (one message), with the settings' report request.
sms::Message text_submit(const std::string &number) {
    sms::Message m;
    m.smsc = "";
    m.address = number;
    m.first = 0x10;  // relative validity period
    m.status_report = net::modem_setting("sms-report") == "1";
    return m;
}

// A PDU the application passes in PDU mode: hex text of the whole PDU, the
// service-centre field first ("00" for the default centre).
bool take_pdu(const UINT8 *data, UINT16 len, bool deliver, sms::Bytes &pdu, sms::Message &m) {
    std::string hex;
    if (!take_text(data, len, hex) || !sms::from_hex(hex, pdu)) return false;
    std::string why;
    if (!sms::decode(pdu, deliver, m, why)) {
        say("sms: bad PDU: %s", why.c_str());
        return false;
    }
    return true;
}

KV_SMSReturnCode finish(kMsgQRef q, UINT32 id, KV_SMSReturnCode r, int arg2) {
    if (q != nullptr && !post_to(q, id, r, arg2) && r == KV_SMS_SUCESS) return KV_SMS_OS_ERR;
    return r;
}

// --- sms services ------------------------------------------------------------------

KV_SMSReturnCode sms_write(KVsmsFormatMode mode, UINT8 *data, UINT16 len, UINT8 *number, UINT8 stat, kMsgQRef q) {
    remember_sms_queue(q);
    if ((mode != kPdu && mode != kText) || stat > kStoSent) return finish(q, kSmsWritten, KV_SMS_PARAM_INVALID, -1);
    if (!net::sim_ready()) return finish(q, kSmsWritten, KV_SMS_UNREADY, -1);
    const bool deliver = stat <= kRecRead;
    Stored s;
    s.stat = stat;
    if (mode == kPdu) {
        sms::Message m;
        if (!take_pdu(data, len, deliver, s.pdu, m)) return finish(q, kSmsWritten, KV_SMS_PARAM_INVALID, -1);
    } else {
        std::string text, to;
        sms::Bytes probe;
        if (!take_text(data, len, text) || !take_number(number, to) ||
            (!sms::to_gsm7(text, probe) && !sms::to_ucs2(text, probe)))
            return finish(q, kSmsWritten, KV_SMS_PARAM_INVALID, -1);
        sms::Message base = text_submit(to);
        base.deliver = deliver;
        if (deliver) timestamp(base.scts);
        const auto parts = sms::split_text(text, base, 0);
        if (parts.size() != 1) return finish(q, kSmsWritten, KV_SMS_PARAM_INVALID, -1);  // one message only
        s.pdu = sms::encode(parts[0]);
    }
    const int index = free_index();
    if (index < 0) return finish(q, kSmsWritten, KV_SMS_MEMORY_FULL, -1);
    g.store[static_cast<std::size_t>(index - 1)] = s;
    return finish(q, kSmsWritten, KV_SMS_SUCESS, index);
}

KV_SMSReturnCode sms_send(KVsmsFormatMode mode, UINT8 *data, UINT16 len, UINT8 *number, kMsgQRef q) {
    remember_sms_queue(q);
    if (mode != kPdu && mode != kText) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
    if (!net::sim_ready()) return finish(q, kSmsSent, KV_SMS_UNREADY, -1);
    sms::Bytes pdu;
    if (mode == kPdu) {
        sms::Message m;
        if (!take_pdu(data, len, false, pdu, m)) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
    } else {
        std::string text, to;
        sms::Bytes probe;
        if (!take_text(data, len, text) || !take_number(number, to) ||
            (!sms::to_gsm7(text, probe) && !sms::to_ucs2(text, probe)))
            return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
        const auto parts = sms::split_text(text, text_submit(to), 0);
        if (parts.size() != 1) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);  // kAPI_SmsSendLongMsg for those
        pdu = sms::encode(parts[0]);
    }
    UINT8 mr = 0;
    const KV_SMSReturnCode r = transmit(pdu, mr);
    return finish(q, kSmsSent, r, r == KV_SMS_SUCESS ? mr : -1);
}

KV_SMSReturnCode sms_send_stored(INT32 index, UINT8 *number, kMsgQRef q) {
    remember_sms_queue(q);
    if (!net::sim_ready()) return finish(q, kSmsSent, KV_SMS_UNREADY, -1);
    if (!index_ok(index) || !g.store[static_cast<std::size_t>(index - 1)])
        return finish(q, kSmsSent, KV_SMS_INVALID_INDEX, -1);
    Stored &s = *g.store[static_cast<std::size_t>(index - 1)];
    if (s.stat <= kRecRead) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);  // a received message
    sms::Bytes pdu = s.pdu;
    if (number != nullptr && number[0] != 0) {
        std::string to;
        if (!take_number(number, to)) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
        sms::Message m;
        std::string why;
        sms::decode(pdu, false, m, why);
        m.address = to;
        pdu = sms::encode(m);
    }
    UINT8 mr = 0;
    const KV_SMSReturnCode r = transmit(pdu, mr);
    if (r == KV_SMS_SUCESS) {
        // `s` may be gone if the application deleted it while the network took it
        if (index_ok(index) && g.store[static_cast<std::size_t>(index - 1)])
            g.store[static_cast<std::size_t>(index - 1)]->stat = kStoSent;
    }
    return finish(q, kSmsSent, r, r == KV_SMS_SUCESS ? mr : -1);
}

KV_SMSReturnCode sms_send_long(UINT8 *data, UINT16 len, UINT8 *number, kMsgQRef q) {
    remember_sms_queue(q);
    if (!net::sim_ready()) return finish(q, kSmsSent, KV_SMS_UNREADY, -1);
    std::string text, to;
    sms::Bytes probe;
    if (!take_text(data, len, text) || !take_number(number, to) ||
        (!sms::to_gsm7(text, probe) && !sms::to_ucs2(text, probe)))
        return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
    const auto parts = sms::split_text(text, text_submit(to), g.next_concat_out);
    if (parts.size() > 255) return finish(q, kSmsSent, KV_SMS_PARAM_INVALID, -1);
    if (parts.size() > 1) ++g.next_concat_out;
    for (const auto &p : parts) {
        UINT8 mr = 0;
        const KV_SMSReturnCode r = transmit(sms::encode(p), mr);
        const KV_SMSReturnCode posted = finish(q, kSmsSent, r, r == KV_SMS_SUCESS ? mr : -1);
        if (posted != KV_SMS_SUCESS) return posted;
    }
    return KV_SMS_SUCESS;
}

KV_SMSReturnCode sms_read(KVsmsFormatMode mode, INT32 index, kMsgQRef q) {
    remember_sms_queue(q);
    if ((mode != kPdu && mode != kText) || q == nullptr) return KV_SMS_PARAM_INVALID;
    if (!net::sim_ready()) return KV_SMS_UNREADY;
    if (!index_ok(index) || !g.store[static_cast<std::size_t>(index - 1)]) return KV_SMS_INVALID_INDEX;
    Stored &s = *g.store[static_cast<std::size_t>(index - 1)];
    if (!post_block(q, kSmsRead, KV_SMS_SUCESS, index, as_read(s, mode))) return KV_SMS_OS_ERR;
    if (s.stat == kRecUnread) s.stat = kRecRead;
    return KV_SMS_SUCESS;
}

KV_SMSReturnCode sms_delete_all(kMsgQRef q) {
    remember_sms_queue(q);
    if (!net::sim_ready()) return finish(q, kSmsDeleted, KV_SMS_UNREADY, 0);
    for (auto &s : g.store) s.reset();
    return finish(q, kSmsDeleted, KV_SMS_SUCESS, 0);
}

KV_SMSReturnCode sms_delete_one(INT32 index, kMsgQRef q) {
    remember_sms_queue(q);
    if (!net::sim_ready()) return finish(q, kSmsDeleted, KV_SMS_UNREADY, index);
    if (!index_ok(index)) return finish(q, kSmsDeleted, KV_SMS_INVALID_INDEX, index);
    g.store[static_cast<std::size_t>(index - 1)].reset();  // an empty index: nothing to do, done
    return finish(q, kSmsDeleted, KV_SMS_SUCESS, index);
}

// AT+CNMI=<mode>,<mt>,<bm>,<ds>,<bfr>, and the format of a message routed
// with mt=2 (KVsmsFormatMode).
KV_SMSReturnCode sms_set_indication(INT32 mode, INT32 mt, INT32 bm, INT32 ds, INT32 bfr, INT32 format) {
    if (mode < 0 || mode > 3 || mt < 0 || mt > 3 || bm < 0 || bm > 3 || ds < 0 || ds > 2 || bfr < 0 || bfr > 1 ||
        (format != kPdu && format != kText))
        return KV_SMS_PARAM_INVALID;
    g.cnmi = Cnmi{mode, mt, bm, ds, bfr, format};
    return KV_SMS_SUCESS;
}

// --- messages from the far end ----------------------------------------------------

void deliver_now(const cell::Event &e) {
    sms::Message base;
    base.deliver = true;
    base.smsc = net::modem_setting("smsc");
    base.address = e.number;
    timestamp(base.scts);
    sms::Bytes probe;
    if (!sms::to_gsm7(e.text, probe) && !sms::to_ucs2(e.text, probe)) {
        say("sms: script line %d: the text is not UTF-8: not delivered", e.line);
        return;
    }
    const auto parts = sms::split_text(e.text, base, g.next_concat_in);
    if (parts.size() > 1) ++g.next_concat_in;
    const bool indicate = g.cnmi.mode != 0;
    for (const auto &p : parts) {
        Stored s;
        s.stat = kRecUnread;
        s.pdu = sms::encode(p);
        if (indicate && g.cnmi.mt == 2) {
            say("sms: from %s (part %d/%d), routed to the application (script line %d)", e.number.c_str(),
                p.concat_ref >= 0 ? p.concat_part : 1, p.concat_ref >= 0 ? p.concat_parts : 1, e.line);
            if (g.sms_queue != nullptr) post_block(g.sms_queue, kSmsNew, -1, 0, as_read(s, g.cnmi.format));
            continue;
        }
        const int index = free_index();
        if (index < 0) {
            say("sms: from %s: message storage full, message lost (script line %d)", e.number.c_str(), e.line);
            continue;
        }
        g.store[static_cast<std::size_t>(index - 1)] = s;
        say("sms: from %s stored at index %d (script line %d)", e.number.c_str(), index, e.line);
        if (indicate && (g.cnmi.mt == 1 || g.cnmi.mt == 3) && g.sms_queue != nullptr)
            post_to(g.sms_queue, kSmsNew, index, 0);
    }
}

void report(const cell::Event &e) {
    const int mr = e.report_ref >= 0 ? e.report_ref : g.last_report_mr;
    if (mr < 0 || g.report_wanted.count(mr) == 0) {
        say("sms: script line %d: status report for a message that asked for none (mr %d): ignored", e.line, mr);
        return;
    }
    if (e.report_status != 0x20) g.report_wanted.erase(mr);  // final
    say("sms: status report for mr %d: 0x%02X (script line %d)", mr, e.report_status, e.line);
    if (g.cnmi.mode != 0 && g.cnmi.ds != 0 && g.sms_queue != nullptr)
        post_to(g.sms_queue, kSmsReport, mr, e.report_status);
}

// --- calls ---------------------------------------------------------------------------

void stop_call_timer() {
    if (g.call_timer_set) cancel(g.call_timer);
    g.call_timer_set = false;
}

void call_after(std::uint64_t ms, std::function<void()> fn) {
    stop_call_timer();
    g.call_timer = at_tick(now_ticks() + ticks_for_ms(ms), std::move(fn));
    g.call_timer_set = true;
}

void call_over(int who) {
    stop_call_timer();
    g.call = kNoCall;
    g.rings = 0;
    post_to(g.call_queue, kCallEnded, who, 0);
}

void connect(bool automatic) {
    stop_call_timer();
    g.call = kActive;
    say("call: connected with %s%s", g.call_number.c_str(), automatic ? " (answered automatically)" : "");
    post_to(g.call_queue, kCallConnected, automatic ? 1 : 0, 0);
}

void ring() {
    g.call_timer_set = false;
    if (g.call != kIncoming) return;
    ++g.rings;
    post_to(g.call_queue, kCallRing, g.rings, 0);
    if (g.auto_answer > 0 && g.rings >= g.auto_answer) {
        connect(true);
        return;
    }
    call_after(kRingMs, ring);
}

void incoming(const cell::Event &e) {
    if (g.call != kNoCall) {
        say("call: from %s while a call is in progress: the caller hears busy (script line %d)", e.number.c_str(),
            e.line);
        return;
    }
    if (!net::registered()) {
        say("call: from %s cannot reach the device: no network service (script line %d)", e.number.c_str(), e.line);
        return;
    }
    g.call = kIncoming;
    g.call_number = e.number;
    g.rings = 0;
    say("call: incoming from %s (script line %d)", e.number.c_str(), e.line);
    post_block(g.call_queue, kCallIncoming, 0, 0, e.number);
    ring();
}

void far_end_ended(const cell::Event &e) {
    if (g.call == kNoCall) {
        say("call: script line %d: no call to end", e.line);
        return;
    }
    say("call: the far end ended the call (script line %d)", e.line);
    call_over(1);
}

KV_CALLReturnCode call_dial(UINT8 *number, kMsgQRef q) {
    remember_call_queue(q);
    std::string to;
    if (!take_number(number, to) || g.call != kNoCall || !net::registered()) return KV_CALL_FAIL;
    g.call = kDialling;
    g.call_number = to;
    const std::string far = net::modem_setting("call-far-end");
    const std::uint64_t delay = static_cast<std::uint64_t>(std::atoi(net::modem_setting("call-answer-ms").c_str()));
    say("call: dialling %s (far end: %s)", to.c_str(), far.c_str());
    if (far == "answer") {
        call_after(delay, [] {
            g.call_timer_set = false;
            connect(false);
        });
    } else if (far == "busy") {
        call_after(delay, [] {
            g.call_timer_set = false;
            g.call = kNoCall;
            say("call: %s is busy", g.call_number.c_str());
            post_to(g.call_queue, kCallBusy, 0, 0);
        });
    }  // no-answer: it rings at the far end until someone ends the call
    return KV_CALL_SUCESS;
}

KV_CALLReturnCode call_answer(kMsgQRef q) {
    remember_call_queue(q);
    if (g.call != kIncoming) return KV_CALL_FAIL;
    connect(false);
    return KV_CALL_SUCESS;
}

KV_CALLReturnCode call_end(kMsgQRef q) {
    remember_call_queue(q);
    if (g.call == kNoCall) return KV_CALL_FAIL;
    say("call: ended by the application");
    call_over(0);
    return KV_CALL_SUCESS;
}

UINT8 call_state() {
    switch (g.call) {
        case kIncoming: return kRinging;
        case kDialling:
        case kActive: return kInProgress;
        default: return kReady;
    }
}

KV_CALLReturnCode call_auto_answer(INT32 rings, kMsgQRef q) {
    remember_call_queue(q);
    if (rings < 0 || rings > 255) return KV_CALL_FAIL;
    g.auto_answer = rings;
    return KV_CALL_SUCESS;
}

// --- the unit -----------------------------------------------------------------------

void defaults() {
    g_sms_out_path.clear();
    g = State{};
}

void install() {
    SIM_SET(kAPI_SmsWriteMsg, sms_write);
    SIM_SET(kAPI_SmsSendMsg, sms_send);
    SIM_SET(kAPI_SmsSendStrogeMsg, sms_send_stored);
    SIM_SET(kAPI_SmsSendLongMsg, sms_send_long);
    SIM_SET(kAPI_SmsReadMsg, sms_read);
    SIM_SET(kAPI_SmsDelAllMsg, sms_delete_all);
    SIM_SET(kAPI_SmsDelOneMsg, sms_delete_one);
    SIM_SET(kAPI_SmsSetNewMsgInd, sms_set_indication);
    SIM_SET(kAPI_CallDialMsg, call_dial);
    SIM_SET(kAPI_CallAnswerMsg, call_answer);
    SIM_SET(kAPI_CallEndMsg, call_end);
    SIM_SET(kAPI_CallStateMsg, call_state);
    SIM_SET(kAPI_CallAutoAnswer, call_auto_answer);
}

// What a restart of the program as a new image carries over: the messages
// stored, those the network holds, and the next reference number. One line
// each: "mr N", "store INDEX STAT PDU-HEX", "held LINE xNUMBER-HEX xTEXT-HEX" (the x
// keeps an empty text a word).
std::string kept_messages() {
    std::string out = "mr " + std::to_string(g.next_mr) + "\n";
    for (std::size_t i = 0; i < g.store.size(); ++i)
        if (g.store[i])
            out += "store " + std::to_string(i + 1) + " " + std::to_string(g.store[i]->stat) + " " +
                   sms::to_hex(g.store[i]->pdu) + "\n";
    for (const auto &e : g.held)
        out += "held " + std::to_string(e.line) + " x" + sms::to_hex(sms::Bytes(e.number.begin(), e.number.end())) +
               " x" + sms::to_hex(sms::Bytes(e.text.begin(), e.text.end())) + "\n";
    return out;
}

void take_kept_messages(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind, hex1, hex2;
        int a = 0, b = 0;
        sms::Bytes x, y;
        if (!(in >> kind >> a)) continue;
        if (kind == "mr") {
            g.next_mr = static_cast<UINT8>(a);
        } else if (kind == "store" && (in >> b >> hex1) && a >= 1 && static_cast<std::size_t>(a) <= g.store.size() &&
                   sms::from_hex(hex1, x)) {
            g.store[static_cast<std::size_t>(a - 1)] = Stored{b, x};
        } else if (kind == "held" && (in >> hex1 >> hex2) && hex1[0] == 'x' && hex2[0] == 'x' &&
                   sms::from_hex(hex1.substr(1), x) && sms::from_hex(hex2.substr(1), y)) {
            cell::Event e;
            e.kind = cell::Event::SmsFrom;
            e.line = a;
            e.number.assign(x.begin(), x.end());
            e.text.assign(y.begin(), y.end());
            g.held.push_back(e);
        }
    }
}

void begin() {
    g = State{};
    size_store();
    if (const std::string *k = kept("messages")) take_kept_messages(*k);
    g_sent_count = 0;
    if (!g_sms_out_path.empty()) {
        // a restart of the program goes on writing the same record
        g_sms_out = std::fopen(g_sms_out_path.c_str(), kept("messages") ? "a" : "w");
        if (g_sms_out == nullptr) refuse_start("--sms-out: cannot write " + quoted(g_sms_out_path));
    }
    keep_across_restart("messages", kept_messages);
}

// The module restarts: the messages stored on the SIM and those the network
// holds stay; the routing, queues, reports awaited and the call are gone.
void on_reset() {
    auto store = std::move(g.store);
    auto held = std::move(g.held);
    const UINT8 mr = g.next_mr;
    g = State{};
    g.store = std::move(store);
    g.held = std::move(held);
    g.next_mr = mr;
}

void end() {
    if (g_sms_out != nullptr) std::fclose(g_sms_out);
    g_sms_out = nullptr;
}

}  // namespace
}  // namespace msgs

namespace net {

void far_end_event(const cell::Event &e) {
    using namespace msgs;
    switch (e.kind) {
        case cell::Event::SmsFrom:
            if (!registered()) {
                say("sms: from %s held by the network until the device is back (script line %d)", e.number.c_str(),
                    e.line);
                g.held.push_back(e);
            } else {
                deliver_now(e);
            }
            break;
        case cell::Event::SmsReport: report(e); break;
        case cell::Event::CallFrom: incoming(e); break;
        case cell::Event::CallEnded: far_end_ended(e); break;
        default: break;
    }
}

void registration_changed() {
    using namespace msgs;
    if (!registered()) {
        if (g.call != kNoCall) {
            say("call: dropped: no network service");
            call_over(2);
        }
        return;
    }
    std::vector<cell::Event> held;
    held.swap(g.held);
    for (const auto &e : held) deliver_now(e);
}

}  // namespace net

extern const Unit unit_messages;
const Unit unit_messages = {
    .name = "messages",
    .options = msgs::kOptions,
    .option_count = sizeof msgs::kOptions / sizeof msgs::kOptions[0],
    .defaults = msgs::defaults,
    .install = msgs::install,
    .begin = msgs::begin,
    .end = msgs::end,
    .on_reset = msgs::on_reset,
};

}  // namespace kavron::sim
