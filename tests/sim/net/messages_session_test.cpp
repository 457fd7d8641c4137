// Short messages and voice calls in whole simulated sessions: the far ends
// come from the network timeline (a file, or kavron_sim_network_event_at),
// the application's code runs as the first task of kavron_sim_run.
#include "api.h"
#include "frame.h"
#include "kavron_sim.h"
#include "session_run.h"
#include "units/net_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the application's queue receives (the README's tables).
constexpr UINT32 SMS_SENT = 0x5301, SMS_WRITTEN = 0x5302, SMS_READ = 0x5303, SMS_DELETED = 0x5304, SMS_NEW = 0x5305,
                 SMS_REPORT = 0x5306;
constexpr UINT32 CALL_INCOMING = 0x4301, CALL_RING = 0x4302, CALL_CONNECTED = 0x4303, CALL_BUSY = 0x4304,
                 CALL_ENDED = 0x4305;
constexpr KVsmsFormatMode PDU = 0, TEXT = 1;
constexpr UINT32 kTicksPerSecond = 200;  // 5 ms ticks

// What a test adds to the session from kavron_sim_setup (the timeline's lines).
std::function<void()> g_setup;

int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    const int status = simtest::run_session({"sim-msg-test", "--time-limit", "120"}, entry, args);
    g_setup = nullptr;
    return status;
}

std::string temp_path(const char *name) { return testing::TempDir() + name; }

std::string write_file(const char *name, const std::string &text) {
    const std::string path = temp_path(name);
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

kMsgQRef g_q = nullptr;

kMsgQRef make_queue() {
    kMsgQRef q = nullptr;
    EXPECT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&q, const_cast<char *>("app"), sizeof(KAV_MSG_T), 16, 0));
    return q;
}

// The next message, or msg_id 0 after `seconds` of simulated time.
KAV_MSG_T next(UINT32 seconds = 30) {
    KAV_MSG_T m{};
    if (kAPI_MsgQRecv(g_q, &m, seconds * kTicksPerSecond) != KV_SUCCESS) m.msg_id = 0;
    return m;
}

// The text of a block the platform handed over, released as the application must.
std::string take_block(const KAV_MSG_T &m) {
    if (m.arg3 == nullptr) return "<null>";
    std::string s(static_cast<const char *>(m.arg3));
    kAPI_Free(m.arg3);
    return s;
}

UINT8 *u8(const char *s) { return reinterpret_cast<UINT8 *>(const_cast<char *>(s)); }
UINT16 len(const char *s) { return static_cast<UINT16>(std::strlen(s)); }

// --- a message from the timeline: indication, reading, deleting ----------------

std::string g_read_text, g_read_pdu, g_read_again;
int g_new_index = 0;

void incoming_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsSetNewMsgInd(2, 1, 0, 0, 0, TEXT));
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsDelAllMsg(g_q));  // also names the application's queue
    KAV_MSG_T m = next();
    EXPECT_EQ(SMS_DELETED, m.msg_id);
    m = next();
    ASSERT_EQ(SMS_NEW, m.msg_id);
    g_new_index = m.arg1;
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsReadMsg(TEXT, m.arg1, g_q));
    m = next();
    ASSERT_EQ(SMS_READ, m.msg_id);
    EXPECT_EQ(KV_SMS_SUCESS, m.arg1);
    g_read_text = take_block(m);
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsReadMsg(PDU, g_new_index, g_q));
    g_read_pdu = take_block(next());
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsDelOneMsg(g_new_index, g_q));
    m = next();
    EXPECT_EQ(SMS_DELETED, m.msg_id);
    EXPECT_EQ(g_new_index, m.arg2);
    EXPECT_EQ(KV_SMS_INVALID_INDEX, kAPI_SmsReadMsg(TEXT, g_new_index, g_q));
    kAPI_MsgQDelete(g_q);
}

TEST(Messages, ATimelineMessageIsStoredIndicatedReadAndDeleted) {
    const std::string script =
        write_file("msg_in.net", "at 2s sms from +491701234567 \"SET INTERVAL 60\"  # a command\n");
    ASSERT_EQ(0, run(incoming_app, {"--network-script", script}));
    EXPECT_EQ(1, g_new_index);
    // text mode: <stat>, originator, time stamp, then the text
    EXPECT_EQ(0u, g_read_text.find("\"REC UNREAD\",\"+491701234567\",,\"")) << g_read_text;
    EXPECT_NE(std::string::npos, g_read_text.find("\r\nSET INTERVAL 60")) << g_read_text;
    // PDU mode: read once already, so REC READ (1); the TPDU carries the
    // originator as the standard encodes it (12 digits, international,
    // swapped semi-octets) after the service centre of the settings.
    EXPECT_EQ(0u, g_read_pdu.find("1,,")) << g_read_pdu;
    EXPECT_NE(std::string::npos, g_read_pdu.find("\r\n0791947102000000"
                                                 "04"
                                                 "0C91947110325476"
                                                 "0000"))
        << g_read_pdu;
}

// --- sending: the record of what went out, and the outage ----------------------

std::vector<int> g_results;

void send_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    // text mode, "hellohello": the published user data
    g_results.push_back(kAPI_SmsSendMsg(TEXT, u8("hellohello"), 10, u8("+491701234567"), g_q));
    KAV_MSG_T m = next();
    EXPECT_EQ(SMS_SENT, m.msg_id);
    EXPECT_EQ(KV_SMS_SUCESS, m.arg1);
    EXPECT_EQ(0, m.arg2);  // the first message reference
    // PDU mode: the published SMS-SUBMIT, sent as it is (its TP-MR is 00, as ours)
    const char *pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    g_results.push_back(kAPI_SmsSendMsg(PDU, u8(pdu), len(pdu), nullptr, g_q));
    m = next();
    EXPECT_EQ(1, m.arg2);
    // coverage is lost at 5 s: sending fails, and the result says so
    kAPI_TaskSleep(6 * kTicksPerSecond);
    g_results.push_back(kAPI_SmsSendMsg(TEXT, u8("lost"), 4, u8("+491701234567"), g_q));
    m = next();
    EXPECT_EQ(SMS_SENT, m.msg_id);
    EXPECT_EQ(KV_SMS_FAIL, m.arg1);
    // back at 10 s: a long text goes out in two concatenated parts
    kAPI_TaskSleep(5 * kTicksPerSecond);
    const std::string long_text(200, 'x');
    g_results.push_back(kAPI_SmsSendLongMsg(u8(long_text.c_str()), 200, u8("+4930123"), g_q));
    EXPECT_EQ(SMS_SENT, next().msg_id);
    EXPECT_EQ(SMS_SENT, next().msg_id);
    // UCS-2 where the default alphabet has no code
    g_results.push_back(kAPI_SmsSendMsg(TEXT, u8("\xD0\x96"), 2, u8("4930"), g_q));
    next();
    kAPI_MsgQDelete(g_q);
}

TEST(Messages, SentMessagesAreRecordedAndFailDuringAnOutage) {
    const std::string script =
        write_file("msg_out.net", "at 0s registered\nat 5s coverage lost\nat 10s coverage back\n");
    const std::string out = temp_path("msg_out.txt");
    g_results.clear();
    ASSERT_EQ(0, run(send_app, {"--network-script", script, "--sms-out", out}));
    EXPECT_EQ((std::vector<int>{KV_SMS_SUCESS, KV_SMS_SUCESS, KV_SMS_FAIL, KV_SMS_SUCESS, KV_SMS_SUCESS}), g_results);
    const auto lines = lines_of(out);
    ASSERT_EQ(5u, lines.size());
    EXPECT_NE(
        std::string::npos, lines[0].find(" to=+491701234567 mr=0 part=1/1 coding=gsm7 report=0 text=\"hellohello\" "
                                         "pdu=0011000C91947110325476"
                                         "0000A70AE8329BFD4697D9EC37"))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("mr=1 ")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find(" pdu=0011010B916407281553F80000AA0AE8329BFD4697D9EC37")) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(" part=1/2 ")) << lines[2];
    EXPECT_NE(std::string::npos, lines[3].find(" part=2/2 ")) << lines[3];
    // 153 + 47 septets: the second part's user data holds 7 header septets + 47
    EXPECT_NE(std::string::npos, lines[3].find("36050003")) << lines[3];
    EXPECT_NE(std::string::npos, lines[4].find(" coding=ucs2 ")) << lines[4];
    // national number 4930, DCS 08 (UCS-2), validity A7, UDL 2, U+0416
    EXPECT_NE(std::string::npos, lines[4].find("048194030008A7020416")) << lines[4];
}

// --- bad arguments: failure results, never a crash ------------------------------

std::vector<int> g_bad;

void bad_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    const char *pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    const char *cut = "0011000B9164072815";
    g_bad = {
        kAPI_SmsSendMsg(TEXT, nullptr, 4, u8("+4917"), g_q), kAPI_SmsSendMsg(TEXT, u8("text"), 0, u8("+4917"), g_q),
        kAPI_SmsSendMsg(TEXT, u8("text"), 4, nullptr, g_q), kAPI_SmsSendMsg(TEXT, u8("text"), 4, u8("+49 17"), g_q),
        kAPI_SmsSendMsg(7, u8(pdu), len(pdu), nullptr, g_q), kAPI_SmsSendMsg(PDU, u8(cut), len(cut), nullptr, g_q),
        kAPI_SmsSendMsg(PDU, u8("zz"), 2, nullptr, g_q),
        kAPI_SmsSendMsg(PDU, u8(pdu), 5, nullptr, g_q),  // odd number of hex digits
        kAPI_SmsReadMsg(TEXT, 0, g_q), kAPI_SmsReadMsg(TEXT, 21, g_q), kAPI_SmsReadMsg(TEXT, 1, g_q),  // empty
        kAPI_SmsReadMsg(TEXT, 1, nullptr),  // nowhere to put it
        kAPI_SmsDelOneMsg(-1, g_q), kAPI_SmsSendStrogeMsg(0, nullptr, g_q), kAPI_SmsSendStrogeMsg(3, nullptr, g_q),
        kAPI_SmsWriteMsg(TEXT, u8("x"), 1, u8("+4917"), 4, g_q), kAPI_SmsSetNewMsgInd(2, 4, 0, 0, 0, TEXT),
        kAPI_SmsSetNewMsgInd(2, 1, 0, 0, 0, 2),
        kAPI_SmsSendMsg(TEXT, u8("x"), 1, u8("+4917"), reinterpret_cast<kMsgQRef>(0x40)),  // no such queue
    };
    // a text longer than one message is for kAPI_SmsSendLongMsg
    const std::string long_text(161, 'a');
    g_bad.push_back(kAPI_SmsSendMsg(TEXT, u8(long_text.c_str()), 161, u8("+4917"), nullptr));
    // storage fills up: 20 indexes
    int written = 0, full = -1;
    for (int i = 0; i < 21; ++i) {
        const int r = kAPI_SmsWriteMsg(TEXT, u8("draft"), 5, u8("+4917"), 2, nullptr);
        if (r == KV_SMS_SUCESS)
            ++written;
        else
            full = r;
    }
    g_bad.push_back(written);
    g_bad.push_back(full);
    // a stored draft goes out, to another number than its own
    g_bad.push_back(kAPI_SmsSendStrogeMsg(20, u8("+4930999"), nullptr));
    kAPI_MsgQDelete(g_q);
}

TEST(Messages, BadArgumentsGiveFailureResults) {
    g_bad.clear();
    ASSERT_EQ(0, run(bad_app));
    const std::vector<int> want = {
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_INVALID_INDEX,
        KV_SMS_INVALID_INDEX,
        KV_SMS_INVALID_INDEX,
        KV_SMS_PARAM_INVALID,
        KV_SMS_INVALID_INDEX,
        KV_SMS_INVALID_INDEX,
        KV_SMS_INVALID_INDEX,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_PARAM_INVALID,
        KV_SMS_OS_ERR,
        KV_SMS_PARAM_INVALID,
        20,
        KV_SMS_MEMORY_FULL,
        KV_SMS_SUCESS,
    };
    EXPECT_EQ(want, g_bad);
}

// --- delivery reports and long incoming messages ----------------------------------

std::vector<KAV_MSG_T> g_seen;
std::vector<std::string> g_texts;

void report_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsSetNewMsgInd(2, 1, 0, 1, 0, TEXT));
    // TP-SRR set in the first octet (0x31): the sender asks for a report
    const char *pdu = "0031000B916407281553F80000AA0AE8329BFD4697D9EC37";
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsSendMsg(PDU, u8(pdu), len(pdu), nullptr, g_q));
    for (KAV_MSG_T m = next(20); m.msg_id != 0; m = next(20)) g_seen.push_back(m);
    for (const KAV_MSG_T &m : g_seen) {
        if (m.msg_id != SMS_NEW) continue;
        kAPI_SmsReadMsg(TEXT, m.arg1, g_q);
        g_texts.push_back(take_block(next()));
    }
    kAPI_MsgQDelete(g_q);
}

TEST(Messages, DeliveryReportsAndConcatenatedIncomingMessages) {
    g_seen.clear();
    g_texts.clear();
    const std::string body(100, 'a');
    const std::string text = body + std::string(100, 'b');
    g_setup = [text] {
        EXPECT_EQ(0, kavron_sim_network_event_at(3000, "sms-report delivered"));
        EXPECT_EQ(0, kavron_sim_network_event_at(4000, "sms-report ref 9 delivered"));  // nobody asked: ignored
        EXPECT_EQ(0, kavron_sim_network_event_at(5000, ("sms from +4917 \"" + text + "\"").c_str()));
        EXPECT_EQ(-1, kavron_sim_network_event_at(6000, "sms from +4917 unquoted"));
    };
    ASSERT_EQ(0, run(report_app));
    ASSERT_EQ(4u, g_seen.size());
    EXPECT_EQ(SMS_SENT, g_seen[0].msg_id);
    EXPECT_EQ(SMS_REPORT, g_seen[1].msg_id);
    EXPECT_EQ(0, g_seen[1].arg1);  // the message reference
    EXPECT_EQ(0x00, g_seen[1].arg2);
    EXPECT_EQ(SMS_NEW, g_seen[2].msg_id);
    EXPECT_EQ(SMS_NEW, g_seen[3].msg_id);
    ASSERT_EQ(2u, g_texts.size());
    // each part with its concatenation reference, number and count
    EXPECT_NE(std::string::npos, g_texts[0].find(",1,2\r\n" + body + std::string(53, 'b'))) << g_texts[0];
    EXPECT_NE(std::string::npos, g_texts[1].find(",2,2\r\n" + std::string(47, 'b'))) << g_texts[1];
}

// --- calls -------------------------------------------------------------------------

struct Seen {
    UINT32 id;
    int arg1;
    UINT32 at_s;  // whole seconds of simulated time
    std::string text;
};
std::vector<Seen> g_calls;
std::vector<int> g_states;

void record_calls(UINT32 until_s) {
    while (kAPI_GetTicks() < until_s * kTicksPerSecond) {
        KAV_MSG_T m{};
        if (kAPI_MsgQRecv(g_q, &m, kTicksPerSecond / 2) != KV_SUCCESS) continue;
        std::string text = m.msg_id == CALL_INCOMING ? take_block(m) : "";
        g_calls.push_back({m.msg_id, m.arg1, kAPI_GetTicks() / kTicksPerSecond, text});
        if (m.msg_id == CALL_RING && m.arg1 == 2 && g_states.size() == 1) {
            g_states.push_back(kAPI_CallStateMsg());
            kAPI_CallAnswerMsg(g_q);
            g_states.push_back(kAPI_CallStateMsg());
        }
    }
}

void call_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    ASSERT_EQ(KV_CALL_SUCESS, kAPI_CallAutoAnswer(0, g_q));
    g_states.push_back(kAPI_CallStateMsg());  // 0: ready
    record_calls(12);                         // the timeline's call at 2 s, answered on the 2nd ring, ended at 10 s
    ASSERT_EQ(KV_CALL_SUCESS, kAPI_CallDialMsg(u8("+4930123456"), g_q));
    g_states.push_back(kAPI_CallStateMsg());                            // dialling: 4
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallDialMsg(u8("+4930123456"), g_q));  // one call at a time
    record_calls(17);                                                   // answered 3 s later
    EXPECT_EQ(KV_CALL_SUCESS, kAPI_CallEndMsg(g_q));
    g_states.push_back(kAPI_CallStateMsg());
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallEndMsg(g_q));
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallAnswerMsg(g_q));
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallDialMsg(nullptr, g_q));
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallDialMsg(u8("12ab"), g_q));
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallAutoAnswer(-1, g_q));
    ASSERT_EQ(KV_CALL_SUCESS, kAPI_CallAutoAnswer(3, g_q));
    record_calls(40);  // a call at 20 s answered automatically on the 3rd ring, dropped by coverage loss at 30 s
    EXPECT_EQ(KV_CALL_FAIL, kAPI_CallDialMsg(u8("+4930123456"), g_q));  // no network
    kAPI_MsgQDelete(g_q);
}

TEST(Calls, IncomingDialledAutoAnsweredAndDropped) {
    g_calls.clear();
    g_states.clear();
    const std::string script = write_file("calls.net",
        "at 0s registered\n"
        "at 2s call from +491701234567\n"
        "at 10s call ended\n"
        "at 20s call from 030555\n"
        "at 30s coverage lost\n");
    ASSERT_EQ(0, run(call_app, {"--network-script", script}));
    EXPECT_EQ((std::vector<int>{0, 3, 4, 4, 0}), g_states);
    struct Want {
        UINT32 id;
        int arg1;
        UINT32 at_s;
    };
    const Want want[] = {
        {CALL_INCOMING, 0, 2},
        {CALL_RING, 1, 2},
        {CALL_RING, 2, 5},
        {CALL_CONNECTED, 0, 5},
        {CALL_ENDED, 1, 10},
        {CALL_CONNECTED, 0, 15},  // the far end answers after call-answer-ms
        {CALL_ENDED, 0, 17},      // (posted when the application ended it)
        {CALL_INCOMING, 0, 20},
        {CALL_RING, 1, 20},
        {CALL_RING, 2, 23},
        {CALL_RING, 3, 26},
        {CALL_CONNECTED, 1, 26},
        {CALL_ENDED, 2, 30},
    };
    ASSERT_EQ(sizeof want / sizeof want[0], g_calls.size());
    for (std::size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_EQ(want[i].id, g_calls[i].id) << i;
        EXPECT_EQ(want[i].arg1, g_calls[i].arg1) << i;
        EXPECT_EQ(want[i].at_s, g_calls[i].at_s) << i;
    }
    EXPECT_EQ("+491701234567", g_calls[0].text);
    EXPECT_EQ("030555", g_calls[7].text);
}

std::vector<KAV_MSG_T> g_busy;

void busy_app(void *table) {
    get_kAPI(table);
    g_q = make_queue();
    EXPECT_EQ(KV_CALL_SUCESS, kAPI_CallDialMsg(u8("112"), g_q));
    KAV_MSG_T m = next();
    g_busy.push_back(m);
    g_busy.push_back(KAV_MSG_T{kAPI_CallStateMsg(), 0, 0, nullptr});
    kAPI_MsgQDelete(g_q);
}

TEST(Calls, TheFarEndIsBusyAsTheSettingSays) {
    g_busy.clear();
    ASSERT_EQ(0, run(busy_app, {"--modem", "call-far-end=busy", "--modem", "call-answer-ms=1000"}));
    ASSERT_EQ(2u, g_busy.size());
    EXPECT_EQ(CALL_BUSY, g_busy[0].msg_id);
    EXPECT_EQ(0u, g_busy[1].msg_id);  // state: ready again
}

// --- the serving cell ------------------------------------------------------------------

std::vector<std::uint32_t> g_cells;

void cell_app(void *) {
    // what the network services and the units built on the serving cell see
    std::uint32_t lac = 0, ci = 0;
    EXPECT_TRUE(kavron::sim::net::serving_cell(lac, ci));
    g_cells.push_back(lac);
    g_cells.push_back(ci);
    kAPI_TaskSleep(2 * kTicksPerSecond);
    EXPECT_TRUE(kavron::sim::net::serving_cell(lac, ci));
    g_cells.push_back(lac);
    g_cells.push_back(ci);
    kAPI_TaskSleep(2 * kTicksPerSecond);
    g_cells.push_back(kavron::sim::net::serving_cell(lac, ci) ? 1 : 0);  // coverage lost: no cell
}

TEST(Cell, TheTimelineMovesTheServingCell) {
    g_cells.clear();
    g_setup = [] {
        EXPECT_EQ(0, kavron_sim_network_event_at(1000, "cell lac 0x1A2B ci 0x00C0FFEE"));
        EXPECT_EQ(0, kavron_sim_network_event_at(3000, "coverage lost"));
        EXPECT_EQ(-1, kavron_sim_network_event_at(1000, "cell lac 0x1A2B"));
    };
    ASSERT_EQ(0, run(cell_app, {"--modem", "lac=0x0042", "--modem", "ci=77"}));
    EXPECT_EQ((std::vector<std::uint32_t>{0x42, 77, 0x1A2B, 0xC0FFEE, 0}), g_cells);
}

}  // namespace

extern "C" void kavron_sim_setup(void) {
    if (g_setup) g_setup();
}
