// The GNSS receiver replaying an NMEA log, cell location and the AT command
// modem in whole simulated sessions: the application's code runs as the
// first task of kavron_sim_run (5 ms ticks).
#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The report kinds of the README's table (msg_id of a report).
constexpr UINT32 kAtAnswer = 1, kNetworkReport = 2, kNmeaSentence = 3, kGnssInfo = 4;

// The drive, beside this file in the source tree.
const std::string g_log = [] {
    // The directory of this source file, through its last '/'. If the path held no '/', rfind
    // gives npos, npos + 1 wraps to 0, and only "drive.nmea" is left.
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "drive.nmea";
}();

// Every session gets the same program name and a 60 s limit, followed by the test's own options.
// The tests expect 0 from a good run and 2 when a setting or log is refused before the application
// starts.
int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"positioning-test", "--time-limit", "60"}, entry, args);
}

std::string write_file(const char *name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the session reads it.
    std::ofstream(path) << text;
    return path;
}

kMsgQRef new_queue(const char *name, UINT32 depth = 64) {
    kMsgQRef q = nullptr;
    // Queue entries are KAV_MSG_T sized. On failure the test is marked failed but goes on with a
    // null queue.
    EXPECT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&q, const_cast<char *>(name), sizeof(KAV_MSG_T), depth, 0));
    return q;
}

// kind is msg_id, arg2 tells CGPSINFO (0) from CGNSSINFO (1) in info reports, and text holds the
// arg1 bytes that arg3 pointed to.
struct Report {
    UINT32 kind = 0;
    int arg2 = 0;
    std::string text;
};

// Everything waiting on the queue now, the blocks released.
std::vector<Report> drain(kMsgQRef q) {
    std::vector<Report> out;
    KAV_MSG_T m{};
    // A zero wait takes only what is already queued. Each arg3 block is copied and then released
    // here, so callers never own one.
    while (kAPI_MsgQRecv(q, &m, 0) == KV_SUCCESS) {
        Report r;
        r.kind = m.msg_id;
        r.arg2 = m.arg2;
        if (m.arg3 != nullptr) {
            r.text.assign(static_cast<const char *>(m.arg3), static_cast<std::size_t>(m.arg1));
            kAPI_Free(m.arg3);
        }
        out.push_back(r);
    }
    return out;
}

// Sleeps until `ms` of simulated time since boot.
void sleep_until_ms(UINT32 ms) {
    // Ticks are 5 ms. At tick 100 (500 ms), sleep_until_ms(1200) sleeps (1200 - 500) / 5 = 140
    // ticks. Truncation can wake up to 4 ms early, and a time already past sleeps not at all.
    const UINT32 now = kAPI_GetTicks() * 5;
    if (ms > now) kAPI_TaskSleep((ms - now) / 5);
}

std::string one_info(kMsgQRef q, UINT8 which) {
    // The report is expected to be queued by the time the request returns, since the queue is
    // drained at once. Anything other than one info report of the asked kind turns into "(n
    // reports)", so the mismatch shows in the comparison.
    EXPECT_EQ(KV_GNSS_RETURN_CODE_OK, which == 0 ? kAPI_GPSInfoGet(0) : kAPI_GNSSInfoGet(0));
    const std::vector<Report> r = drain(q);
    if (r.size() != 1 || r[0].kind != kGnssInfo || r[0].arg2 != which)
        return "(" + std::to_string(r.size()) + " reports)";
    return r[0].text;
}

// --- GNSS -----------------------------------------------------------------------

std::vector<std::string> g_sentences;
// Shared between the simulated task and the test body; each test clears it before running.
std::vector<std::string> g_infos;

// Hot start (1 s to the first fix): the position follows the log's epochs,
// the sentences come from the first fix on, the damaged one never, and the
// end of the log takes the fix away.
void replay_app(void *table) {
    get_kAPI(table);
    kMsgQRef q = new_queue("reports");
    kMsgQRef nmea = new_queue("sentences");
    EXPECT_EQ(KV_GNSS_RETURN_CODE_ERROR, kAPI_GPSInfoGet(0));  // receiver off
    // Report kind k is enabled by bit k - 1, so GNSS info (kind 4) is 0x8 and NMEA sentences (kind
    // 3) are 0x4. Each kind goes to its own queue.
    ASSERT_EQ(0, kAPI_UrcRefRegister(q, 1u << (kGnssInfo - 1)));
    ASSERT_EQ(0, kAPI_UrcRefRegister(nmea, 1u << (kNmeaSentence - 1)));
    // Registering a listener does not power the receiver; information is still refused.
    EXPECT_EQ(KV_GNSS_RETURN_CODE_ERROR, kAPI_GPSInfoGet(0));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssStartMode(KV_GNSS_START_HOT));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON));
    EXPECT_EQ(KV_GNSS_POWER_ON, kAPI_GnssPowerStatusGet());
    ASSERT_EQ(
        KV_GNSS_RETURN_CODE_OK, kAPI_GnssNmeaDataGet(KV_GNSS_START_OUTPUT_NMEA_DATA, KV_GNSS_NMEA_DATA_GET_BY_URC));
    // With a hot start the first fix comes at 1 s. At 500 ms the fields are empty; at 1200 ms the
    // 12:35:20 epoch shows; at 2200 ms the 12:35:21 epoch shows.
    sleep_until_ms(500);
    g_infos.push_back(one_info(q, 0));  // no fix yet
    sleep_until_ms(1200);
    g_infos.push_back(one_info(q, 0));
    sleep_until_ms(2200);
    g_infos.push_back(one_info(q, 1));
    std::vector<Report> r;
    // Sentences are drained every 100 ticks (500 ms) until 7000 ms, so the 64-deep queue never
    // holds the whole replay at once.
    while (kAPI_GetTicks() * 5 < 7000) {
        kAPI_TaskSleep(100);
        for (const Report &x : drain(nmea)) r.push_back(x);
    }
    for (const Report &x : r) {
        if (x.kind == kNmeaSentence) g_sentences.push_back(x.text);
    }
    // By 7000 ms the log's epochs have run out, and the fix is gone again.
    g_infos.push_back(one_info(q, 0));  // the log has ended
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_OFF);
}

// Lines are numbered from 1. Only lines starting with '$' at or after from_line are kept, each
// with the CRLF ending the replay sends.
std::vector<std::string> log_sentences(std::size_t from_line) {
    std::ifstream f(g_log);
    std::vector<std::string> out;
    std::string line;
    for (std::size_t n = 1; std::getline(f, line); ++n) {
        if (n >= from_line && !line.empty() && line[0] == '$') out.push_back(line + "\r\n");
    }
    return out;
}

TEST(Gnss, ReplaysTheLogFromTheFirstFix) {
    g_sentences.clear();
    g_infos.clear();
    // Stderr is captured to check the notice about the skipped sentence.
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, run(replay_app, {"--gnss-nmea", g_log}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("drive.nmea: 1 sentences with a bad checksum skipped")) << err;
    ASSERT_EQ(4u, g_infos.size());
    EXPECT_EQ("+CGPSINFO: ,,,,,,,,\r\n", g_infos[0]);
    EXPECT_EQ("+CGPSINFO: 4807.041,N,01131.011,E,230394,123520,545.6,022.5,084.6\r\n", g_infos[1]);
    EXPECT_EQ("+CGNSSINFO: 3,8,3,0,4807.044,N,01131.022,E,230394,123521,545.9,022.6,084.8,2.4,0.8,2.0\r\n", g_infos[2]);
    EXPECT_EQ("+CGPSINFO: ,,,,,,,,\r\n", g_infos[3]);
    // From the second epoch (12:35:20, line 9) on, at 1 Hz: the half second
    // (line 15) left out, and the damaged sentence (line 17) never sent.
    std::vector<std::string> want;
    for (const std::string &s : log_sentences(9)) {
        if (s.find("123521.5") == std::string::npos && s.find("*00") == std::string::npos) want.push_back(s);
    }
    EXPECT_EQ(want, g_sentences);
}

// The sky is the world's: a boot that starts 1.2 s into the run (after a
// reset) sees the log where the run is, not from its start.
int g_boots = 0;

void reset_app(void *table) {
    get_kAPI(table);
    // g_boots survives the reset because it lives in the test process. The first boot only waits
    // and resets; the second does the work.
    if (++g_boots == 1) {
        sleep_until_ms(1200);
        kAPI_SysReset();
        return;
    }
    kMsgQRef q = new_queue("reports");
    ASSERT_EQ(0, kAPI_UrcRefRegister(q, 1u << (kGnssInfo - 1)));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssStartMode(KV_GNSS_START_HOT));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON));
    // Ticks restart at the reset, so 1000 ms after the second boot is 1200 + 1000 = 2200 ms of the
    // run.
    sleep_until_ms(1000);  // 2.2 s into the run
    g_infos.push_back(one_info(q, 1));
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_OFF);
}

TEST(Gnss, TheSkyGoesOnAcrossAReset) {
    g_boots = 0;
    g_infos.clear();
    ASSERT_EQ(0, run(reset_app, {"--gnss-nmea", g_log}));
    EXPECT_EQ(2, g_boots);
    ASSERT_EQ(1u, g_infos.size());
    // The epoch of 12:35:21, as at 2.2 s of a run without the reset.
    EXPECT_EQ("+CGNSSINFO: 3,8,3,0,4807.044,N,01131.022,E,230394,123521,545.9,022.6,084.8,2.4,0.8,2.0\r\n", g_infos[0]);
}

// Cold start from a setting, 10 Hz output, RMC only.
void cold_app(void *table) {
    get_kAPI(table);
    kMsgQRef q = new_queue("reports");
    // One queue takes both kinds, 0x8 | 0x4. '<<' binds tighter than '|', so no parentheses are
    // needed.
    ASSERT_EQ(0, kAPI_UrcRefRegister(q, 1u << (kGnssInfo - 1) | 1u << (kNmeaSentence - 1)));
    // No queue has asked for AT answers (kind 1), so the command is refused.
    EXPECT_FALSE(kAPI_AtSend(const_cast<char *>("AT"), 2)) << "no listener takes AT answers";
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssNmeaRateSet(KV_GNSS_NMEA_UPDATE_RATE_10HZ));
    // Rate value 3 is outside the accepted set and is refused.
    EXPECT_EQ(KV_GNSS_RETURN_CODE_ERROR, kAPI_GnssNmeaRateSet(static_cast<KV_Gnss_Nmea_Rate>(3)));
    // Bit 4 of the sentence mask selects RMC, as the getter's "RMC" confirms.
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssNmeaSentenceSet(1u << 4));  // RMC
    EXPECT_STREQ("RMC", reinterpret_cast<const char *>(kAPI_GnssNmeaSentenceGet()));
    EXPECT_EQ(
        KV_GNSS_RETURN_CODE_ERROR, kAPI_GnssNmeaDataGet(KV_GNSS_START_OUTPUT_NMEA_DATA, KV_GNSS_NMEA_DATA_GET_BY_PORT));
    ASSERT_EQ(
        KV_GNSS_RETURN_CODE_OK, kAPI_GnssNmeaDataGet(KV_GNSS_START_OUTPUT_NMEA_DATA, KV_GNSS_NMEA_DATA_GET_BY_URC));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON));  // cold by default
    // The setting delays the first fix to 2500 ms, so at 2400 ms there is none.
    sleep_until_ms(2400);
    g_infos.push_back(one_info(q, 0));
    sleep_until_ms(3100);
    std::vector<Report> r = drain(q);
    // With only RMC enabled, the window up to 3100 ms holds a single sentence.
    for (const Report &x : r) g_sentences.push_back(x.text);
    g_infos.push_back(one_info(q, 0));
}

TEST(Gnss, ColdStartWaitsForItsSettingAndFiltersTheOutput) {
    g_sentences.clear();
    g_infos.clear();
    ASSERT_EQ(0, run(cold_app, {"--gnss-nmea", g_log, "--modem", "gnss-cold-start-ms=2500"}));
    ASSERT_EQ(2u, g_infos.size());
    EXPECT_EQ("+CGPSINFO: ,,,,,,,,\r\n", g_infos[0]);
    // 12:35:22, whose RMC was damaged: speed and course from the RMC before
    EXPECT_EQ("+CGPSINFO: 4807.047,N,01131.033,E,230394,123522,546.1,022.6,084.8\r\n", g_infos[1]);
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_EQ(0u, g_sentences[0].find("$GNRMC,123521.5,"));
}

// Without a log the receiver never has a fix.
void no_log_app(void *table) {
    get_kAPI(table);
    kMsgQRef q = new_queue("reports");
    // A mask of 0 is accepted.
    ASSERT_EQ(0, kAPI_UrcRefRegister(q, 0));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssStartMode(KV_GNSS_START_HOT));
    ASSERT_EQ(KV_GNSS_RETURN_CODE_OK, kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON));
    // 1000 ticks is 5 s of simulated time, well past a hot start's first fix.
    kAPI_TaskSleep(1000);
    g_infos.push_back(one_info(q, 1));
}

TEST(Gnss, NoLogNoFix) {
    g_infos.clear();
    ASSERT_EQ(0, run(no_log_app));
    ASSERT_EQ(1u, g_infos.size());
    EXPECT_EQ("+CGNSSINFO: ,,,,,,,,,,,,,,,\r\n", g_infos[0]);
}

// A refused log stops the run before any task starts, so reaching this function is a failure.
void never_runs(void *) { ADD_FAILURE() << "the application ran"; }

TEST(Gnss, AMalformedLogStopsTheRunWithItsLine) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"$GPRMC,123519,A*6A\nGPRMC,123520,A,4807.038\n", "bad.nmea: line 2: not an NMEA sentence"},
        {"# fine\n$GPGGA,123519,4807.038,N*zz\n", "bad.nmea: line 2: the checksum is not two hexadecimal digits"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47 trailing\n",
            "line 1: not an NMEA sentence"},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same bad.nmea, and stderr must name the file and the line.
        const std::string path = write_file("bad.nmea", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(2, run(never_runs, {"--gnss-nmea", path})) << c.text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    }
    testing::internal::CaptureStderr();
    // A missing file is refused the same way, with exit 2, the option's name and the path.
    EXPECT_EQ(2, run(never_runs, {"--gnss-nmea", testing::TempDir() + "no-such.nmea"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("--gnss-nmea: ")) << err;
    EXPECT_NE(std::string::npos, err.find("no-such.nmea")) << err;
}

// --- AT commands against the network services --------------------------------------

std::vector<std::string> g_failures;  // what did not agree, with the command

std::string at(kMsgQRef q, const std::string &command) {
    std::string line = command + "\r\n";
    // The CRLF is appended here. A false return becomes "(refused)", and an answer is expected
    // queued as soon as the send returns.
    if (!kAPI_AtSend(&line[0], static_cast<UINT32>(line.size()))) return "(refused)";
    const std::vector<Report> r = drain(q);
    if (r.size() != 1 || r[0].kind != kAtAnswer) return "(" + std::to_string(r.size()) + " reports)";
    return r[0].text;
}

void expect_answer(kMsgQRef q, const std::string &command, const std::string &want) {
    const std::string got = at(q, command);
    // Disagreements are collected rather than asserted, so the test compares the whole list at the
    // end.
    if (got != want) g_failures.push_back(command + ": got " + got + " want " + want);
}

void at_app(void *table) {
    get_kAPI(table);
    kMsgQRef q = new_queue("answers");
    kMsgQRef urc = new_queue("unsolicited");
    ASSERT_EQ(0, kAPI_UrcRefRegister(q, 1u << (kAtAnswer - 1)));
    ASSERT_EQ(0, kAPI_UrcRefRegister(urc, 1u << (kNetworkReport - 1)));
    // The script registers the modem with csq 17 at 0 s; 100 ms leaves room for that to take
    // effect.
    sleep_until_ms(100);  // registered, csq 17

    UINT8 csq = 0;
    int creg = -1, cgreg = -1;
    char op[25] = {}, imsi[16] = {}, iccid[21] = {}, imei[16] = {};
    // The expected answers are built from what the services report, so AT and the services must
    // agree.
    kAPI_NetworkGetCsq(&csq);
    kAPI_NetworkGetCreg(&creg);
    kAPI_NetworkGetCgreg(&cgreg);
    kAPI_NetworkGetCops(op);
    kAPI_SysGetimsi(imsi);
    kAPI_SysGetIccid(iccid);
    kAPI_SysGetImei(imei);
    KavronVersion v{};
    kAPI_SysGetVersion(&v);
    const std::string n = std::to_string(creg);
    expect_answer(q, "AT", "OK\r\n");
    expect_answer(q, "AT+CSQ", "+CSQ: " + std::to_string(csq) + ",99\r\nOK\r\n");
    expect_answer(q, "AT+CREG?", "+CREG: 0," + n + "\r\nOK\r\n");
    expect_answer(q, "AT+CGREG?", "+CGREG: 0," + std::to_string(cgreg) + "\r\nOK\r\n");
    // Lower-case commands are accepted.
    expect_answer(q, "at+cops?", std::string("+COPS: 0,0,\"") + op + "\",7\r\nOK\r\n");
    expect_answer(q, "AT+CIMI", std::string(imsi) + "\r\nOK\r\n");
    expect_answer(q, "AT+CCID", std::string("+CCID: ") + iccid + "\r\nOK\r\n");
    expect_answer(q, "AT+CGSN", std::string(imei) + "\r\nOK\r\n");
    expect_answer(q, "AT+CGMI", std::string(v.manufacture_namestr) + "\r\nOK\r\n");
    expect_answer(q, "AT+CGMM", std::string(v.Module_modelstr) + "\r\nOK\r\n");
    expect_answer(q, "AT+CGMR", std::string(v.cgmr) + "\r\nOK\r\n");
    expect_answer(q, "ATI",
        std::string("Manufacturer: ") + v.manufacture_namestr + "\r\nModel: " + v.Module_modelstr +
            "\r\nRevision: " + v.Revision + "\r\nIMEI: " + imei + "\r\nOK\r\n");
    // the cell with +CREG=2, as kAPI_NetworkGetCpsi gives it
    KVcpsiParm cpsi{};
    kAPI_NetworkGetCpsi(&cpsi);
    char cell[64];
    // TAC as four upper-case hex digits and CellID as eight; a TAC of 0x1234 prints "1234".
    std::snprintf(
        cell, sizeof cell, ",\"%04X\",\"%08X\",7", static_cast<unsigned>(cpsi.TAC), static_cast<unsigned>(cpsi.CellID));
    expect_answer(q, "AT+CREG=2", "OK\r\n");
    expect_answer(q, "AT+CREG?", "+CREG: 2," + n + cell + "\r\nOK\r\n");
    // Back to mode 1 with +CEREG=1 as well, so the coverage changes at 1 s and 2 s raise +CREG and
    // +CEREG reports with only the status.
    expect_answer(q, "AT+CREG=1", "OK\r\n");
    expect_answer(q, "AT+CEREG=1", "OK\r\n");
    // packet data through AT, seen by the services
    expect_answer(q, "AT+CGDCONT=1,\"IP\",\"iot.example\"", "OK\r\n");
    KVApnParm apn{};
    kAPI_NetworkGetCgdcont(&apn);
    EXPECT_STREQ("iot.example", apn.ApnStr);
    expect_answer(q, "AT+CGDCONT?", "+CGDCONT: 1,\"IP\",\"iot.example\"\r\nOK\r\n");
    expect_answer(q, "AT+CGACT=1,1", "OK\r\n");
    KVAPNact act{};
    kAPI_NetworkGetCgact(&act);
    EXPECT_EQ(1, act.isActived);
    expect_answer(q, "AT+CGACT?", "+CGACT: 1,1\r\nOK\r\n");
    // errors
    expect_answer(q, "AT+CGACT=1,7", "+CME ERROR: 30\r\n");
    expect_answer(q, "AT+CFUN=7", "+CME ERROR: 50\r\n");
    expect_answer(q, "AT+CGDCONT=1,\"IP", "+CME ERROR: 50\r\n");
    expect_answer(q, "AT+XYZ", "ERROR\r\n");
    expect_answer(q, "hello", "ERROR\r\n");
    // A null command, a zero length and a 4000-byte command are all refused.
    EXPECT_FALSE(kAPI_AtSend(nullptr, 4));
    EXPECT_FALSE(kAPI_AtSend(const_cast<char *>("AT"), 0));
    std::string huge(4000, 'A');
    EXPECT_FALSE(kAPI_AtSend(&huge[0], static_cast<UINT32>(huge.size())));
    int bogus = 0;
    // A pointer that kAPI_MsgQCreate did not return is refused, as is null.
    EXPECT_EQ(-1, kAPI_UrcRefRegister(reinterpret_cast<kMsgQRef>(&bogus), 0));
    EXPECT_EQ(-1, kAPI_UrcRefRegister(nullptr, 0));
    EXPECT_EQ(-1, kAPI_UrcRefRelease(reinterpret_cast<kMsgQRef>(&bogus)));

    // the timeline: coverage lost at 1 s, back at 2 s
    sleep_until_ms(2500);
    // Reports still waiting on the network queue are recorded as disagreements; the test expects
    // exactly the four from the two coverage changes.
    for (const Report &r : drain(urc)) g_failures.push_back("unsolicited: " + r.text);
    // flight mode through AT, seen by the services
    expect_answer(q, "AT+CFUN=4", "OK\r\n");
    UINT8 fun = 0;
    kAPI_NetworkGetCfun(&fun);
    EXPECT_EQ(4, fun);
    expect_answer(q, "AT+CFUN?", "+CFUN: 4\r\nOK\r\n");
    // In flight mode registration reads as mode 1 (set earlier) with status 0.
    expect_answer(q, "AT+CREG?", "+CREG: 1,0\r\nOK\r\n");
    expect_answer(q, "AT+COPS?", "+COPS: 0\r\nOK\r\n");
    EXPECT_EQ(0, kAPI_UrcRefRelease(q));
    // After its only AT listener is released, commands are refused again.
    EXPECT_FALSE(kAPI_AtSend(const_cast<char *>("AT"), 2));
}

TEST(At, AnswersAsTheNetworkServicesDo) {
    g_failures.clear();
    const std::string script =
        write_file("at.net", "at 0s registered csq 17\nat 1s coverage lost\nat 2s coverage back\n");
    ASSERT_EQ(0, run(at_app, {"--network-script", script}));
    // Everything but the two unsolicited reports agreed.
    const std::vector<std::string> want = {"unsolicited: +CREG: 2\r\n", "unsolicited: +CEREG: 2\r\n",
        "unsolicited: +CREG: 1\r\n", "unsolicited: +CEREG: 1\r\n"};
    EXPECT_EQ(want, g_failures);
}

// --- cell location ---------------------------------------------------------------

std::vector<std::string> g_locations;

void lbs_app(void *table) {
    get_kAPI(table);
    kMsgQRef q = new_queue("location", 8);
    int bogus = 0;
    EXPECT_EQ(KV_LBS_INVALID_PARAMETER, kAPI_LocGet(1, reinterpret_cast<kMsgQRef>(&bogus), 10));
    EXPECT_EQ(KV_LBS_INVALID_PARAMETER, kAPI_LocGet(1, nullptr, 10));
    // Location needs packet data, which is not yet active.
    EXPECT_EQ(KV_LBS_RESULT_NETWORK_ERROR, kAPI_LocGet(1, q, 10));  // no packet data
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    // Ticks before and after give the delay in ms as (answered - asked) * 5.
    const UINT32 asked = kAPI_GetTicks();
    ASSERT_EQ(KV_LBS_SUCCESS, kAPI_LocGet(7, q, 10));
    KAV_MSG_T m{};
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu));
    const UINT32 answered = kAPI_GetTicks();
    char line[128];
    // The format is msg_id, result, the id passed to kAPI_LocGet, the location text or "(null)",
    // and the delay in ms.
    std::snprintf(line, sizeof line, "%u %d %d %s %u", static_cast<unsigned>(m.msg_id), m.arg1, m.arg2,
        m.arg3 ? static_cast<const char *>(m.arg3) : "(null)", static_cast<unsigned>((answered - asked) * 5));
    g_locations.push_back(line);
    if (m.arg3) kAPI_Free(m.arg3);
    // a time-out shorter than the delay
    ASSERT_EQ(KV_LBS_SUCCESS, kAPI_LocGet(8, q, 1));
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu));
    EXPECT_EQ(KV_LBS_GET_LOC_FAIL, m.arg1);
    EXPECT_EQ(nullptr, m.arg3);
}

TEST(CellLocation, AnswersWithTheServingCellsPlace) {
    g_locations.clear();
    const std::string settings =
        write_file("cells.conf", "loc-delay-ms = 1500\ncell-1234-0102030 = 52.52, 13.405, 500\n");
    ASSERT_EQ(0, run(lbs_app, {"--modem-settings", settings}));
    ASSERT_EQ(1u, g_locations.size());
    // msg_id 1, result 0, id 7, the cell's configured place with six decimals, after the 1500 ms
    // loc-delay-ms.
    EXPECT_EQ("1 0 7 52.520000,13.405000,500 1500", g_locations[0]);
    // a cell that no setting places
    g_locations.clear();
    // A different cell id matches no cell setting, so the result is 5 with no text after the same
    // delay.
    ASSERT_EQ(0, run(lbs_app, {"--modem-settings", settings, "--modem", "ci=0x00C0FFEE"}));
    ASSERT_EQ(1u, g_locations.size());
    EXPECT_EQ("1 5 7 (null) 1500", g_locations[0]);
}

TEST(CellLocation, ABadCellSettingStopsTheRun) {
    testing::internal::CaptureStderr();
    // A five-digit LAC and a latitude of 91 are both refused before the application runs, and the
    // message shows the expected key and value forms.
    EXPECT_EQ(2, run(never_runs, {"--modem", "cell-12345-1=1,2,3"}));
    EXPECT_EQ(2, run(never_runs, {"--modem", "cell-1234-1=91,2,3"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("cell-<LAC>-<CI>")) << err;
    EXPECT_NE(std::string::npos, err.find("LATITUDE,LONGITUDE,ACCURACY")) << err;
}

}  // namespace
