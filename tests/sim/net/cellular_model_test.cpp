// The cellular model: the network timeline, the modem settings, the
// registration and packet-data state they drive.
#include "cellular_model.h"

#include <gtest/gtest.h>

namespace cell = kavron::sim::cell;

namespace {

// The script lines come in out of time order, with a comment line, a blank line and trailing
// comments, and parse_script returns them sorted by time. Units s, ms, min and h all become
// milliseconds: 1500ms is 1500, 2min is 120000 and 1h is 3600000.
TEST(NetworkScript, ParsesTheTimeline) {
    std::vector<cell::Event> ev;
    std::string error;
    ASSERT_TRUE(
        cell::parse_script("# field trace\n"
                           "at 30s coverage lost\n"
                           "at 0s registered csq 20\n"
                           "\n"
                           "at 95s coverage back   # tunnel ends\n"
                           "at 200s denied\n"
                           "at 1500ms csq 7\n"
                           "at 2min roaming\n"
                           "at 1h searching\n",
            ev, error))
        << error;
    // Nine lines of text give seven events, because the comment line and the blank line produce
    // none.
    ASSERT_EQ(7u, ev.size());
    EXPECT_EQ(0u, ev[0].at_ms);
    EXPECT_EQ(cell::Event::Registered, ev[0].kind);
    EXPECT_EQ(20, ev[0].csq);
    EXPECT_EQ(1500u, ev[1].at_ms);
    EXPECT_EQ(cell::Event::Signal, ev[1].kind);
    EXPECT_EQ(7, ev[1].csq);
    EXPECT_EQ(30000u, ev[2].at_ms);
    EXPECT_EQ(cell::Event::CoverageLost, ev[2].kind);
    EXPECT_EQ(95000u, ev[3].at_ms);
    EXPECT_EQ(cell::Event::CoverageBack, ev[3].kind);
    // The roaming line has no "csq N" clause, so its csq stays at -1.
    EXPECT_EQ(120000u, ev[4].at_ms);
    EXPECT_EQ(cell::Event::Roaming, ev[4].kind);
    EXPECT_EQ(-1, ev[4].csq);
    EXPECT_EQ(200000u, ev[5].at_ms);
    EXPECT_EQ(cell::Event::Denied, ev[5].kind);
    EXPECT_EQ(3600000u, ev[6].at_ms);
    EXPECT_EQ(cell::Event::Searching, ev[6].kind);
}

// Two events at the same time keep the order of their lines. If they were reordered, the outage
// would end before it began.
TEST(NetworkScript, SameTimeKeepsTheOrderOfTheLines) {
    std::vector<cell::Event> ev;
    std::string error;
    ASSERT_TRUE(cell::parse_script("at 5s coverage lost\nat 5s coverage back\n", ev, error));
    EXPECT_EQ(cell::Event::CoverageLost, ev[0].kind);
    EXPECT_EQ(cell::Event::CoverageBack, ev[1].kind);
}

// A power cut is parsed and sorted like any other event. Applying it to a Network changes neither
// registration nor signal.
TEST(NetworkScript, APowerCutIsALineOfTheTimelineThatLeavesTheNetworkAsItIs) {
    std::vector<cell::Event> ev;
    std::string error;
    ASSERT_TRUE(cell::parse_script("at 20s registered csq 17\nat 12s power cut\n", ev, error)) << error;
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ(12000u, ev[0].at_ms);
    EXPECT_EQ(cell::Event::PowerCut, ev[0].kind);
    // After sorting, the power cut comes first, but line still holds 2, the line it was written on
    // in the script.
    EXPECT_EQ(2, ev[0].line);
    cell::Settings settings;
    cell::Network net(settings);
    net.start_scripted();
    cell::DropReason why{};
    // apply returns true only when it drops packet data. Nothing is active after start_scripted,
    // so registering here returns false.
    ASSERT_FALSE(net.apply(ev[1], why));
    const int creg = net.creg(), csq = net.csq();
    EXPECT_FALSE(net.apply(ev[0], why));
    EXPECT_EQ(creg, net.creg());
    EXPECT_EQ(csq, net.csq());
}

// Fractional times are accepted with every unit. 0.0125s is 12.5 ms, and 1.5min is 90000 ms.
TEST(NetworkScript, FractionalTimesLikeThePinScript) {
    std::vector<cell::Event> ev;
    std::string error;
    ASSERT_TRUE(
        cell::parse_script("at 2.5s coverage lost\nat 0.0125s registered\nat 1.5min coverage back\n", ev, error))
        << error;
    // Sorting puts the 0.0125s line first, even though it is the second line of the text.
    ASSERT_EQ(3u, ev.size());
    EXPECT_EQ(13u, ev[0].at_ms);  // rounded to the millisecond
    EXPECT_EQ(2500u, ev[1].at_ms);
    EXPECT_EQ(90000u, ev[2].at_ms);
}

// Each error names its line and its cause. A time must carry a unit, so "10" and "1.5" are
// refused. The test also refuses csq 32, lac above 0xFFFF, ci at 0x10000000 and "ref 256". A '#'
// inside quotes still starts a comment, which leaves the text without its closing quote.
TEST(NetworkScript, NamesTheBadLine) {
    struct Case {
        const char *text, *error;
    };
    const Case cases[] = {
        {"at 0s registered\nat 10 coverage lost\n", "line 2: bad time \"10\""},
        {"at 5x denied", "line 1: bad time"},
        {"at .s denied", "line 1: bad time"},
        {"at 1.5 denied", "line 1: bad time"},
        {"at 0s registered csq 32", "line 1: expected \"csq N\""},
        {"at 0s registered csq", "line 1: expected \"csq N\""},
        {"at 0s coverage gone", "line 1: expected \"coverage lost\" or \"coverage back\""},
        {"at 0s denied now", "line 1: nothing may follow denied"},
        {"at 0s landed", "line 1: unknown event \"landed\""},
        {"at 1s power", "line 1: expected \"power cut\""},
        {"at 1s power off", "line 1: expected \"power cut\""},
        {"at 1s power cut now", "line 1: expected \"power cut\""},
        {"registered at 0s", "line 1: expected \"at <time> <event>\""},
        {"at 0s", "line 1: expected \"at <time> <event>\""},
        {"at 1s sms from +4917 hello", "line 1: expected sms from NUMBER \"TEXT\""},
        {"at 1s sms from +49x7 \"hi\"", "line 1: bad number \"+49x7\""},
        {"at 1s sms from +4917 \"unclosed", "line 1: text without its closing \""},
        {"at 1s sms from +4917 \"a # b\"", "line 1: text without its closing \""},
        {"at 1s sms from +4917 \"bad \\q\"", "line 1: unknown escape \\q"},
        {"at 1s sms from +4917 \"\\x4\"", "line 1: \\x needs two hex digits"},
        {"at 1s sms from +4917 \"\"", "line 1: empty message text"},
        {"at 1s sms-report lost", "line 1: expected delivered, pending or failed"},
        {"at 1s sms-report ref 256 delivered", "line 1: expected \"ref N\""},
        {"at 1s call from", "line 1: expected \"call from NUMBER\" or \"call ended\""},
        {"at 1s call ended now", "line 1: expected \"call from NUMBER\" or \"call ended\""},
        {"at 1s cell lac 0x10000 ci 1", "line 1: bad area code \"0x10000\""},
        {"at 1s cell lac 1 ci 0x10000000", "line 1: bad cell identity"},
        {"at 1s cell 1 2", "line 1: expected \"cell lac N ci N\""},
        {"at 1s \"registered\"", "line 1: a quoted text is only the text of \"sms from\""},
    };
    // Each case gets a fresh vector and error string, so no earlier case's output carries over.
    for (const Case &c : cases) {
        std::vector<cell::Event> ev;
        std::string error;
        EXPECT_FALSE(cell::parse_script(c.text, ev, error)) << c.text;
        // find returns 0 only when the error begins with the expected text, so more detail may
        // follow it.
        EXPECT_EQ(0u, error.find(c.error)) << c.text << " -> " << error;
    }
}

// These are far-end events: messages, delivery reports and calls. Cell events set the serving
// cell, and their lac and ci are accepted in hex or decimal. An sms number may be written without
// a leading '+'.
TEST(NetworkScript, FarEndEventsAndTheServingCell) {
    std::vector<cell::Event> ev;
    std::string error;
    ASSERT_TRUE(
        cell::parse_script("at 12s sms from +491701234567 \"SET INTERVAL 60\"  # a command\n"
                           "at 13s sms from 4917 \"say \\\"hi\\\"\\n\\x23 \\u20AC\"\n"
                           "at 20s sms-report delivered\n"
                           "at 21s sms-report ref 7 failed\n"
                           "at 30s call from +491701234567\n"
                           "at 40s call ended\n"
                           "at 50s cell lac 0x1A2B ci 0x00C0FFEE\n"
                           "at 51s cell lac 17 ci 99\n",
            ev, error))
        << error;
    ASSERT_EQ(8u, ev.size());
    EXPECT_EQ(cell::Event::SmsFrom, ev[0].kind);
    EXPECT_EQ(12000u, ev[0].at_ms);
    EXPECT_EQ("+491701234567", ev[0].number);
    EXPECT_EQ("SET INTERVAL 60", ev[0].text);
    EXPECT_EQ("say \"hi\"\n# \xE2\x82\xAC", ev[1].text);
    EXPECT_EQ(cell::Event::SmsReport, ev[2].kind);
    EXPECT_EQ(-1, ev[2].report_ref);
    EXPECT_EQ(0x00, ev[2].report_status);
    EXPECT_EQ(7, ev[3].report_ref);
    EXPECT_EQ(0x46, ev[3].report_status);
    EXPECT_EQ(cell::Event::CallFrom, ev[4].kind);
    EXPECT_EQ("+491701234567", ev[4].number);
    EXPECT_EQ(cell::Event::CallEnded, ev[5].kind);
    EXPECT_EQ(cell::Event::Cell, ev[6].kind);
    EXPECT_EQ(0x1A2Bu, ev[6].lac);
    EXPECT_EQ(0x00C0FFEEu, ev[6].ci);
    EXPECT_EQ(17u, ev[7].lac);
    EXPECT_EQ(99u, ev[7].ci);
    // Messages, reports and calls count as far-end events. A cell change does not.
    EXPECT_TRUE(cell::is_far_end(ev[0]));
    EXPECT_FALSE(cell::is_far_end(ev[6]));

    // the serving cell follows the settings, then the timeline
    cell::Settings s;
    // The lac setting gives the Network its serving cell before any event arrives. A Cell event
    // then replaces both lac and ci.
    ASSERT_TRUE(s.set("lac", "0x00FF", error)) << error;
    cell::Network n(s);
    EXPECT_EQ(0xFFu, n.lac());
    cell::DropReason why{};
    n.apply(ev[6], why);
    EXPECT_EQ(0x1A2Bu, n.lac());
    EXPECT_EQ(0x00C0FFEEu, n.ci());

    cell::Event one;
    // parse_event reads one event without the "at <time>" prefix, and it rejects "sms to".
    ASSERT_TRUE(cell::parse_event("sms from +4917 \"hi there\"", one, error)) << error;
    EXPECT_EQ("hi there", one.text);
    EXPECT_FALSE(cell::parse_event("sms to +4917 \"hi\"", one, error));
}

// load skips comment and blank lines, accepts CRLF endings and trims spaces around the key, the
// '=' and the value. reset brings back every default, including the imsi that load had replaced.
TEST(ModemSettings, DefaultsFileAndOptions) {
    cell::Settings s;
    EXPECT_EQ("001010123456789", s.get("imsi"));
    EXPECT_EQ("internet", s.get("apn"));
    std::string error;
    ASSERT_TRUE(s.load("# my SIM\nimsi = 262019876543210\r\n\n  apn=m2m.example  \n", error)) << error;
    EXPECT_EQ("262019876543210", s.get("imsi"));
    EXPECT_EQ("m2m.example", s.get("apn"));
    ASSERT_TRUE(s.set_assignment("iccid=8949000000000000001F", error)) << error;
    s.reset();
    EXPECT_EQ("001010123456789", s.get("imsi"));
}

// Each of these assignments must fail with a non-empty error. They cover values too long, out of
// range or badly formed, unknown keys, and a key with no '='.
TEST(ModemSettings, RefusesWhatTheRecordsCannotHold) {
    const char *bad[] = {
        "imsi=12345678901234567",  // longer than 15 digits
        "imei=49015420323751A",
        "pdp-address=10.0.0",
        "pdp-address=10.0.0.256",
        "csq=40",
        "pin-state=locked",
        "operator=0123456789012345678901234",
        "nosuch=1",
        "pdp-type=PPP",
        "apn",
        "lac=0x10000",
        "ci=268435456",
        "smsc=+49a",
        "sms-slots=0",
        "sms-slots=256",
        "call-far-end=maybe",
        "sms-report=2",
    };
    // Each assignment gets a fresh Settings, so one refusal cannot affect the next case.
    for (const char *line : bad) {
        cell::Settings s;
        std::string error;
        EXPECT_FALSE(s.set_assignment(line, error)) << line;
        EXPECT_FALSE(error.empty());
    }
    cell::Settings s;
    std::string error;
    // load stops at the first bad line and puts its number at the start of the error.
    EXPECT_FALSE(s.load("apn=ok\nimsi=x\n", error));
    EXPECT_EQ(0u, error.find("line 2: ")) << error;
}

// This helper builds an event with only a kind and a csq. The default csq of -1 stands for a line
// without a csq clause, and at_ms keeps its default.
cell::Event event(cell::Event::Kind k, int csq = -1) {
    cell::Event e;
    e.kind = k;
    e.csq = csq;
    return e;
}

// Without start_scripted, a Network starts registered at home for both circuit and packet service,
// with csq 20 and no active context. Only the defined context, cid 1, can be activated.
TEST(Network, RegisteredWithAGoodSignalFromTheStart) {
    cell::Settings s;
    cell::Network n(s);
    EXPECT_EQ(cell::kHome, n.creg());
    EXPECT_EQ(cell::kHome, n.cgreg());
    EXPECT_EQ(20, n.csq());
    EXPECT_FALSE(n.active());
    EXPECT_TRUE(n.activate(1));
    EXPECT_FALSE(n.activate(2));  // only the defined context
}

// Losing coverage drops the active context and says why, sets both registrations to searching and
// makes the signal unknown. Activation is refused until coverage returns.
TEST(Network, CoverageLostDropsPacketDataAndSearchesUntilBack) {
    cell::Settings s;
    cell::Network n(s);
    ASSERT_TRUE(n.activate(1));
    cell::DropReason why{};
    EXPECT_TRUE(n.apply(event(cell::Event::CoverageLost), why));
    EXPECT_EQ(cell::kDropCoverageLost, why);
    EXPECT_FALSE(n.active());
    EXPECT_EQ(cell::kSearching, n.creg());
    EXPECT_EQ(cell::kSearching, n.cgreg());
    EXPECT_EQ(cell::kCsqUnknown, n.csq());
    EXPECT_FALSE(n.activate(1));
    EXPECT_FALSE(n.apply(event(cell::Event::Signal, 9), why));  // the signal is remembered for later
    EXPECT_EQ(cell::kCsqUnknown, n.csq());

    // When coverage comes back, registration and the remembered csq 9 return, but the context
    // stays down.
    EXPECT_FALSE(n.apply(event(cell::Event::CoverageBack), why));
    EXPECT_EQ(cell::kHome, n.creg());
    EXPECT_EQ(9, n.csq());
    EXPECT_FALSE(n.active());  // the application brings packet data up again
    EXPECT_TRUE(n.activate(1));
}

// start_scripted begins in the searching state. A Registered event without its own csq takes the
// csq setting, 17 here.
TEST(Network, AScriptStartsSearchingAndRegistersWithTheSettingsSignal) {
    cell::Settings s;
    std::string error;
    ASSERT_TRUE(s.set("csq", "17", error));
    cell::Network n(s);
    n.start_scripted();
    EXPECT_EQ(cell::kSearching, n.creg());
    EXPECT_EQ(cell::kCsqUnknown, n.csq());
    EXPECT_FALSE(n.activate(1));
    cell::DropReason why{};
    n.apply(event(cell::Event::Registered), why);
    EXPECT_EQ(cell::kHome, n.creg());
    EXPECT_EQ(17, n.csq());
}

// Denial drops the context. A later coverage loss leaves creg at denied and returns false, because
// nothing was active to drop. Roaming with csq 12 ends the denial and allows activation again.
TEST(Network, DeniedAndRoaming) {
    cell::Settings s;
    cell::Network n(s);
    ASSERT_TRUE(n.activate(1));
    cell::DropReason why{};
    EXPECT_TRUE(n.apply(event(cell::Event::Denied), why));
    EXPECT_EQ(cell::kDropDenied, why);
    EXPECT_EQ(cell::kDenied, n.creg());
    EXPECT_FALSE(n.apply(event(cell::Event::CoverageLost), why));
    EXPECT_EQ(cell::kDenied, n.creg());  // denial outlasts the coverage
    EXPECT_FALSE(n.apply(event(cell::Event::Roaming, 12), why));
    EXPECT_EQ(cell::kRoaming, n.creg());
    EXPECT_EQ(12, n.csq());
    EXPECT_TRUE(n.activate(1));
}

// set_cfun accepts 1 and 4 but refuses 2. Mode 4 drops the context, stops searching and makes the
// signal unknown, and set_cgatt(1) is refused while in that mode.
TEST(Network, FlightModeDetachAndContextDefinition) {
    cell::Settings s;
    cell::Network n(s);
    ASSERT_TRUE(n.activate(1));
    cell::DropReason why{};
    bool dropped = false;
    EXPECT_FALSE(n.set_cfun(2, why, dropped));
    ASSERT_TRUE(n.set_cfun(4, why, dropped));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(cell::kNotSearching, n.creg());
    EXPECT_EQ(cell::kCsqUnknown, n.csq());
    EXPECT_FALSE(n.set_cgatt(1, dropped));
    ASSERT_TRUE(n.set_cfun(1, why, dropped));
    EXPECT_EQ(cell::kHome, n.creg());

    ASSERT_TRUE(n.activate(1));
    // Detaching with cgatt 0 affects only packet service: cgreg stops searching while creg stays
    // home, and activation is refused until attach.
    ASSERT_TRUE(n.set_cgatt(0, dropped));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(cell::kNotSearching, n.cgreg());
    EXPECT_EQ(cell::kHome, n.creg());
    EXPECT_FALSE(n.activate(1));
    ASSERT_TRUE(n.set_cgatt(1, dropped));

    // set_cgdcont refuses pdp type PPP. A new definition with cid 3 replaces the default, so
    // afterwards only cid 3 can be activated.
    EXPECT_FALSE(n.set_cgdcont(1, "PPP", "x", dropped));
    ASSERT_TRUE(n.set_cgdcont(3, "IPV4V6", "iot.example", dropped));
    EXPECT_EQ(3, n.cid());
    EXPECT_EQ(0, n.iptype());
    EXPECT_EQ("iot.example", n.apn());
    EXPECT_FALSE(n.activate(1));
    EXPECT_TRUE(n.activate(3));
}

}  // namespace
