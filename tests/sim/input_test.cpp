// What the user hands the simulator (options, the files they name, serial
// attachments), each case one whole session run in this process: anything
// wrong ends the session with status 2 and one line that names the option,
// before the application starts; what is accepted means one thing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"
#include "units/serial_host.h"

namespace {

// Set by entry only after the API table is bound, so expect_refused can check that a refused
// session never reached the application.
bool g_ran = false;
// Optional per-case application body; run() sets it, and entry calls it after g_ran is set.
void (*g_body)() = nullptr;

// The application entry that the session runner calls with the API table; binding the table first
// lets g_body use the kAPI_ calls.
void entry(void *table) {
    get_kAPI(table);
    g_ran = true;
    if (g_body != nullptr) g_body();
}

// Resets both globals before every session so a previous case's g_ran or body cannot leak into
// this one; returns the session's exit status unchanged.
int run(std::vector<std::string> args, void (*body)() = nullptr) {
    g_ran = false;
    g_body = body;
    return simtest::run_session({"app"}, entry, args);
}

// Space-joins the arguments for failure messages, e.g. {"--vbat", "+5"} gives "--vbat +5".
std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

class Input : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in tmpl in place, so each test gets a fresh directory and the
    // paths in expected messages are unique to it.
    void SetUp() override {
        char tmpl[] = "/tmp/kavron-siminput-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the whole directory with everything the cases wrote; the single quotes keep the path
    // one shell word, and a failing rm fails the test.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    // Writes in binary mode so carriage returns and embedded NUL bytes reach the file as given;
    // returns the full path used in the expected messages.
    std::string file(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Every case: status 2, the application never ran, and standard error is
    // exactly one line that says `says`.
    void expect_refused(const std::vector<std::string> &args, const std::string &says) {
        // Capture has to start before the session so its complaint lands in err instead of the
        // terminal.
        testing::internal::CaptureStderr();
        const int status = run(args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(2, status) << joined(args) << "\n" << err;
        EXPECT_FALSE(g_ran) << joined(args);
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the prefix.
        EXPECT_EQ(0u, err.rfind("kavron-sim: ", 0)) << joined(args) << "\n" << err;
        // Exactly one newline in all of standard error: one complete line and nothing else.
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << joined(args) << "\n" << err;
        EXPECT_NE(std::string::npos, err.find(says)) << joined(args) << "\n" << err;
    }

    std::string dir_;
};

// --- the files that options name -------------------------------------------

TEST_F(Input, OnlyRegularFilesOfAtMostOneMebibyteAreRead) {
    // Opening a FIFO for reading blocks until a writer appears, so this case passes only if the
    // file type is checked before any read.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Comment lines only, one byte past the limit.
    std::string big;
    while (big.size() < 1024 * 1024) big += "# ............................................................\n";
    // The loop overshoots 1 MiB by part of a comment line; resize cuts the text to 1 MiB + 1
    // bytes, so only the size can be at fault.
    big.resize(1024 * 1024 + 1, '.');
    const std::string big_path = file("big.conf", big);
    // Cut back to exactly 1 MiB and end on a newline, so the last, partial comment line is
    // complete and the file is valid at the boundary.
    big.resize(1024 * 1024);
    big.back() = '\n';
    const std::string just_fits = file("fits.conf", big);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        // A directory once read as an empty file: the modem never registered.
        {{"--network-script", dir_}, "--network-script: " + dir_ + " is a directory"},
        {{"--gpio-script", dir_}, "--gpio-script: " + dir_ + " is a directory"},
        {{"--modem-settings", dir_}, "--modem-settings: " + dir_ + " is a directory"},
        // Once read without end, or waited on forever.
        {{"--network-script", "/dev/zero"}, "--network-script: /dev/zero is not a regular file"},
        {{"--gpio-script", fifo}, "--gpio-script: " + fifo + " is not a regular file"},
        {{"--modem-settings", big_path}, "--modem-settings: " + big_path + " is larger than 1 MiB"},
        {{"--gpio-script", dir_ + "/none"}, "--gpio-script: cannot read " + dir_ + "/none"},
    };
    // Each row is a separate session with its own status and stderr checks.
    for (const Case &c : cases) expect_refused(c.args, c.says);
    // The boundary is inclusive: 1048576 bytes are read, 1048577 are refused.
    EXPECT_EQ(0, run({"--modem-settings", just_fits})) << "exactly 1 MiB is read";
    EXPECT_TRUE(g_ran);
}

TEST_F(Input, ErrorsInFilesNameTheOptionTheFileAndTheLine) {
    const std::string net = file("bad.net", "at 0s registered\nat 5s coverage gone\n");
    const std::string conf = file("bad.conf", "# lab\n\noperator = Lab\ncolour = blue\n");
    const std::string pins = file("bad.pins", "at 1s pin 3 high\nat 2s pin 4 sideways\n");
    // The explicit length keeps the bytes after the embedded NUL, which the plain const char*
    // constructor would stop at.
    const std::string nul = file("nul.pins", std::string("at 1s pin 3 high\nat 2s pin\0 4 high\n", 34));
    // The ESC byte must come back in the message as the text \x1b, so the terminal never receives
    // it.
    const std::string escape = file("esc.pins", "at 1s pin \x1b[31m high\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--network-script", net}, "--network-script: " + net + ": line 2: expected \"coverage lost\""},
        {{"--modem-settings", conf}, "--modem-settings: " + conf + ": line 4: unknown modem setting \"colour\""},
        {{"--gpio-script", pins}, "--gpio-script: " + pins + ": line 2: bad level \"sideways\""},
        {{"--modem", "imei=abc"}, "--modem: modem setting imei \"abc\": not a string of digits"},
        // A NUL byte cut the message short; a control byte is shown, not sent.
        {{"--gpio-script", nul}, "--gpio-script: " + nul + ": line 2: a NUL byte"},
        {{"--gpio-script", escape}, "line 1: bad pin \"\\x1b[31m\""},
        {{"--modem-settings", dir_ + "/no\nsuch"}, "--modem-settings: cannot read " + dir_ + "/no\\x0asuch"},
    };
    // The last row puts a newline in the file name; the message shows it as \x0a, which keeps the
    // complaint on one line.
    for (const Case &c : cases) expect_refused(c.args, c.says);
}

// One line rule for the three files: comments after the text, blank lines,
// white space and carriage returns.
char g_operator[32];
// -1 is neither pin level, so a run that never reaches the read cannot pass as low or high.
int g_level = -1;
UINT8 g_csq_before = 0, g_csq_after = 0;
// Reads the network values once at the start and once after the scripted changes, then the pin
// level, all from inside the application.
void read_operator() {
    kAPI_TaskSleep(1);
    kAPI_NetworkGetCops(g_operator);
    kAPI_NetworkGetCsq(&g_csq_before);
    // 1000 ticks of 5 ms each; the csq change at 4 s and the pin change at 1 s have both taken
    // effect by then.
    kAPI_TaskSleep(1000);  // 5 s: past the pin's change and the timeline's last line
    kAPI_NetworkGetCsq(&g_csq_after);
    g_level = kavron_sim_gpio_get(12);
}

// Mixes CRLF endings, leading spaces and tabs, a comment with no space before '#', and trailing
// comments in all three files.
TEST_F(Input, CommentsBlankLinesAndSpaceAreReadAlikeInEveryFile) {
    // The comment once became part of the operator's name.
    const std::string conf = file("modem.conf",
        "  # the desk's modem\r\n\r\noperator = Desk Telecom # our lab\r\n"
        "csq=25#strong\n");
    const std::string net = file("outage.net", "at 0s registered   # from the start\r\n\n\tat 4s csq 7 # weaker\n");
    const std::string pins = file("pins.txt", "# button\r\nat 1s pin 12 high # pressed\r\n");
    // Cleared first so a stale name from an earlier case cannot satisfy the check.
    g_operator[0] = '\0';
    EXPECT_EQ(0, run({"--modem-settings", conf, "--network-script", net, "--gpio-script", pins}, read_operator));
    EXPECT_STREQ("Desk Telecom", g_operator);
    // 25 comes from the settings file before the timeline changes it; 7 comes from the timeline's
    // "at 4s csq 7"; 1 is pin 12 after "at 1s pin 12 high".
    EXPECT_EQ(25, g_csq_before);
    EXPECT_EQ(7, g_csq_after);
    EXPECT_EQ(1, g_level);
}

// --- times -------------------------------------------------------------------

TEST_F(Input, TimesBeyondTheLongestAreRefusedNotWrapped) {
    // 5124095576031 h is 2^64 ms plus about 2049 s: it once fired at 2049 s.
    const std::string pins = file("wrap.pins", "at 5124095576031h pin 12 high\n");
    // 18446744073709552 s is 18446744073709552000 ms, just above 2^64 = 18446744073709551616, so
    // converting to milliseconds would overflow.
    const std::string net = file("wrap.net", "at 0s registered\nat 18446744073709552s coverage lost\n");
    // The longest time is 1000000000 s, so one millisecond more is refused.
    const std::string over = file("over.pins", "at 1000000000.001s pin 12 high\n");
    expect_refused(
        {"--gpio-script", pins}, "--gpio-script: " + pins + ": line 1: bad time \"5124095576031h\": longer than");
    expect_refused({"--network-script", net}, "line 2: bad time \"18446744073709552s\": longer than");
    expect_refused({"--gpio-script", over}, "line 1: bad time \"1000000000.001s\": longer than");
    // The longest time itself is accepted (and never reached here).
    const std::string longest = file("longest.pins", "at 1000000000s pin 12 high\nat 16666666min pin 3 high\n");
    EXPECT_EQ(0, run({"--gpio-script", longest}));
}

TEST_F(Input, StartTimesAreCheckedOnceTheirOffsetIsApplied) {
    // In UTC these are 1969-12-31T23:00:00Z, 10000-01-01T23:58:59Z and 1969-12-31T23:59:59.999Z:
    // each lies outside only after the offset is applied.
    for (const char *bad : {"1970-01-01T00:00:00+01:00", "9999-12-31T23:59:59-23:59", "1970-01-01T00:59:59.999+01:00"})
        expect_refused(
            {"--start-time", bad}, "--start-time: the time is outside 1970-01-01T00:00:00Z to 9999-12-31T23:59:59Z");
    // These land exactly on the two ends once the offset is applied: 00:00:00Z on the first day,
    // and 23:59:59Z on the last.
    for (const char *good : {"1970-01-01T01:00:00+01:00", "9999-12-31T23:59:59Z", "9999-12-31T22:59:59-01:00"}) {
        EXPECT_EQ(0, run({"--start-time", good})) << good;
        EXPECT_TRUE(g_ran) << good;
    }
}

// --- numbers ------------------------------------------------------------------

TEST_F(Input, NumbersAreDecimalDigitsWithUnitsOnlyWhereTheyBelong) {
    // Plus signs and hex prefixes must be refused inside script files too, not only on the command
    // line.
    const std::string plus_pin = file("plus.pins", "at 1s pin +5 high\n");
    const std::string plus_csq = file("plus.net", "at 0s registered csq +5\n");
    const std::string hex_time = file("hex.pins", "at 0x10s pin 5 high\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--tick-ms", "1K"}, "--tick-ms wants"},  // once 1024 ms
        {{"--tick-ms", "+5"}, "--tick-ms wants"},
        {{"--tick-ms", "5ms"}, "--tick-ms wants"},
        {{"--time-limit", "0x1p3"}, "--time-limit wants"},
        {{"--time-limit", "+5"}, "--time-limit wants"},
        {{"--time-limit", "1e3"}, "--time-limit wants"},
        {{"--time-limit", "5K"}, "--time-limit wants"},
        {{"--time-limit", "1000000001"}, "--time-limit wants"},
        {{"--heap-size", "1.5M"}, "--heap-size wants"},
        {{"--heap-size", "3G"}, "--heap-size wants"},
        {{"--heap-size", "1s"}, "--heap-size wants"},
        {{"--fs-size", "+4M"}, "--fs-size: \"+4M\""},
        {{"--vbat", "+5"}, "--vbat: \"+5\""},
        {{"--vbat", " 5"}, "--vbat: \" 5\""},
        {{"--max-resets", "0x10"}, "--max-resets: \"0x10\""},
        {{"--adc", "+1=5"}, "--adc takes"},
        {{"--modem", "csq=+5"}, "--modem: modem setting csq"},
        {{"--modem", "pdp-delay-ms=1s"}, "--modem: modem setting pdp-delay-ms"},
        {{"--gpio-script", plus_pin}, "line 1: bad pin \"+5\""},
        {{"--gpio-script", hex_time}, "line 1: bad time \"0x10s\""},
        {{"--network-script", plus_csq}, "line 1: expected \"csq N\""},
    };
    // Together the rows require plain decimal digits: no sign, leading space, hex, exponent, or
    // unit where the option takes none; --time-limit also has its ceiling of 1000000000.
    for (const Case &c : cases) expect_refused(c.args, c.says);
}

unsigned g_ticks_at_end = 0;
// Never returns, so only the time limit ends the session; g_ticks_at_end holds the tick count of
// the last wake.
void count_forever() {
    for (;;) {
        kAPI_TaskSleep(1);
        g_ticks_at_end = kAPI_GetTicks();
    }
}

TEST_F(Input, SizesTakeGAndTimeLimitsTakeFractionsAndUnits) {
    // Sizes take G and lowercase unit letters, while 3G and 1.5M are refused above.
    EXPECT_EQ(0, run({"--heap-size", "2G"}));
    EXPECT_EQ(0, run({"--heap-size", "1g", "--fs-size", "4m"}));
    struct Case {
        const char *limit;
        unsigned ticks;  // of 5 ms
    } cases[] = {{"2.5", 500}, {"1.5s", 300}, {"750ms", 150}, {"0.01min", 120}};
    // Bare numbers are seconds: "2.5" is 2500 ms or 500 ticks of 5 ms, and "0.01min" is 600 ms or
    // 120 ticks; status 4 is what a session ended by the limit returns.
    for (const Case &c : cases) {
        g_ticks_at_end = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(4, run({"--time-limit", c.limit}, count_forever)) << c.limit;
        // The message the limit prints is collected and dropped; only status and ticks are
        // checked.
        testing::internal::GetCapturedStderr();
        // One tick of slack for the wake that coincides with the limit.
        EXPECT_NEAR(c.ticks, g_ticks_at_end, 1) << c.limit;
    }
}

// --- the packet-data address ---------------------------------------------------------

char g_cgpaddr[32];
unsigned char g_ip4[4];
// Reads the address through the network service as text and through the socket service as bytes,
// so the test can check that both agree.
void read_address() {
    g_cgpaddr[0] = '\0';
    std::memset(g_ip4, 0, sizeof g_ip4);
    // If activation fails, the text stays empty and the bytes stay zero, so the checks below fail
    // visibly.
    if (kAPI_TcpipPdpActive(1, 0) != 0) return;
    KVcgpaddrParm addr{};
    kAPI_NetworkGetCgpaddr(1, &addr);
    // A bounded copy; the text must fit the 32-byte buffer.
    std::snprintf(g_cgpaddr, sizeof g_cgpaddr, "%s", addr.ipv4addr);
    struct KVipInfo ip {};
    kAPI_TcpipGetSocketPdpAddr(1, 0, &ip);
    std::memcpy(g_ip4, &ip.ip4, 4);
}

TEST_F(Input, ThePacketDataAddressIsDottedDecimalAndBothServicesShowTheSameOne) {
    struct Case {
        const char *setting, *shown;
        unsigned char bytes[4];
    } cases[] = {
        {"010.064.000.002", "10.64.0.2", {10, 64, 0, 2}},  // once 8.52.0.2 through the socket service
        {"08.0.0.1", "8.0.0.1", {8, 0, 0, 1}},             // once 0.0.0.0
        {"192.168.1.254", "192.168.1.254", {192, 168, 1, 254}},
    };
    // Leading zeros are read as decimal: "010" is 10, not octal 8, and "08" is 8, not an error.
    for (const Case &c : cases) {
        EXPECT_EQ(0, run({"--modem", std::string("pdp-address=") + c.setting}, read_address)) << c.setting;
        EXPECT_STREQ(c.shown, g_cgpaddr) << c.setting;
        EXPECT_EQ(0, std::memcmp(c.bytes, g_ip4, 4)) << c.setting << ": " << int(g_ip4[0]) << "." << int(g_ip4[1])
                                                     << "." << int(g_ip4[2]) << "." << int(g_ip4[3]);
    }
    const std::string conf = file("addr.conf", "pdp-address = 0x0a.0.0.1\n");
    // The refused forms: three or five parts, a part above 255, a part of four digits even when
    // its value is 10, a sign, an empty part, and trailing text.
    for (const char *bad : {"10.64.0", "10.64.0.2.1", "1.2.3.256", "0010.0.0.1", "+1.2.3.4", "1..2.3", "10.64.0.2x"})
        expect_refused({"--modem", std::string("pdp-address=") + bad}, "--modem: modem setting pdp-address");
    // The same rule applies in the settings file, where the message also names the line.
    expect_refused({"--modem-settings", conf}, "--modem-settings: " + conf + ": line 1: modem setting pdp-address");
}

// --- serial attachments -----------------------------------------------------------

TEST_F(Input, SerialAttachmentsThatCannotWorkAreRefused) {
    // A port somebody else listens on.
    kavron::sim::SerialLink busy;
    std::string error;
    // tcp:0 lets the system pick a free port; busy keeps listening on it, so the simulator's own
    // listen there must fail.
    ASSERT_TRUE(busy.open("tcp:0", {}, error)) << error;
    const std::string port = std::to_string(busy.tcp_port());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--uart", "2=tcp:" + port}, "--uart 2=tcp:" + port + ": cannot listen on 127.0.0.1:" + port},
        {{"--uart", "1=tcp:0", "--usb", "tcp:" + port}, "--usb tcp:" + port + ": cannot listen"},
        {{"--uart", "1=stdio", "--usb", "stdio"}, "--usb: stdio is attached to uart 1 already"},
        {{"--uart", "3=tcp:5999", "--uart", "1=tcp:5999"}, "--uart: tcp:5999 is attached to uart 3 already"},
        {{"--uart", "1=tcp:99999"}, "--uart: bad port in \"tcp:99999\""},
        {{"--usb", "tcp:-1"}, "--usb: bad port in \"tcp:-1\""},
        {{"--uart", "1=serial"}, "--uart: unknown attachment \"serial\""},
    };
    for (const Case &c : cases) expect_refused(c.args, c.says);
    // The port is released before the accepted run, so that run does not depend on it.
    busy.close();
    // Giving a port again replaces its attachment; tcp:0 may serve several.
    testing::internal::CaptureStderr();
    // Replacing uart 1's stdio with tcp:0 frees stdio for the usb port, and both tcp:0 attachments
    // are allowed at once.
    EXPECT_EQ(0, run({"--uart", "1=stdio", "--uart", "1=tcp:0", "--uart", "2=tcp:0", "--usb", "stdio"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_ran) << err;
}

TEST_F(Input, SerialScriptsAndRecordsThatCannotWorkAreRefused) {
    // A minimal valid script, used below with a record file and for replacement.
    const std::string good = file("good.txt", "at 1s \"AT\\r\\n\"\n");
    // The explicit length keeps the closing quote and newline that follow the NUL byte.
    const std::string nul = std::string("at 1s \"A\0\"\n", 11);
    struct Script {
        std::string text;
        std::string says;  // after "FILE: "
    } scripts[] = {
        {"at 1s \"AT\\r\\n\"\nat 2s AT\\r\\n\n",
            "line 2: the bytes are a text in double quotes: write \"AT\\r\\n\", not AT\\r\\n"},
        {"at 2 \"AT\"\n", "line 1: bad time \"2\""},
        {"# the '#' starts a comment\nat 1s \"AT#1\"\n", "line 2: text without its closing \""},
        {"at 1s \"\\e\"\n", "line 1: unknown escape \\e"},
        {"at 1s \"\\xg0\"\n", "line 1: \\x needs two hex digits"},
        {"at 1s \"\"\n", "line 1: an empty text (\"\") brings no bytes"},
        {"at 1s \"AT\" \"\\r\\n\"\n", "line 1: expected at TIME \"TEXT\""},
        {"after 1s \"AT\"\n", "line 1: expected at TIME \"TEXT\""},
        {nul, "line 1: a NUL byte"},
    };
    // Numbers the files so each script is written to its own path.
    int n = 0;
    for (const Script &c : scripts) {
        const std::string path = file("bad" + std::to_string(++n) + ".txt", c.text);
        // The same script must give the same message through either port, after that port's option
        // name and the path.
        expect_refused({"--uart", "3=script:" + path}, "--uart: " + path + ": " + c.says);
        expect_refused({"--usb", "script:" + path}, "--usb: " + path + ": " + c.says);
    }
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--uart", "1=script:" + dir_}, "--uart: " + dir_ + " is a directory"},
        {{"--usb", "script:" + dir_ + "/none"}, "--usb: cannot read " + dir_ + "/none"},
        {{"--uart-record", "4=" + dir_ + "/r"}, "--uart-record takes N=FILE with N 1, 2 or 3"},
        {{"--uart-record", "1="}, "--uart-record needs a file name"},
        {{"--usb-record", ""}, "--usb-record needs a file name"},
        {{"--uart-record", "2=" + dir_ + "/r", "--usb-record", dir_ + "/r"},
            "--usb-record: " + dir_ + "/r records uart 2 already"},
        // Found when the run starts: still before the application.
        {{"--uart", "1=script:" + good, "--uart-record", "1=" + dir_ + "/none/r"},
            "--uart-record 1: cannot write \"" + dir_ + "/none/r\": No such file or directory"},
        {{"--usb-record", dir_}, "--usb-record: cannot write \"" + dir_ + "\": Is a directory"},
    };
    // The last two rows fail only when the record file is opened at the run's start, yet still
    // before the application and with the system's error text.
    for (const Case &c : cases) expect_refused(c.args, c.says);
    // Giving the port again replaces the script with the attachment.
    EXPECT_EQ(0, run({"--uart", "1=script:" + good, "--uart", "1=tcp:0", "--uart-record", "1=" + dir_ + "/r"}));
    // g_ran shows that the application ran with the replaced attachment and its record file.
    EXPECT_TRUE(g_ran);
}

}  // namespace
