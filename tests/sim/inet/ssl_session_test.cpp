// The raw SSL sessions in whole simulated sessions: the application connects
// a socket to an `openssl s_server` this test starts, runs kAPI_SslHandShake
// on it and talks through the session.  Certificates come from the test CA
// (testca.py), made when the program starts.
#include "api.h"
#include "inet_servers.h"
#include "kavron_sim.h"
#include "loopback.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using inettest::ca_file;
using inettest::Process;
using inettest::read_text;

constexpr INT32 AF_INET_ = 2, SOCK_STREAM_ = 1;

// What the services return (the README's table, written from it).
constexpr INT32 kErrParam = -1, kErrBadCert = -2, kErrName = -3, kErrExpired = -4, kErrTimeout = -5, kErrBroken = -6,
                kErrConfig = -8;

std::uint16_t g_port = 0;

using simtest::loopback;

INT32 connected_tcp(std::uint16_t port) {
    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    const KVsockAddr a = loopback(port);
    if (fd < 0 || kAPI_TcpipConnect(fd, &a, sizeof a) != 0) return -1;
    return fd;
}

int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"sim-ssl-test", "--time-limit", "60"}, entry, args);
}

// An s_server on a free port that reverses each line it gets (-rev), with
// the named certificate and key of the test CA, and more options.
std::unique_ptr<Process> start_server(const std::string &cert, std::vector<std::string> more = {}) {
    g_port = inettest::free_port();
    std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(g_port), "-rev"};
    if (!cert.empty()) {
        argv.insert(argv.end(), {"-cert", ca_file(cert + ".pem"), "-key", ca_file(cert + ".key")});
    }
    argv.insert(argv.end(), more.begin(), more.end());
    auto p = std::make_unique<Process>(argv);
    EXPECT_TRUE(inettest::wait_port(g_port, 10000)) << p->output();
    return p;
}

// The record of one handshake, and the text it points to.
struct Handshake {
    std::string ca, cert, key, psk, psk_id, host = "127.0.0.1";
    UINT8 auth = 1, ignore_time = 1, sni = 0, version = 4;
    UINT16 negotiate = 0;
    UINT32 timeout_ms = 0;
    KVSslCtx_t ctx{};

    KVSslCtx_t *record(INT32 fd) {
        ctx = KVSslCtx_t{};
        ctx.fd = static_cast<UINT32>(fd);
        ctx.auth_mode = auth;
        ctx.ignore_local_time = ignore_time;
        ctx.enable_SNI = sni;
        ctx.ssl_version = version;
        ctx.negotiate_time = negotiate;
        ctx.timeout_ms = timeout_ms;
        auto put = [](std::string &s, INT8 *&p, UINT32 &len) {
            p = s.empty() ? nullptr : reinterpret_cast<INT8 *>(&s[0]);
            len = static_cast<UINT32>(s.size());
        };
        put(ca, ctx.root_ca, ctx.root_ca_len);
        put(cert, ctx.client_cert, ctx.client_cert_len);
        put(key, ctx.client_key, ctx.client_key_len);
        put(psk, ctx.psk, ctx.psk_len);
        put(psk_id, ctx.psk_id, ctx.psk_id_len);
        ctx.ipstr = host.empty() ? nullptr : reinterpret_cast<INT8 *>(&host[0]);
        return &ctx;
    }
};

Handshake g_hs;
INT32 g_result = 0;
std::string g_answer;

// Reads until a newline (or an error): the server's answer to one line.
std::string read_line(UINT32 id, INT32 &last) {
    std::string out;
    char buf[64];
    for (;;) {
        last = kAPI_SslRead(id, reinterpret_cast<INT8 *>(buf), sizeof buf);
        if (last <= 0) return out;
        out.append(buf, static_cast<std::size_t>(last));
        if (out.back() == '\n') return out;
    }
}

// Handshake with g_hs; on success one line there and back, then close.
void exchange_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 fd = connected_tcp(g_port);
    ASSERT_GE(fd, 0);
    g_result = kAPI_SslHandShake(g_hs.record(fd));
    g_answer.clear();
    if (g_result >= 0) {
        char line[] = "hello kavron\n";
        EXPECT_EQ(13, kAPI_SslSend(static_cast<UINT32>(g_result), reinterpret_cast<INT8 *>(line), 13));
        INT32 last = 0;
        g_answer = read_line(static_cast<UINT32>(g_result), last);
        kAPI_SslClose(static_cast<UINT32>(g_result));
    }
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSsl, HandshakeAndOneLineBothWays) {
    ASSERT_FALSE(ca_file("ca.pem").empty());
    auto server = start_server("server");
    g_hs = Handshake{};
    g_hs.ca = read_text(ca_file("ca.pem"));
    ASSERT_EQ(0, run(exchange_app));
    EXPECT_EQ(0, g_result);  // the first session id
    EXPECT_EQ("norvak olleh\n", g_answer);
}

// Each failure class, and what turns it off.
struct Case {
    const char *name;
    const char *server_cert;
    std::vector<std::string> server_options;
    std::vector<std::string> sim_options;
    UINT8 auth, ignore_time;
    const char *client;  // "client": present the client certificate and key
    INT32 expected;
    const char *host = "127.0.0.1";  // ipstr
    UINT8 sni = 0;
};

const Case kCases[] = {
    {"self_signed_stranger", "stranger", {}, {}, 1, 1, nullptr, kErrBadCert},
    {"stranger_without_check", "stranger", {}, {}, 0, 1, nullptr, 0},
    {"wrong_name", "wrongname", {}, {}, 1, 1, nullptr, kErrName},
    {"expired_dates_checked", "expired", {}, {}, 1, 0, nullptr, kErrExpired},
    {"expired_dates_ignored", "expired", {}, {}, 1, 1, nullptr, 0},
    // A good certificate, the platform's clock moved past its end.
    {"clock_past_the_end", "server", {}, {"--start-time", "2040-01-01T00:00:00Z"}, 1, 0, nullptr, kErrExpired},
    {"clock_past_the_end_ignored", "server", {}, {"--start-time", "2040-01-01T00:00:00Z"}, 1, 1, nullptr, 0},
    // TLS 1.3: the server's refusal comes after the client's handshake ends.
    {"server_wants_our_certificate", "server", {"-Verify", "1", "-CAfile", "ca"}, {}, 1, 1, nullptr, kErrBadCert},
    {"mutual", "server", {"-Verify", "1", "-CAfile", "ca"}, {}, 2, 1, "client", 0},
    // A server of two names: the certificate for "localhost" only to a
    // client that names it (SNI), another name's to the rest.
    {"server_name_sent", "wrongname", {"-servername", "localhost", "-cert2", "server.pem", "-key2", "server.key"}, {},
        1, 1, nullptr, 0, "localhost", 1},
    {"server_name_not_sent", "wrongname", {"-servername", "localhost", "-cert2", "server.pem", "-key2", "server.key"},
        {}, 1, 1, nullptr, kErrName, "localhost", 0},
};

class SimSslCases : public testing::TestWithParam<Case> {};

TEST_P(SimSslCases, HandshakeResult) {
    const Case &c = GetParam();
    ASSERT_FALSE(ca_file("ca.pem").empty());
    std::vector<std::string> opts = c.server_options;
    for (auto &o : opts) {
        if (o == "ca") o = ca_file("ca.pem");
        if (o == "server.pem" || o == "server.key") o = ca_file(o);
    }
    auto server = start_server(c.server_cert, opts);
    g_hs = Handshake{};
    g_hs.ca = read_text(ca_file("ca.pem"));
    g_hs.auth = c.auth;
    g_hs.ignore_time = c.ignore_time;
    g_hs.host = c.host;
    g_hs.sni = c.sni;
    if (c.client) {
        g_hs.cert = read_text(ca_file(std::string(c.client) + ".pem"));
        g_hs.key = read_text(ca_file(std::string(c.client) + ".key"));
    }
    ASSERT_EQ(0, run(exchange_app, c.sim_options));
    if (c.expected == 0) {
        EXPECT_GE(g_result, 0);
        EXPECT_EQ("norvak olleh\n", g_answer);
    } else {
        EXPECT_EQ(c.expected, g_result);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, SimSslCases, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A pre-shared key in place of certificates.
TEST(SimSsl, PreSharedKey) {
    auto server = start_server("", {"-nocert", "-psk", "6b6176726f6e2d6b6579", "-psk_identity", "device-7"});
    g_hs = Handshake{};
    g_hs.auth = 0;
    g_hs.psk = "kavron-key";
    g_hs.psk_id = "device-7";
    g_hs.version = 3;  // TLS 1.2: its PSK cipher suites need no certificate
    ASSERT_EQ(0, run(exchange_app));
    EXPECT_GE(g_result, 0);
    EXPECT_EQ("norvak olleh\n", g_answer);
}

// A server that accepts the connection and never says a word: the
// handshake ends at negotiate_time, in simulated time too.
UINT32 g_waited_ticks = 0;
void silent_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 fd = connected_tcp(g_port);
    ASSERT_GE(fd, 0);
    const UINT32 before = kAPI_GetTicks();
    g_result = kAPI_SslHandShake(g_hs.record(fd));
    g_waited_ticks = kAPI_GetTicks() - before;
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSsl, SilentServerTimesOut) {
    // A listening socket that nobody serves: the kernel completes the
    // connection, and no byte ever comes back.
    g_port = inettest::free_port();
    Process listener({"/usr/bin/python3", "-c",
        "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('127.0.0.1'," +
            std::to_string(g_port) + "))\ns.listen(4)\ntime.sleep(120)\n"});
    ASSERT_TRUE(inettest::wait_port(g_port, 10000));
    g_hs = Handshake{};
    g_hs.auth = 0;
    g_hs.negotiate = 1;
    ASSERT_EQ(0, run(silent_app));
    EXPECT_EQ(kErrTimeout, g_result);
    EXPECT_GE(g_waited_ticks, 200u);  // 1 s of 5 ms ticks
}

// Packet data goes down while the application waits for an answer: the
// read fails at once with the connection broken.
INT32 g_read = 0;
void outage_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 fd = connected_tcp(g_port);
    ASSERT_GE(fd, 0);
    const INT32 id = kAPI_SslHandShake(g_hs.record(fd));
    ASSERT_GE(id, 0);
    char buf[16];
    g_read = kAPI_SslRead(static_cast<UINT32>(id), reinterpret_cast<INT8 *>(buf), sizeof buf);
    g_waited_ticks = kAPI_GetTicks();
    kAPI_SslClose(static_cast<UINT32>(id));
    kAPI_TcpipClose(fd);
}

TEST(SimSsl, OutageBreaksTheSession) {
    auto server = start_server("server");
    const std::string script = inettest::work_dir() + "/outage.net";
    {
        FILE *f = std::fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("at 0s registered csq 20\nat 1500ms coverage lost\n", f);
        std::fclose(f);
    }
    g_hs = Handshake{};
    g_hs.auth = 0;
    ASSERT_EQ(0, run(outage_app, {"--network-script", script}));
    EXPECT_EQ(kErrBroken, g_read);
    EXPECT_GE(g_waited_ticks, 300u);  // not before the outage at 1.5 s
}

// Faults: each fails with its documented value and leaves nothing open.
void faults_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    EXPECT_EQ(kErrParam, kAPI_SslHandShake(nullptr));
    // A socket that is not connected.
    const INT32 idle = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    ASSERT_GE(idle, 0);
    EXPECT_EQ(kErrParam, kAPI_SslHandShake(g_hs.record(idle)));
    EXPECT_EQ(kErrParam, kAPI_SslHandShake(g_hs.record(31)));  // not open
    kAPI_TcpipClose(idle);
    const INT32 fd = connected_tcp(g_port);
    ASSERT_GE(fd, 0);
    // A length that does not fit the text it claims.
    KVSslCtx_t *r = g_hs.record(fd);
    r->root_ca_len = 0x7fffffff;
    EXPECT_EQ(kErrParam, kAPI_SslHandShake(r));
    // Checking the server without a CA, mutual without a certificate, a
    // CA that is not PEM, SSL 3.0.
    Handshake h = g_hs;
    h.ca.clear();
    EXPECT_EQ(kErrConfig, kAPI_SslHandShake(h.record(fd)));
    h = g_hs;
    h.auth = 2;
    EXPECT_EQ(kErrConfig, kAPI_SslHandShake(h.record(fd)));
    h = g_hs;
    h.ca = "not a certificate";
    EXPECT_EQ(kErrConfig, kAPI_SslHandShake(h.record(fd)));
    h = g_hs;
    h.version = 0;
    EXPECT_EQ(kErrConfig, kAPI_SslHandShake(h.record(fd)));
    // Sessions that are not open.
    char buf[8] = {};
    EXPECT_EQ(kErrParam, kAPI_SslRead(0, reinterpret_cast<INT8 *>(buf), sizeof buf));
    EXPECT_EQ(kErrParam, kAPI_SslSend(7, reinterpret_cast<INT8 *>(buf), sizeof buf));
    EXPECT_EQ(kErrParam, kAPI_SslRead(0xFFFFFFFFu, reinterpret_cast<INT8 *>(buf), sizeof buf));
    kAPI_SslClose(3);
    kAPI_SslClose(0xFFFFFFFFu);
    // The socket is still good for a handshake after all that.
    const INT32 id = kAPI_SslHandShake(g_hs.record(fd));
    ASSERT_EQ(0, id);
    EXPECT_EQ(kErrParam, kAPI_SslSend(0, nullptr, 4));
    EXPECT_EQ(kErrParam, kAPI_SslRead(0, reinterpret_cast<INT8 *>(buf), -1));
    kAPI_SslClose(0);
    kAPI_SslClose(0);  // twice: nothing happens
    EXPECT_EQ(kErrParam, kAPI_SslSend(0, reinterpret_cast<INT8 *>(buf), 1));
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSsl, FaultsFailWithTheirValues) {
    auto server = start_server("server");
    g_hs = Handshake{};
    g_hs.ca = read_text(ca_file("ca.pem"));
    testing::internal::CaptureStderr();
    const int status = run(faults_app);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    EXPECT_EQ(std::string::npos, err.find("left open")) << err;
}

}  // namespace
