// The SIM slots and card hot-swap in whole simulated sessions: choosing the
// other slot, a card taken out and put back on the network timeline, what
// the services post (the README's table) and what registration and packet
// data do meanwhile.
#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// What the application's queue receives (the README's table).
constexpr UINT32 SIM_SWITCHED = 0x4901, SIM_CARD = 0x4902, SIM_HOTSWAP = 0x4903;
// The msg_id of the notice that kAPI_TcpipPdpDeactiveNotify registers on g_q; when the card goes
// while packet data is up, these tests expect it before SIM_SWITCHED or SIM_CARD.
constexpr UINT32 PDP_DEACTIVATED = 1;
// Converts the seconds given to next() into kAPI_MsgQRecv's tick time-out and the expected
// kAPI_GetTicks values; for example, next() with its default 10 s waits 2000 ticks, and the card
// removal at 2 s is tick 400.
constexpr UINT32 kTicksPerSecond = 200;  // 5 ms ticks
constexpr int kNoSim = 3, kReady = 0;    // kAPI_SimPinGet's states
constexpr int kHome = 1, kNotSearching = 0;

// Every session gets a 120 s simulated time limit, followed by the test's own options (modem
// settings, network script). The tests expect 0 from a session that runs to its end and
// KAVRON_SIM_USAGE when the options are refused.
int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"sim-card-test", "--time-limit", "120"}, entry, args);
}

// The std::ofstream is a temporary, so it is flushed and closed at the end of the statement, and
// the file is complete before its path is handed to run.
std::string write_file(const char *name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// The application's queue. start() creates it again on every boot; next() reads it, and the switch
// and hot-swap calls post their answers to it.
kMsgQRef g_q = nullptr;

// get_kAPI must bind the table before any kAPI_ call. A failed ASSERT here returns from start
// only, so the caller goes on after it.
void start(void *table) {
    get_kAPI(table);
    g_q = nullptr;
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&g_q, const_cast<char *>("app"), sizeof(KAV_MSG_T), 16, 0));
}

// The next message, or msg_id 0 after `seconds` of simulated time.
KAV_MSG_T next(UINT32 seconds = 10) {
    // A message that does not come within the wait is reported as msg_id 0. For example, next(1)
    // waits 200 ticks, and the tests use this to show that nothing was posted.
    KAV_MSG_T m{};
    if (kAPI_MsgQRecv(g_q, &m, seconds * kTicksPerSecond) != KV_SUCCESS) m.msg_id = 0;
    return m;
}

std::string iccid() {
    char text[32] = {};
    return kAPI_SysGetIccid(text) == KV_SIM_RETURN_SUCCESS ? text : "<none>";
}

int pin_state() {
    // Starts at a value that is neither kNoSim nor kReady, so a call that writes nothing cannot
    // pass as either state.
    UINT8 s = 0xEE;
    kAPI_SimPinGet(&s);
    return s;
}

int creg() {
    int s = -1;
    kAPI_NetworkGetCreg(&s);
    return s;
}

// Modem options that put a ready card in slot 1, with its own ICCID and IMSI. Without them, slot 1
// is empty, as switch_app expects.
const std::vector<std::string> kSecondCard = {"--modem", "sim2-pin-state=ready", "--modem",
    "sim2-iccid=89490200001234567890", "--modem", "sim2-imsi=262011234567890"};

// --- choosing the slot ---------------------------------------------------------

void switch_app(void *table) {
    start(table);
    EXPECT_EQ("89001012012341234012", iccid());
    // Packet data is up and its deactivation notice is registered on g_q, so leaving the first
    // slot posts PDP_DEACTIVATED ahead of SIM_SWITCHED.
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    ASSERT_EQ(0, kAPI_TcpipPdpDeactiveNotify(g_q));

    // the second slot, empty by default: no card, no network, packet data gone
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardSwitchMsg(1, g_q));
    KAV_MSG_T m = next();
    EXPECT_EQ(PDP_DEACTIVATED, m.msg_id);
    m = next();
    EXPECT_EQ(SIM_SWITCHED, m.msg_id);
    // arg1 carries the outcome for the new slot (FAIL, since it holds no card) and arg2 the slot
    // number, while the call itself still returned SUCCESS.
    EXPECT_EQ(KV_SIM_RETURN_FAIL, m.arg1);
    EXPECT_EQ(1, m.arg2);
    EXPECT_EQ(kNoSim, pin_state());
    EXPECT_EQ("<none>", iccid());
    EXPECT_EQ(kNotSearching, creg());
    EXPECT_NE(0, kAPI_TcpipPdpActive(1, 0));

    // back to the first: registered again, packet data can come up
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardSwitchMsg(0, g_q));
    m = next();
    EXPECT_EQ(SIM_SWITCHED, m.msg_id);
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, m.arg1);
    EXPECT_EQ(0, m.arg2);
    EXPECT_EQ(kReady, pin_state());
    EXPECT_EQ(kHome, creg());
    EXPECT_EQ(0, kAPI_TcpipPdpActive(1, 0));

    // the same slot again: answered, nothing changes
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardSwitchMsg(0, nullptr));
    // no third slot: refused, nothing posted
    EXPECT_EQ(KV_SIM_RETURN_FAIL, kAPI_SimcardSwitchMsg(2, g_q));
    // A one-second wait shows that neither of the last two calls posted anything; the first of
    // them was given no queue at all.
    EXPECT_EQ(0u, next(1).msg_id);
}

TEST(SimCard, TheSecondSlotIsEmptyUnlessTheSettingsFitACard) { EXPECT_EQ(0, run(switch_app)); }

// Counts the application's boots within one session; the test zeroes it first because it lasts
// across tests in the process.
int g_boot = 0;

void second_card_app(void *table) {
    start(table);
    ++g_boot;
    if (g_boot == 1) {
        EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardSwitchMsg(1, g_q));
        const KAV_MSG_T m = next();
        EXPECT_EQ(SIM_SWITCHED, m.msg_id);
        EXPECT_EQ(KV_SIM_RETURN_SUCCESS, m.arg1);
        EXPECT_EQ("89490200001234567890", iccid());
        char imsi[16] = {};
        EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SysGetimsi(imsi));
        EXPECT_EQ(std::string("262011234567890"), imsi);
        EXPECT_EQ(kHome, creg());
        // The session boots the application again, and second_card_app runs with g_boot at 2.
        kAPI_SysReset();
        return;
    }
    // the slot chosen is the modem's setting: it lasts through a reset
    EXPECT_EQ("89490200001234567890", iccid());
    EXPECT_EQ(kHome, creg());
}

TEST(SimCard, ASecondCardGivesItsIdentityAndTheSlotLastsThroughAReset) {
    g_boot = 0;
    EXPECT_EQ(0, run(second_card_app, kSecondCard));
    // A count of 2 shows that the reset led to exactly one more boot.
    EXPECT_EQ(2, g_boot);
}

// Leaves slot 1, hot-swap detection and level 1 set, so that the next session can show that none
// of them carries over.
void changing_session_app(void *table) {
    start(table);
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardSwitchMsg(1, g_q));
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardHotSwapMsg(KV_HOTSWAP_SET_SWITCH, 1, g_q));
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardHotSwapMsg(KV_HOTSWAP_SET_LEVEL, 1, g_q));
    EXPECT_EQ("89490200001234567890", iccid());
}

void fresh_session_app(void *table) {
    start(table);
    EXPECT_EQ("89001012012341234012", iccid());
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardHotSwapMsg(KV_HOTSWAP_QUERY_STATE, 0, g_q));
    // arg2 of the answer is the queried value: 0 means detection is off in the fresh session.
    EXPECT_EQ(0, next().arg2);
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardHotSwapMsg(KV_HOTSWAP_QUERY_LEVEL, 0, g_q));
    EXPECT_EQ(0, next().arg2);
}

TEST(SimCard, TheNextSessionStartsWithTheFirstSlotAndNoDetection) {
    EXPECT_EQ(0, run(changing_session_app, kSecondCard));
    EXPECT_EQ(0, run(fresh_session_app, kSecondCard));
}

// --- hot-swap ------------------------------------------------------------------

bool g_detect = true;

// Posts SIM_CARD for the script's removal and insertion only when g_detect turned detection on;
// registration and the PIN state follow the card either way.
void hot_swap_app(void *table) {
    start(table);
    const UINT8 on = g_detect ? 1 : 0;
    ASSERT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimcardHotSwapMsg(KV_HOTSWAP_SET_SWITCH, on, g_q));
    KAV_MSG_T m = next();
    EXPECT_EQ(SIM_HOTSWAP, m.msg_id);
    EXPECT_EQ(KV_HOTSWAP_SET_SWITCH, m.arg1);
    EXPECT_EQ(on, m.arg2);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    ASSERT_EQ(0, kAPI_TcpipPdpDeactiveNotify(g_q));

    // at 2 s the card is taken out
    m = next();
    EXPECT_EQ(PDP_DEACTIVATED, m.msg_id);
    if (g_detect) {
        m = next();
        EXPECT_EQ(SIM_CARD, m.msg_id);
        EXPECT_EQ(0, m.arg1);
        EXPECT_EQ(0, m.arg2);
    }
    // Exactly 400 ticks: the wait ended at the script's removal event.
    EXPECT_EQ(2u * kTicksPerSecond, kAPI_GetTicks());
    EXPECT_EQ(kNoSim, pin_state());
    EXPECT_EQ(kNotSearching, creg());

    // at 4 s it is back
    if (g_detect) {
        m = next();
        EXPECT_EQ(SIM_CARD, m.msg_id);
        EXPECT_EQ(1, m.arg1);
        EXPECT_EQ(4u * kTicksPerSecond, kAPI_GetTicks());
    } else {
        // Waiting 3 s from the 2 s mark runs past the insertion at 4 s, so a SIM_CARD message
        // would have been seen here.
        EXPECT_EQ(0u, next(3).msg_id);  // nothing said without detection
    }
    EXPECT_EQ(kReady, pin_state());
    EXPECT_EQ(kHome, creg());
}

TEST(SimCard, ACardTakenOutAndPutBackIsPostedWhileDetectionIsOn) {
    // Both passes share one timeline: registered at 0 s, card out at 2 s, back at 4 s.
    const std::string net = write_file("card.net", "at 0s registered\nat 2s sim removed\nat 4s sim inserted\n");
    for (bool detect : {true, false}) {
        SCOPED_TRACE(detect ? "detection on" : "detection off");
        g_detect = detect;
        EXPECT_EQ(0, run(hot_swap_app, {"--network-script", net}));
    }
}

// The cases run in order within one session, and later queries see earlier settings. The level set
// to 1 reads back 1, switch on reads back 1, and after switch off (given no queue, so nothing is
// posted) the state reads 0.
void hot_swap_calls_app(void *table) {
    start(table);
    struct Case {
        int cmd;
        UINT8 value;
        bool queue;
        KV_simcard_err_e result;
        int answer;  // arg2 posted, -1 none
    };
    const Case cases[] = {
        {KV_HOTSWAP_QUERY_STATE, 0, true, KV_SIM_RETURN_SUCCESS, 0},
        {KV_HOTSWAP_QUERY_LEVEL, 0, true, KV_SIM_RETURN_SUCCESS, 0},
        {KV_HOTSWAP_SET_LEVEL, 1, true, KV_SIM_RETURN_SUCCESS, 1},
        {KV_HOTSWAP_QUERY_LEVEL, 0, true, KV_SIM_RETURN_SUCCESS, 1},
        {KV_HOTSWAP_SET_SWITCH, 1, true, KV_SIM_RETURN_SUCCESS, 1},
        {KV_HOTSWAP_QUERY_STATE, 0, true, KV_SIM_RETURN_SUCCESS, 1},
        {KV_HOTSWAP_SET_SWITCH, 0, false, KV_SIM_RETURN_SUCCESS, -1},
        {KV_HOTSWAP_QUERY_STATE, 0, true, KV_SIM_RETURN_SUCCESS, 0},
        // refused, nothing posted
        {KV_HOTSWAP_QUERY_STATE, 0, false, KV_SIM_RETURN_FAIL, -1},
        {KV_HOTSWAP_SET_SWITCH, 1, false, KV_SIM_RETURN_FAIL, -1},
        {KV_HOTSWAP_SET_SWITCH, 2, true, KV_SIM_RETURN_FAIL, -1},
        {KV_HOTSWAP_SET_LEVEL, 7, true, KV_SIM_RETURN_FAIL, -1},
        {KV_HOTSWAP_INVALID, 0, true, KV_SIM_RETURN_FAIL, -1},
        {KV_HOTSWAP_TYPE_MAX, 0, true, KV_SIM_RETURN_FAIL, -1},
        {0xFF, 0, true, KV_SIM_RETURN_FAIL, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.cmd) + " value " + std::to_string(c.value));
        EXPECT_EQ(c.result,
            kAPI_SimcardHotSwapMsg(static_cast<KV_HotSwapCmdType_e>(c.cmd), c.value, c.queue ? g_q : nullptr));
        const KAV_MSG_T m = next(1);
        if (c.answer < 0) {
            // A refused call, or one given no queue, posts nothing within the 1 s wait.
            EXPECT_EQ(0u, m.msg_id);
        } else {
            EXPECT_EQ(SIM_HOTSWAP, m.msg_id);
            EXPECT_EQ(c.cmd, m.arg1);
            EXPECT_EQ(c.answer, m.arg2);
        }
    }
}

TEST(SimCard, HotSwapCommandsAnswerOnTheQueueAndBadOnesAreRefused) { EXPECT_EQ(0, run(hot_swap_calls_app)); }

// Fails the test if the simulator ever starts the application.
void nothing_app(void *) { ADD_FAILURE() << "the application ran"; }

TEST(SimCard, AMalformedCardLineStopsTheRunBeforeItStarts) {
    const std::string net = write_file("card_bad.net", "at 0s registered\nat 2s sim gone\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(KAVRON_SIM_USAGE, run(nothing_app, {"--network-script", net}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("card_bad.net: line 2: expected \"sim removed\" or \"sim inserted\"")) << err;
}

}  // namespace
