// Two sessions in one process: whatever the first one does to the platform
// (files, flash, ports, pins, power, clock, network, sockets, heap, tasks,
// and in builds with the internet services the SSL contexts, the MQTT
// client and the web clients), the next one starts as a first session does.  The same observing session
// runs before and after one that changes everything, and sees the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api.h"
#include "kavron_sim.h"
#include "session_run.h"
#if KAVRON_SIM_INTERNET
#include <sys/stat.h>

#include "inet_servers.h"
#include "web_server.h"
#endif

// The heap services, bound by get_kAPI; no header declares them.
extern "C" {
extern void *(*OsaMemAlloc)(void *, UINT32);
extern void *(*OsaMemFree)(void *);
}

namespace {

std::string g_seen;

void see(const char *what, long long value) {
    char line[96];
    std::snprintf(line, sizeof line, "%s=%lld\n", what, value);
    g_seen += line;
}

void see_text(const char *what, const std::string &value) { g_seen += std::string(what) + "=" + value + "\n"; }

const unsigned kPin = 1;

#if KAVRON_SIM_INTERNET
char *text(const char *s) { return const_cast<char *>(s); }

// The servers the changing session connects to (started by the test).
int g_broker_port = 0;
int g_ftp_port = 0;
const int kContext = 2;  // the SSL context the changing session sets

// What the internet units show a new boot: the SSL context's items, the MQTT
// service and its client 0, and whether the HTTP and FTP clients are set up
// or logged in (services that need that answer with their state error).
void observe_internet() {
    see("packet data", kAPI_TcpipPdpActive(1, 0));
    const KVsslContent ctx = kAPI_SslGetContextIdMsg(kContext);
    see("ssl err", ctx.err);
    see("ssl version", ctx.ssl_version);
    see_text("ssl cacert", reinterpret_cast<const char *>(ctx.ca_cert_path));
    see("ssl sni", ctx.enable_SNI);
    see("ssl auth", ctx.auth_mode);
    see("ssl ignore time", ctx.ignore_local_time);
    see("ssl negotiate", ctx.negotiate_time);

    char got[256] = {};
    see("mqtt start", kAPI_MqttStart(1));
    see("mqtt client", kAPI_MqttAccq(KV_MQTT_OP_GET, got, 0, nullptr, 0, nullptr));
    see_text("mqtt client id", got);
    got[0] = '\0';
    see("mqtt connection", kAPI_MqttConnect(KV_MQTT_OP_GET, got, 0, nullptr, 0, 0, nullptr, nullptr));
    see_text("mqtt url", got);
    see("mqtt stop", kAPI_MqttStop());

    see("http para before init", kAPI_HttpPara(text("URL"), text("http://127.0.0.1:1/")));
    kMsgQRef http_queue = nullptr;
    kAPI_MsgQCreate(&http_queue, text("http"), sizeof(KAV_MSG_T), 4, 0);
    see("http init", kAPI_HttpInit(0, http_queue));
    see("http term", kAPI_HttpTerm());
    kAPI_MsgQDelete(http_queue);

    see("ftp logout", kAPI_FtpsLogout());
    see("ftp type", kAPI_FtpsTransferType(text("A")));
}

// Leaves the internet units set up: an SSL context's items changed, the MQTT
// client acquired, configured and connected to a broker, the HTTP client set
// up with a URL, the FTP client logged in to a server.  A session of its own:
// the other one takes packet data down, which ends the connections.
void change_internet(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const char *items[][2] = {{"sslversion", "3"}, {"seclevel", "1"}, {"cacert", "/ca.pem"}, {"sni", "1"},
        {"ignorelocaltime", "0"}, {"negotiatetime", "20"}};
    for (auto &item : items) ASSERT_EQ(0, kAPI_SslSetContextIdMsg(text(item[0]), kContext, text(item[1])));

    static kMsgQRef queue;
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&queue, text("internet"), sizeof(KAV_MSG_T), 16, 0));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStart(1));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, text("left"), 0, queue));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 1, 99));
    const std::string url = "tcp://127.0.0.1:" + std::to_string(g_broker_port);
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, text(url.c_str()), 60, 1, nullptr, nullptr));

    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpInit(0, queue));
    ASSERT_EQ(KV_HTTPS_SUCCESS, kAPI_HttpPara(text("URL"), text("http://127.0.0.1:1/left")));

    kAPI_FtpsInit(KV_FTPS_USB, queue);
    KVftpsLoginMsg login{};
    std::strcpy(login.host, "127.0.0.1");
    std::strcpy(login.username, "user");
    std::strcpy(login.password, "pass");
    login.port = g_ftp_port;
    ASSERT_EQ(KV_FTPS_RESULT_OK, kAPI_FtpsLogin(login));
    KAV_MSG_T m{};
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQRecv(queue, &m, 60000 / 5));
    ASSERT_EQ(KV_FTPS_RESULT_OK, m.arg1) << "the FTP login failed";
}
#endif

// Reads what every unit shows a new boot.
void observe(void *table) {
    get_kAPI(table);
    see("ticks", kAPI_GetTicks());
    see("time", static_cast<long long>(kAPI_Time(nullptr)));

    kTaskRef me = nullptr;
    kTaskInfo info{};
    kAPI_TaskGetCurrentRef(&me);
    kAPI_GetTaskInfo(me, &info);
    see("run count", info.task_run_count);

    void *block = OsaMemAlloc(nullptr, 1000);
    see("heap block", block != nullptr);
    if (block != nullptr) OsaMemFree(block);

    std::string names;
    if (KVDIR *d = kAPI_opendir("/")) {
        while (struct dirent *e = kAPI_readdir(d)) names += std::string(e->name) + ",";
        kAPI_closedir(d);
    }
    see_text("files", names);
    see("fs free", kAPI_GetFsFreeSize(const_cast<char *>("/")));

    char nvm[16] = {};
    see("nvm read", kAPI_ReadFlashNvmPartition(0, nvm, sizeof nvm));
    std::string hex;
    for (unsigned char c : nvm) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    see_text("nvm", hex);

    KVuartConfiguration cfg{};
    see("uart config", kAPI_UartGetConfig(KV_UART, &cfg));
    see("uart baud", cfg.BaudRate);

    see("pin level", kAPI_GpioGetValue(kPin));
    see("pin direction", kAPI_GpioGetDirection(kPin));

    see("power up", kAPI_GetPowerUpEvent());
    see("sleep", kAPI_SystemSleepGet());

    t_rtc now{}, alarm{};
    see("rtc", kAPI_GetRealTimeClock(&now));
    see("rtc year", now.tm_year);
    see("rtc hour", now.tm_hour);
    kAPI_RtcGetAlarm(&alarm);
    see("alarm hour", alarm.tm_hour);

    UINT8 cfun = 0;
    see("cfun read", kAPI_NetworkGetCfun(&cfun));
    see("cfun", cfun);
    KVApnParm apn{};
    apn.cid = 1;
    see("cgdcont read", kAPI_NetworkGetCgdcont(&apn));
    see_text("apn", apn.ApnStr);

    const INT32 fd = kAPI_TcpipSocket(2, 1, 0);
    see("first socket", fd);
    if (fd >= 0) kAPI_TcpipClose(fd);

    // The SIM's message store: the index a stored message gets (the first
    // free one), as the modem reports it.
    kMsgQRef sms_queue = nullptr;
    kAPI_MsgQCreate(&sms_queue, const_cast<char *>("sms"), sizeof(KAV_MSG_T), 4, 0);
    see("sms write", kAPI_SmsWriteMsg(1, reinterpret_cast<UINT8 *>(const_cast<char *>("seen")), 4,
                         reinterpret_cast<UINT8 *>(const_cast<char *>("+491701234567")), 2, sms_queue));
    KAV_MSG_T m{};
    if (kAPI_MsgQRecv(sms_queue, &m, 100) == KV_SUCCESS) see("sms index", m.arg2);
    kAPI_MsgQDelete(sms_queue);

    see("gnss power", kAPI_GnssPowerStatusGet());
#if KAVRON_SIM_INTERNET
    observe_internet();
#endif
}

// Changes what it can and leaves things behind: a file, flash contents,
// port settings, a pin driven high, sleep allowed, the clock and an alarm
// set, the radio off and another access point, a socket and a heap block
// left open, a stored short message, the GNSS receiver on, a task left
// waiting.
void change_everything(void *table) {
    get_kAPI(table);
    KVFILE *f = kAPI_fopen("/left.txt", "w");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(5, kAPI_fwrite("left\n", 1, 5, f));
    kAPI_fclose(f);
    char nvm[16] = "first session";
    ASSERT_EQ(0, kAPI_WriteFlashNvmPartition(0, nvm, sizeof nvm));
    const KVuartConfiguration cfg = {
        KV_UART_BAUD_9600, KV_UART_WORD_LEN_8, KV_UART_ONE_STOP_BIT, KV_UART_NO_PARITY_BITS};
    ASSERT_EQ(KV_UART_RETURN_CODE_OK, kAPI_UartSetConfig(KV_UART, &cfg));
    ASSERT_EQ(KV_GPIORC_OK, kAPI_setGpioDirection(kPin, KV_GPIO_OUT_PIN));
    ASSERT_EQ(KV_GPIORC_OK, kAPI_GpioSetValue(kPin, 1));
    kAPI_SystemSleepSet(KV_SYSTEM_SLEEP_ENABLE);
    t_rtc when{};
    when.tm_year = 131;  // 2031
    when.tm_mon = 6;
    when.tm_mday = 15;
    when.tm_hour = 7;
    ASSERT_EQ(0, kAPI_SetRealTimeClock(&when));
    when.tm_hour = 9;
    kAPI_RtcSetAlarm(&when);
    ASSERT_EQ(0u, kAPI_NetworkSetCgdcont(1, const_cast<char *>("IP"), const_cast<char *>("changed.apn")));
    ASSERT_EQ(0u, kAPI_NetworkSetCfun(0));
    ASSERT_GE(kAPI_TcpipSocket(2, 1, 0), 0);
    ASSERT_NE(nullptr, OsaMemAlloc(nullptr, 4000));
    ASSERT_EQ(KV_SMS_SUCESS, kAPI_SmsWriteMsg(1, reinterpret_cast<UINT8 *>(const_cast<char *>("left")), 4,
                                 reinterpret_cast<UINT8 *>(const_cast<char *>("+491701234567")), 2, nullptr));
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON);
    static kMsgQRef queue;
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&queue, const_cast<char *>("left"), sizeof(KAV_MSG_T), 2, 0));
    kTaskRef waiter = nullptr;
    ASSERT_EQ(KV_SUCCESS, kAPI_TaskCreate(
                              &waiter, nullptr, 4096, 100, const_cast<char *>("waiter"),
                              [](void *) {
        KAV_MSG_T m{};
        kAPI_MsgQRecv(queue, &m, 0xFFFFFFFFu);
                              },
                              nullptr));
    kAPI_TaskSleep(1000);
}

int run(void (*entry)(void *)) {
    return simtest::run_session({"sessions", "--start-time", "2026-03-01T12:00:00Z", "--time-limit", "30"}, entry);
}

TEST(Sessions, WhatOneSessionDidIsGoneInTheNext) {
#if KAVRON_SIM_INTERNET
    inettest::Broker broker;
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_broker_port = broker.port();
    const std::string ftp_root = inettest::work_dir() + "/ftp";
    ASSERT_EQ(0, ::mkdir(ftp_root.c_str(), 0700));
    inettest::WebServer ftp(KAVRON_WEB_TEST_DIR, {"ftp", ftp_root});
    ASSERT_NE(0, ftp.port());
    g_ftp_port = ftp.port();
#endif
    g_seen.clear();
    EXPECT_EQ(0, run(observe));
    const std::string first = g_seen;
    run(change_everything);  // ends as a deadlock: the waiter waits for ever
#if KAVRON_SIM_INTERNET
    run(change_internet);
#endif
    EXPECT_FALSE(testing::Test::HasFailure()) << "the changing session could not change everything";
    g_seen.clear();
    EXPECT_EQ(0, run(observe));
    EXPECT_EQ(first, g_seen);
}

// What a unit says once a session, it says again in the next one.
TEST(Sessions, ANoticeSaidInOneSessionIsSaidAgainInTheNext) {
    if (sizeof(void *) <= sizeof(int)) GTEST_SKIP() << "a NOR buffer's address fits an int here: no notice";
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, run([](void *table) {
            get_kAPI(table);
            char buf[4];
            kAPI_ExtNorFlashRead(0, static_cast<int>(reinterpret_cast<std::uintptr_t>(buf)), sizeof buf);
        }));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find("external NOR flash's read and write need the 32-bit build")) << said;
    }
}

}  // namespace
