// The MQTT client in whole simulated sessions against a mosquitto broker this
// test starts (plain and TLS), checked from the broker's side with
// mosquitto_sub and mosquitto_pub.
#include "api.h"
#include "inet_servers.h"
#include "kavron_sim.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using inettest::Broker;
using inettest::BrokerOptions;
using inettest::ca_file;
using inettest::Process;
using inettest::run_capture;

// The messages the client posts (the README's table, written from it).
constexpr UINT32 kMsgReceived = 0x4D510001u, kMsgPublished = 0x4D510002u, kMsgLost = 0x4D510003u;
// Loss causes, as carried in arg2 of kMsgLost and as `cause` in the connection-lost callback.
constexpr int kLostBroker = 1, kLostNetwork = 2;
// A wait with no limit, used where the message has to come.
constexpr UINT32 kForever = 0xFFFFFFFFu;

// Set by each test before run() and read by the application entry, which gets only the API table.
std::string g_url;

// Runs `entry` as the application of a simulated session with a 60 s limit, with `args` appended
// (such as a network script); tests expect status 0.
int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"sim-mqtt-test", "--time-limit", "60"}, entry, args);
}

// Adapts string literals and c_str() results to the API's char * parameters.
char *s(const char *text) { return const_cast<char *>(text); }

// Created in acquire() and deleted at the end of each application, so each run has its own queue.
kMsgQRef g_queue = nullptr;

// Start, a queue, client `index` acquired.
void acquire(int index, const char *id, int server_type = 0) {
    // Packet data must be active before MqttStart (faults_app shows Start failing without it), and
    // the queue must exist before MqttAccq, which takes it.
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStart(1));
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&g_queue, s("mqtt"), sizeof(KAV_MSG_T), 64, 0));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, index, s(id), server_type, g_queue));
}

// Sets topic, then payload, then publishes, returning the code of the first step that fails.
// faults_app shows the third Pub argument rejected when 0.
KVmqttReturnCode publish(int index, const std::string &topic, const std::string &payload, int qos, int retain) {
    KVmqttReturnCode r = kAPI_MqttTopic(index, s(topic.c_str()), static_cast<int>(topic.size()));
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    r = kAPI_MqttPayload(index, const_cast<char *>(payload.data()), static_cast<int>(payload.size()));
    if (r != KV_MQTT_RESULT_SUCCESS) return r;
    return kAPI_MqttPub(index, qos, 10, retain, 0);
}

// The next message of the queue, waiting up to `ticks`; msg_id 0 when none came.
KAV_MSG_T next_message(UINT32 ticks = 2000) {
    KAV_MSG_T m{};
    // msg_id 0 marks a time-out, since the tests expect nonzero ids.
    if (kAPI_MsgQRecv(g_queue, &m, ticks) != KV_SUCCESS) m.msg_id = 0;
    return m;
}

// What mosquitto_sub shows of the retained messages under `filter`: one
// line per message, "topic qos retain hex-payload".
std::string retained(std::uint16_t port, const std::string &filter, int count, std::vector<std::string> tls = {}) {
    // -C stops after `count` messages and -W after 10 s; run_capture's 20 s cap lies above that.
    // The output format gives one line per message as "topic qos retain hex-payload".
    std::vector<std::string> argv{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", filter, "-q",
        "2", "-C", std::to_string(count), "-W", "10", "-F", "%t %q %r %x"};
    argv.insert(argv.end(), tls.begin(), tls.end());
    return run_capture(argv, 20000);
}

// --- Publishing ----------------------------------------------------------------

std::vector<KAV_MSG_T> g_done;
// Checks that GET reads back what SET stored ("id,server_type" and "url,60,1"), then publishes
// three retained messages with QoS 0, 1 and 2.
void publish_app(void *table) {
    get_kAPI(table);
    acquire(0, "kavron-pub");
    char text[256] = {};
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttAccq(KV_MQTT_OP_GET, text, 0, nullptr, 0, nullptr));
    EXPECT_STREQ("kavron-pub,0", text);
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(g_url.c_str()), 60, 1, nullptr, nullptr));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttConnect(KV_MQTT_OP_GET, text, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(g_url + ",60,1", text);
    // Bytes of every value, a zero among them; each QoS; kept by the broker.
    const std::string binary("\x00\x01\x7f\x80\xfe\xff", 6);
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, publish(0, "kavron/q0", "plain text", 0, 1));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, publish(0, "kavron/q1", binary, 1, 1));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, publish(0, "kavron/q2", std::string(1024, 'k'), 2, 1));
    // The topic and payload went with the publication.
    EXPECT_EQ(KV_MQTT_RESULT_TOPIC_EMPTY, kAPI_MqttPub(0, 1, 10, 0, 0));
    g_done.clear();
    // One kMsgPublished per publication, the QoS 0 one included.
    for (int i = 0; i < 3; ++i) g_done.push_back(next_message());
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 0, 5));
    // The first disconnect ended the connection, so a second finds none.
    EXPECT_EQ(KV_MQTT_RESULT_NO_CONNECTION, kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 0, 5));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStop());
    kAPI_MsgQDelete(g_queue);
}

TEST(SimMqtt, PublishedBytesReachTheBroker) {
    Broker broker;
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_url = "tcp://127.0.0.1:" + std::to_string(broker.port());
    ASSERT_EQ(0, run(publish_app));
    ASSERT_EQ(3u, g_done.size());
    std::vector<std::uintptr_t> numbers;
    for (const KAV_MSG_T &m : g_done) {
        EXPECT_EQ(kMsgPublished, m.msg_id);
        EXPECT_EQ(0, m.arg1);
        EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, m.arg2);
        // arg3 carries a number per publication; sorting makes the check independent of which QoS
        // finished first.
        numbers.push_back(reinterpret_cast<std::uintptr_t>(m.arg3));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ((std::vector<std::uintptr_t>{1, 2, 3}), numbers);
    // The three were retained, so a subscriber started after the session ends still gets them.
    const std::string got = retained(broker.port(), "kavron/#", 3);
    // The last field is the payload published on kavron/q0, in hex.
    EXPECT_NE(std::string::npos, got.find("kavron/q0 0 1 706c61696e2074657874\n")) << got;
    EXPECT_NE(std::string::npos, got.find("kavron/q1 1 1 00017f80feff\n")) << got;
    std::string k_hex;
    // 1024 bytes of 'k' show as "6b" repeated 1024 times.
    for (int i = 0; i < 1024; ++i) k_hex += "6b";
    EXPECT_NE(std::string::npos, got.find("kavron/q2 2 1 " + k_hex + "\n")) << got;
    // The broker saw the client's id and an orderly goodbye.
    EXPECT_NE(std::string::npos, broker.log().find("Received DISCONNECT from kavron-pub")) << broker.log();
}

// --- Subscribing -----------------------------------------------------------------

std::atomic<bool> g_subscribed{false};
std::atomic<bool> g_app_done{false};
KAV_MSG_T g_received{};
std::string g_topic, g_payload;
// Starts true so the test fails if the application never reaches the check.
bool g_second_after_unsub = true;

void subscribe_app(void *table) {
    get_kAPI(table);
    acquire(1, "kavron-sub");
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 1, s(g_url.c_str()), 30, 1, nullptr, nullptr));
    // SubTopic adds a filter (length, QoS) to the client's list; Sub with a null topic then
    // subscribes to the whole list.
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttSubTopic(1, s("cmd/#"), 5, 1));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttSubTopic(1, s("other/+"), 7, 1));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttSub(1, nullptr, 0, 0, 0));  // the list
    // Lets the sender thread publish; before this the broker would not route to this client.
    g_subscribed = true;
    // 6000 ticks of 5 ms give 30 s.
    g_received = next_message(6000);
    if (g_received.msg_id == kMsgReceived && g_received.arg3) {
        // The block holds the topic, NUL-terminated, then arg2 payload bytes. The application must
        // free it with kAPI_Free; the test searches stderr for "leak".
        const char *b = static_cast<const char *>(g_received.arg3);
        g_topic = b;
        g_payload.assign(b + g_topic.size() + 1, static_cast<std::size_t>(g_received.arg2));
        kAPI_Free(g_received.arg3);
    }
    // Unsubscribes cmd/# by name, removes other/+ from the list, then unsubscribes by list.
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttUnsub(1, s("cmd/#"), 5, 0));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttUNSubTopic(1, s("other/+"), 7));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttUnsub(1, nullptr, 0, 0));
    // Unsubscribed from both: our own publication on cmd/ does not come
    // back, only its outcome does.
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, publish(1, "cmd/after", "late", 1, 0));
    const KAV_MSG_T done = next_message(6000);
    EXPECT_EQ(kMsgPublished, done.msg_id);
    // A short wait (400 ticks, 2 s) for an echo of cmd/after, which would mean the unsubscribe did
    // not take.
    const KAV_MSG_T more = next_message(400);
    g_second_after_unsub = more.msg_id == kMsgReceived;
    // Freed so the leak check stays clean.
    if (more.msg_id == kMsgReceived) kAPI_Free(more.arg3);
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 1, 5));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttRel(1));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStop());
    kAPI_MsgQDelete(g_queue);
}

TEST(SimMqtt, SubscribedMessagesComeToTheQueue) {
    Broker broker;
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_url = "tcp://localhost:" + std::to_string(broker.port());  // through the host's resolver
    g_subscribed = false;
    std::thread sender([&] {
        // Waits up to 1000 × 10 ms = 10 s for the subscription, then publishes anyway.
        for (int i = 0; i < 1000 && !g_subscribed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run_capture({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "cmd/led/2", "-q",
                        "1", "-m", "on\tblink"},
            10000);
    });
    // Stderr is captured to find leak reports and errors from the session.
    testing::internal::CaptureStderr();
    const int status = run(subscribe_app);
    const std::string err = testing::internal::GetCapturedStderr();
    // Joined before checking, so the sender is finished with the broker.
    sender.join();
    EXPECT_EQ(0, status) << err;
    EXPECT_EQ(kMsgReceived, g_received.msg_id);
    // arg1 holds the client index in the low byte and the QoS from bit 8: 1 | 1 << 8 = 257.
    EXPECT_EQ(1 | 1 << 8, g_received.arg1);  // client 1, QoS 1, not retained
    // The payload "on\tblink" is 8 bytes.
    EXPECT_EQ(8, g_received.arg2);
    EXPECT_EQ("cmd/led/2", g_topic);
    EXPECT_EQ("on\tblink", g_payload);
    EXPECT_FALSE(g_second_after_unsub);
    EXPECT_EQ(std::string::npos, err.find("leak")) << err;  // the application freed the block
}

// --- TLS ---------------------------------------------------------------------------

struct TlsCase {
    const char *name;
    bool require_certificate;
    const char *ca;  // the context's "cacert": a file of the test CA, or null
    // Passed as the context's "seclevel" as decimal text.
    int seclevel;
    bool client_cert;
    const char *host;  // as the URL names the broker
    std::vector<std::string> sim_options;
    // Passed as "ignorelocaltime"; only clock_past_the_end sets 0, together with a later simulated
    // start time.
    int ignore_local_time;
    KVmqttReturnCode expected;
    // The test CA's certificate and key the broker serves; "wrongname" is used for the hostname
    // cases.
    const char *broker_certificate = "server";
};

// A null `ca` succeeds only with seclevel 0; with seclevel 1 the connect fails with NOT_SET_CERTS.
// The mutual cases make the broker require client certificates.
const TlsCase kTlsCases[] = {
    {"server_checked", false, "ca.pem", 1, false, "localhost", {}, 1, KV_MQTT_RESULT_SUCCESS},
    {"server_checked_by_address", false, "ca.pem", 1, false, "127.0.0.1", {}, 1, KV_MQTT_RESULT_SUCCESS},
    {"unchecked", false, nullptr, 0, false, "localhost", {}, 1, KV_MQTT_RESULT_SUCCESS},
    {"another_ca", false, "other-ca.pem", 1, false, "localhost", {}, 1, KV_MQTT_RESULT_SSL_HANDSHAKE_ERR},
    {"no_ca_set", false, nullptr, 1, false, "localhost", {}, 1, KV_MQTT_RESULT_NOT_SET_CERTS},
    {"clock_past_the_end", false, "ca.pem", 1, false, "localhost", {"--start-time", "2040-01-01T00:00:00Z"}, 0,
        KV_MQTT_RESULT_SSL_HANDSHAKE_ERR},
    {"broker_of_another_name", false, "ca.pem", 1, false, "localhost", {}, 1, KV_MQTT_RESULT_SSL_HANDSHAKE_ERR,
        "wrongname"},
    {"another_name_unchecked", false, nullptr, 0, false, "localhost", {}, 1, KV_MQTT_RESULT_SUCCESS, "wrongname"},
    {"mutual", true, "ca.pem", 2, true, "localhost", {}, 1, KV_MQTT_RESULT_SUCCESS},
    {"mutual_without_our_certificate", true, "ca.pem", 1, false, "localhost", {}, 1, KV_MQTT_RESULT_SSL_HANDSHAKE_ERR},
};

// Copied per case, since the application entry can reach the case only through globals.
TlsCase g_tls;
// Starts as a failure, so an application that stops before connecting cannot pass a success case.
KVmqttReturnCode g_connect = KV_MQTT_RESULT_FAIL;

void tls_app(void *table) {
    get_kAPI(table);
    acquire(0, "kavron-tls", 1);
    // SSL context id 3, tied to client 0 by MqttSslCfg below; faults_app shows id 10 rejected.
    const int ctx = 3;
    if (g_tls.ca) {
        // The CA as a file of the module's file system.
        KVFILE *f = kAPI_fopen("ca.pem", "w");
        ASSERT_NE(nullptr, f);
        const std::string pem = inettest::read_text(ca_file(g_tls.ca));
        ASSERT_EQ(1, kAPI_fwrite(pem.data(), pem.size(), 1, f));
        kAPI_fclose(f);
        ASSERT_EQ(0, kAPI_SslSetContextIdMsg(s("cacert"), ctx, s("ca.pem")));
    }
    if (g_tls.client_cert) {
        // The certificate and key as PEM text.
        static std::string cert, key;
        cert = inettest::read_text(ca_file("client.pem"));
        key = inettest::read_text(ca_file("client.key"));
        ASSERT_EQ(0, kAPI_SslSetContextIdMsg(s("clientcert"), ctx, &cert[0]));
        ASSERT_EQ(0, kAPI_SslSetContextIdMsg(s("clientkey"), ctx, &key[0]));
    }
    ASSERT_EQ(0, kAPI_SslSetContextIdMsg(s("seclevel"), ctx, s(std::to_string(g_tls.seclevel).c_str())));
    ASSERT_EQ(
        0, kAPI_SslSetContextIdMsg(s("ignorelocaltime"), ctx, s(std::to_string(g_tls.ignore_local_time).c_str())));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttSslCfg(KV_MQTT_OP_SET, nullptr, 0, ctx));
    g_connect = kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(g_url.c_str()), 60, 1, nullptr, nullptr);
    // Only a connected client publishes and checks the outcome; failure cases go straight to
    // release.
    if (g_connect == KV_MQTT_RESULT_SUCCESS) {
        EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, publish(0, "secure/hello", "over TLS", 1, 1));
        const KAV_MSG_T done = next_message(6000);
        EXPECT_EQ(kMsgPublished, done.msg_id);
        EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, done.arg2);
        EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 0, 5));
    }
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStop());
    kAPI_MsgQDelete(g_queue);
}

class SimMqttTls : public testing::TestWithParam<TlsCase> {};

TEST_P(SimMqttTls, Connect) {
    g_tls = GetParam();
    // Without the test CA no broker or client can be configured.
    ASSERT_FALSE(ca_file("ca.pem").empty());
    BrokerOptions o;
    o.tls = true;
    o.require_certificate = g_tls.require_certificate;
    o.certificate = g_tls.broker_certificate;
    Broker broker(o);
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_url = std::string("ssl://") + g_tls.host + ":" + std::to_string(broker.port());
    ASSERT_EQ(0, run(tls_app, g_tls.sim_options));
    EXPECT_EQ(g_tls.expected, g_connect) << broker.log();
    if (g_tls.expected == KV_MQTT_RESULT_SUCCESS) {
        // --insecure skips mosquitto_sub's hostname check, so this check also works against the
        // "wrongname" broker.
        std::vector<std::string> tls{"--cafile", ca_file("ca.pem"), "--insecure"};
        if (g_tls.require_certificate)
            tls.insert(tls.end(), {"--cert", ca_file("client.pem"), "--key", ca_file("client.key")});
        // The payload "over TLS", in hex, as published retained with QoS 1.
        EXPECT_EQ("secure/hello 1 1 6f76657220544c53\n", retained(broker.port(), "secure/#", 1, tls));
    }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Contexts, SimMqttTls, testing::ValuesIn(kTlsCases),
    [](const testing::TestParamInfo<TlsCase> &i) { return std::string(i.param.name); });

// --- Packet data going down ----------------------------------------------------------

std::atomic<int> g_lost_calls{0};
std::atomic<int> g_lost_cause{0};
KAV_MSG_T g_lost{};
KVmqttReturnCode g_pub_after = KV_MQTT_RESULT_SUCCESS;
UINT32 g_lost_at = 0;

void outage_app(void *table) {
    get_kAPI(table);
    acquire(0, "kavron-will");
    // The lambda captures nothing, so it converts to a plain function pointer. The stored value
    // mixes index and cause: client 0 with cause 2 gives 0 * 100 + 2 = 2.
    kAPI_MqttConnLostCb([](int index, int cause) {
        g_lost_calls++;
        g_lost_cause = index * 100 + cause;
    });
    // Topic length 18 and message length 4 match the literals.
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttWillTopic(0, s("status/kavron-will"), 18));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttWillMsg(0, s("gone"), 4));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(g_url.c_str()), 60, 1, nullptr, nullptr));
    // The network script cuts coverage at 1.5 s, so this wait ends with the loss.
    g_lost = next_message(kForever);  // the connection lost, at the outage
    // Ticks at the loss, checked by the test against the outage time.
    g_lost_at = kAPI_GetTicks();
    // Publishing after the loss must fail with NO_CONNECTION.
    g_pub_after = publish(0, "status/x", "y", 1, 0);
    char text[256] = {};
    // GET reports the connection state as text; "0" after the loss.
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttDisConnect(KV_MQTT_OP_GET, text, 0, 0));
    EXPECT_STREQ("0", text);
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStop());
    kAPI_MsgQDelete(g_queue);
}

TEST(SimMqtt, OutageCutsTheConnectionAndTheBrokerSendsTheWill) {
    Broker broker;
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_url = "tcp://127.0.0.1:" + std::to_string(broker.port());
    // A subscriber for the will, subscribed before the application starts.
    Process will({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "status/#", "-C", "1",
        "-W", "30", "-F", "%t %p", "-i", "will-watcher"});
    // The will is sent only once, so the subscription must be in place before the session starts.
    ASSERT_TRUE(broker.wait_log("Received SUBSCRIBE from will-watcher", 10000)) << broker.log();
    const std::string script = inettest::work_dir() + "/mqtt-outage.net";
    {
        FILE *f = std::fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The simulated network is registered at 0 s and loses coverage at 1500 ms.
        std::fputs("at 0s registered csq 20\nat 1500ms coverage lost\n", f);
        std::fclose(f);
    }
    g_lost_calls = 0;
    ASSERT_EQ(0, run(outage_app, {"--network-script", script}));
    EXPECT_EQ(kMsgLost, g_lost.msg_id);
    EXPECT_EQ(0, g_lost.arg1);
    EXPECT_EQ(kLostNetwork, g_lost.arg2);
    // 300 ticks of 5 ms are 1.5 s.
    EXPECT_GE(g_lost_at, 300u);  // not before the outage at 1.5 s
    // The callback fires once per loss, beside the queue message.
    EXPECT_EQ(1, g_lost_calls.load());
    EXPECT_EQ(kLostNetwork, g_lost_cause.load());
    EXPECT_EQ(KV_MQTT_RESULT_NO_CONNECTION, g_pub_after);
    // The broker sends the will because the client never disconnected cleanly.
    ASSERT_TRUE(will.wait_exit(20000));
    EXPECT_EQ("status/kavron-will gone\n", will.output());
}

// The broker closes the connection (it takes the client id over for a
// newer connection): the application hears of it as a loss by the broker.
void takeover_app(void *table) {
    get_kAPI(table);
    acquire(0, "kavron-twin");
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(g_url.c_str()), 60, 1, nullptr, nullptr));
    // Reuses the subscribe flag to start the twin only after this client is connected.
    g_subscribed = true;
    g_lost = next_message(6000);
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStop());
    kAPI_MsgQDelete(g_queue);
}

TEST(SimMqtt, BrokerClosingTheConnectionIsALoss) {
    Broker broker;
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_url = "tcp://127.0.0.1:" + std::to_string(broker.port());
    g_subscribed = false;
    // Connects with the same client id, so the broker drops the earlier connection.
    std::thread twin([&] {
        for (int i = 0; i < 1000 && !g_subscribed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run_capture({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-i", "kavron-twin", "-t",
                        "x", "-m", "y"},
            10000);
    });
    ASSERT_EQ(0, run(takeover_app));
    twin.join();
    EXPECT_EQ(kMsgLost, g_lost.msg_id);
    EXPECT_EQ(kLostBroker, g_lost.arg2);
}

// --- Faults ----------------------------------------------------------------------------

std::uint16_t g_refused = 0, g_silent = 0;
std::uint16_t g_password_port = 0;

void faults_app(void *table) {
    get_kAPI(table);
    // Before the service starts, and packet data.
    EXPECT_EQ(KV_MQTT_RESULT_NETWORK_NO_OPEN, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("a"), 0, nullptr));
    EXPECT_EQ(KV_MQTT_RESULT_NETWORK_NO_OPEN, kAPI_MqttStop());
    EXPECT_EQ(KV_MQTT_RESULT_NETWORK_OPEN_FAIL, kAPI_MqttStart(1));  // no packet data yet
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttStart(0));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttStart(1));
    // A second start fails with HAVE_OPENED and changes nothing.
    EXPECT_EQ(KV_MQTT_RESULT_NETWORK_HAVE_OPENED, kAPI_MqttStart(1));
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&g_queue, s("mqtt"), sizeof(KAV_MSG_T), 16, 0));
    // Client indexes and acquiring.
    EXPECT_EQ(KV_MQTT_RESULT_CLINET_INDEX_ERR, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 2, s("a"), 0, g_queue));
    EXPECT_EQ(KV_MQTT_RESULT_CLINET_INDEX_ERR, kAPI_MqttTopic(-1, s("t"), 1));
    EXPECT_EQ(KV_MQTT_RESULT_CLIENT_NOT_ACCQ, kAPI_MqttTopic(0, s("t"), 1));
    EXPECT_EQ(KV_MQTT_RESULT_CLIENT_NOT_ACCQ, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, nullptr, 0, g_queue));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s(""), 0, g_queue));
    // A client id whose last byte does not form valid UTF-8.
    EXPECT_EQ(KV_MQTT_RESULT_BAD_UTF8_STR, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("bad\xc3"), 0, g_queue));
    // Server types 0 and 1 are used in these tests; 2 is rejected.
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("a"), 2, g_queue));
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("kavron-faults"), 0, g_queue));
    EXPECT_EQ(KV_MQTT_RESULT_CLIENT_IN_USE, kAPI_MqttAccq(KV_MQTT_OP_SET, nullptr, 0, s("b"), 0, g_queue));
    // Topics and payloads.
    EXPECT_EQ(KV_MQTT_RESULT_TOPIC_EMPTY, kAPI_MqttTopic(0, s(""), 0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttTopic(0, nullptr, 4));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttTopic(0, s("t"), -1));
    EXPECT_EQ(KV_MQTT_RESULT_BAD_UTF8_STR, kAPI_MqttTopic(0, s("a\xff"), 2));
    // Wildcards are refused in a publication topic.
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttTopic(0, s("a/#"), 3));  // no wildcards in a publication
    static char big[20000];
    std::memset(big, 'x', sizeof big);
    // `big` is 20000 bytes, so each length read stays inside it. A 1025-byte topic is refused;
    // 10240 payload bytes pass and 10241 do not.
    EXPECT_EQ(KV_MQTT_RESULT_EXCEED_MAX_VAL, kAPI_MqttTopic(0, big, 1025));
    EXPECT_EQ(KV_MQTT_RESULT_EXCEED_MAX_VAL, kAPI_MqttPayload(0, big, 10241));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttPayload(0, big, 10240));
    // '#' must be the last level; QoS 3 is out of range.
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttSubTopic(0, s("a/#/b"), 5, 0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttSubTopic(0, s("a"), 1, 3));
    // Without checking UTF-8 (item 0), a topic of other bytes passes.
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 0, 0));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttTopic(0, s("a\xff"), 2));
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 0, 1));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 7, 1));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttSslCfg(KV_MQTT_OP_SET, nullptr, 0, 10));
    // Out of order: publishing and subscribing before connecting.
    EXPECT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttTopic(0, s("t"), 1));
    EXPECT_EQ(KV_MQTT_RESULT_NO_CONNECTION, kAPI_MqttPub(0, 1, 10, 0, 0));
    EXPECT_EQ(KV_MQTT_RESULT_NO_CONNECTION, kAPI_MqttSub(0, s("t"), 1, 0, 0));
    EXPECT_EQ(KV_MQTT_RESULT_NO_CONNECTION, kAPI_MqttDisConnect(KV_MQTT_OP_SET, nullptr, 0, 1));
    // Bad URLs, names that do not resolve, a port nobody listens on, a
    // server that never answers (operation time-out 1 s), a wrong password.
    auto connect = [](const std::string &url, const char *user = nullptr, const char *pass = nullptr) {
        return kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, s(url.c_str()), 60, 1, s(user), s(pass));
    };
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, connect("http://127.0.0.1:1883"));
    // Port 99999 lies above 65535; the next case has an empty host.
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, connect("tcp://127.0.0.1:99999"));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, connect("tcp://:1883"));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER,
        kAPI_MqttConnect(KV_MQTT_OP_SET, nullptr, 0, nullptr, 60, 1, nullptr, nullptr));
    // Names under the reserved .invalid domain never resolve.
    EXPECT_EQ(KV_MQTT_RESULT_DNS_ERROR, connect("tcp://no-such-host.invalid:1883"));
    // This port was found free and nothing binds it, so the connection is refused.
    EXPECT_EQ(KV_MQTT_RESULT_SOCK_CONN_FAIL, connect("tcp://127.0.0.1:" + std::to_string(g_refused)));
    // Item 1 is the operation time-out in seconds: 1 here, back to 30 below for the password
    // broker.
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 1, 1));
    const UINT32 before = kAPI_GetTicks();
    EXPECT_EQ(KV_MQTT_RESULT_TIMOUT, connect("tcp://127.0.0.1:" + std::to_string(g_silent)));
    // 200 ticks of 5 ms are 1 s.
    EXPECT_GE(kAPI_GetTicks() - before, 200u);  // 1 s of 5 ms ticks
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, kAPI_MqttCfg(KV_MQTT_OP_SET, nullptr, 0, 1, 30));
    const std::string pw = "tcp://127.0.0.1:" + std::to_string(g_password_port);
    // mosquitto answers a wrong password with "not authorised" (5).
    EXPECT_EQ(KV_MQTT_RESULT_NOT_AUTHORIZED, connect(pw, "device", "wrong"));
    // The client is still good: the right password connects.
    ASSERT_EQ(KV_MQTT_RESULT_SUCCESS, connect(pw, "device", "s3cret"));
    // A connected client cannot connect again or be released.
    EXPECT_EQ(KV_MQTT_RESULT_CLIENT_IN_USE, connect(pw, "device", "s3cret"));
    EXPECT_EQ(KV_MQTT_RESULT_CLIENT_NOT_REL, kAPI_MqttRel(0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttPub(0, 3, 10, 0, 0));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER, kAPI_MqttPub(0, 1, 0, 0, 0));
    // Operation type 7 is refused, as is a GET without a text buffer.
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER,
        kAPI_MqttConnect(static_cast<KVmqttOperationType>(7), nullptr, 0, s("tcp://a"), 60, 1, nullptr, nullptr));
    EXPECT_EQ(KV_MQTT_RESULT_INVALID_PARAMETER,
        kAPI_MqttConnect(KV_MQTT_OP_GET, nullptr, 0, nullptr, 0, 0, nullptr, nullptr));
    // Left connected and acquired: the end of the run closes it and says so.
    kAPI_MsgQDelete(g_queue);
}

TEST(SimMqtt, FaultsFailWithTheirCodes) {
    // A password file for the user "device".
    const std::string passwords = inettest::work_dir() + "/passwords";
    // -c creates the file and -b takes the password from the command line.
    run_capture({"mosquitto_passwd", "-c", "-b", passwords, "device", "s3cret"}, 10000);
    BrokerOptions o;
    o.password_file = passwords;
    Broker broker(o);
    ASSERT_TRUE(broker.ready()) << broker.log();
    g_password_port = broker.port();
    // Both ports are free as of these calls; only g_silent gets a listener.
    g_refused = inettest::free_port();
    g_silent = inettest::free_port();
    // The listener accepts TCP connections into its backlog but never answers MQTT, so the connect
    // times out. The Process destructor stops it.
    Process listener({"/usr/bin/python3", "-c",
        "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('127.0.0.1'," +
            std::to_string(g_silent) + "))\ns.listen(4)\ntime.sleep(120)\n"});
    // The time-out case needs the listener bound first.
    ASSERT_TRUE(inettest::wait_port(g_silent, 10000));
    testing::internal::CaptureStderr();
    const int status = run(faults_app);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    // The client was left connected and acquired, so the end of the session closes it and reports
    // this on stderr.
    EXPECT_NE(std::string::npos, err.find("mqtt: 1 connection that the application left open was closed")) << err;
}

}  // namespace
