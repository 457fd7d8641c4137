// The sockets and cellular units in whole simulated sessions: the
// application's code runs as the first task of kavron_sim_run and talks to
// servers this test starts on the loopback address.
#include "api.h"
#include "frame.h"
#include "kavron_sim.h"
#include "loopback.h"
#include "session_run.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The module's numbering (the README's table), as an application writes it.
constexpr INT32 AF_INET_ = 2, SOCK_STREAM_ = 1, SOCK_DGRAM_ = 2, SOL_SOCKET_ = 0xfff;
// The option numbers from the README's table, passed through as INT32 values in the module's
// numbering, not the host's.
constexpr INT32 SO_RCVTIMEO_ = 0x1006, SO_SNDTIMEO_ = 0x1005, SO_ERROR_ = 0x1007, SO_KEEPALIVE_ = 0x0008,
                SO_REUSEADDR_ = 0x0004, IPPROTO_TCP_ = 6, TCP_NODELAY_ = 1;
// FIONBIO_ is written as an unsigned value and cast, because it does not fit a positive INT32.
constexpr INT32 FIONBIO_ = static_cast<INT32>(0x8004667Eu), FIONREAD_ = 0x4004667F;
// The error numbers that kAPI_TcpipGetErrno and kAPI_TcpipGetSocketErrno report, in the module's
// numbering.
constexpr INT32 EBADF_ = 9, EAGAIN_ = 11, ECONNRESET_ = 104, EINPROGRESS_ = 115, ECONNREFUSED_ = 111,
                EHOSTUNREACH_ = 113, EPIPE_ = 32, ENOTCONN_ = 107, EAI_NONAME_ = 200;
constexpr INT32 SHUT_WR_ = 1;

// Each test sets this from its EchoServer before run; the application functions read it, since
// they cannot take arguments.
std::uint16_t g_port = 0;  // the server the application talks to
// A refused port in NonBlockingConnect. In AcceptAClientOfTheTest it holds the client port that
// accept reported.
std::uint16_t g_port2 = 0;
// Atomic because the application writes it during the session while the test's client thread polls
// it.
std::atomic<std::uint16_t> g_listen_port{0};

using simtest::loopback;

// The port sits in sa_data[0] and sa_data[1], high byte first; for example, bytes 0x1F and 0x90
// give port 8080.
std::uint16_t port_of(const KVsockAddr &a) { return static_cast<std::uint16_t>(a.sa_data[0] << 8 | a.sa_data[1]); }

// Returns -1 if either the socket or the connect fails, and leaves the error number for the
// caller; the outage test reads EHOSTUNREACH_ after it.
INT32 connected_tcp(std::uint16_t port) {
    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    const KVsockAddr a = loopback(port);
    if (fd < 0 || kAPI_TcpipConnect(fd, &a, sizeof a) != 0) return -1;
    return fd;
}

// A KVfdSet is a bitmap: descriptor n is bit n % 8 of byte n / 8. For example, descriptor 10 is
// bit 2 of byte 1.
bool fdset_has(const KVfdSet &s, int fd) { return (s.fd_bits[fd / 8] >> (fd % 8)) & 1; }
void fdset_add(KVfdSet &s, int fd) { s.fd_bits[fd / 8] = static_cast<UINT8>(s.fd_bits[fd / 8] | 1 << (fd % 8)); }

// Socket sessions get a 60 s simulated time limit.
int run(void (*entry)(void *), std::vector<std::string> args = {}) {
    return simtest::run_session({"sim-net-test", "--time-limit", "60"}, entry, args);
}

std::string write_file(const char *name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// --- TCP echo with time-outs ---------------------------------------------------

void tcp_echo_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    // The first socket of a session gets 0: descriptors are handed out lowest free first.
    ASSERT_EQ(0, fd);                   // small integers, lowest free first
    const KVtimeval rcv = {0, 200000};  // 200 ms: 40 ticks of 5 ms
    const KVtimeval snd = {1, 0};
    ASSERT_EQ(0, kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_RCVTIMEO_, &rcv, sizeof rcv));
    ASSERT_EQ(0, kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_SNDTIMEO_, &snd, sizeof snd));
    const int one = 1;
    EXPECT_EQ(0, kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_KEEPALIVE_, &one, sizeof one));
    EXPECT_EQ(0, kAPI_TcpipSetsockopt(fd, IPPROTO_TCP_, TCP_NODELAY_, &one, sizeof one));
    KVtimeval back{};
    UINT32 len = sizeof back;
    // Reads back the receive time-out just set, in the same KVtimeval form.
    ASSERT_EQ(0, kAPI_TcpipGetsockopt(fd, SOL_SOCKET_, SO_RCVTIMEO_, &back, &len));
    EXPECT_EQ(0, back.tv_sec);
    EXPECT_EQ(200000, back.tv_usec);

    const KVsockAddr a = loopback(g_port);
    ASSERT_EQ(0, kAPI_TcpipConnect(fd, &a, sizeof a));
    KVsockAddr peer{};
    len = sizeof peer;
    ASSERT_EQ(0, kAPI_TcpipGetpeername(fd, &peer, &len));
    // The peer address comes back as a 16-byte record that holds the echo server's port.
    EXPECT_EQ(16u, len);
    EXPECT_EQ(g_port, port_of(peer));

    ASSERT_EQ(5, kAPI_TcpipSend(fd, "ping\n", 5, 0));
    char buf[16] = {};
    int got = 0;
    // The echo may come back in more than one piece, so the loop reads until all 5 bytes are in.
    while (got < 5) {
        const INT32 n = kAPI_TcpipRecv(fd, buf + got, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_STREQ("ping\n", buf);

    // Nothing more comes: the receive time-out, honoured in ticks.
    const UINT32 before = kAPI_GetTicks();
    // With nothing left to read, the receive gives -1 after its 200 ms time-out. It sets EAGAIN_
    // both as the last error and on the socket itself.
    EXPECT_EQ(-1, kAPI_TcpipRecv(fd, buf, sizeof buf, 0));
    EXPECT_EQ(EAGAIN_, kAPI_TcpipGetErrno());
    EXPECT_EQ(EAGAIN_, kAPI_TcpipGetSocketErrno(fd));
    const UINT32 waited = kAPI_GetTicks() - before;
    // At least 40 ticks must pass: 200 ms at 5 ms a tick.
    EXPECT_GE(waited, 40u);
    EXPECT_LT(waited, 40u + 200u);  // wall-clock slack on a busy machine
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSockets, TcpEchoRoundTripWithTimeouts) {
    simtest::EchoServer echo;
    g_port = echo.port();
    EXPECT_EQ(0, run(tcp_echo_app));
    // received() is read after run returns, so it holds everything the session sent.
    EXPECT_EQ("ping\n", echo.received());
}

// --- UDP --------------------------------------------------------------------------

void udp_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    // The protocol may be given as 17, UDP's number, as well as 0.
    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 17);
    ASSERT_GE(fd, 0);
    const KVsockAddr to = loopback(g_port);
    // Only 7 of the 8 bytes of "datagram" are sent, so the echo must be "datagra".
    ASSERT_EQ(7, kAPI_TcpipSendto(fd, "datagram", 7, 0, &to, sizeof to));
    const KVtimeval rcv = {2, 0};
    // A 2 s receive time-out bounds the wait for the echo.
    kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_RCVTIMEO_, &rcv, sizeof rcv);
    char buf[32] = {};
    KVsockAddr from{};
    UINT32 len = sizeof from;
    ASSERT_EQ(7, kAPI_TcpipRecvfrom(fd, buf, sizeof buf, 0, &from, &len));
    EXPECT_EQ(0, std::memcmp(buf, "datagra", 7));
    EXPECT_EQ(16u, len);
    EXPECT_EQ(AF_INET_, from.sa_family);
    EXPECT_EQ(g_port, port_of(from));
    // sa_data[2] starts the address after the two port bytes; 127 is the first part of the
    // loopback address.
    EXPECT_EQ(127, from.sa_data[2]);
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSockets, UdpSendToAndReceiveFrom) {
    simtest::EchoServer echo(true);
    g_port = echo.port();
    EXPECT_EQ(0, run(udp_app));
}

// --- select --------------------------------------------------------------------

void select_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    // Two streams to the echo server and one UDP socket. u was made last, so u + 1 covers all
    // three in each select.
    const INT32 a = connected_tcp(g_port), b = connected_tcp(g_port);
    const INT32 u = kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(u, 0);
    KVfdSet rd{};
    fdset_add(rd, a);
    fdset_add(rd, b);
    fdset_add(rd, u);
    KVtimeval zero = {0, 0};
    EXPECT_EQ(0, kAPI_TcpipSelect(u + 1, &rd, nullptr, nullptr, &zero));  // nothing to read yet
    // A select that finds nothing ready clears every bit of the sets it was given, across all 32
    // bytes.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, rd.fd_bits[i]);

    ASSERT_EQ(3, kAPI_TcpipSend(b, "abc", 3, 0));
    // select rewrites its sets in place, so they are built again before each call.
    std::memset(&rd, 0, sizeof rd);
    fdset_add(rd, a);
    fdset_add(rd, b);
    fdset_add(rd, u);
    KVtimeval second = {1, 0};
    // Only b becomes readable, once the echo of "abc" arrives within the 1 s time-out.
    EXPECT_EQ(1, kAPI_TcpipSelect(u + 1, &rd, nullptr, nullptr, &second));  // waits for the echo
    EXPECT_FALSE(fdset_has(rd, a));
    EXPECT_TRUE(fdset_has(rd, b));
    EXPECT_FALSE(fdset_has(rd, u));

    std::memset(&rd, 0, sizeof rd);
    fdset_add(rd, b);
    KVfdSet wr{};
    fdset_add(wr, a);
    fdset_add(wr, u);
    // The count adds up ready descriptors across the sets: b readable, plus a and u writable. b
    // was not asked about writing.
    EXPECT_EQ(3, kAPI_TcpipSelect(u + 1, &rd, &wr, nullptr, &second));
    EXPECT_TRUE(fdset_has(rd, b));
    EXPECT_TRUE(fdset_has(wr, a));
    EXPECT_TRUE(fdset_has(wr, u));
    EXPECT_FALSE(fdset_has(wr, b));

    INT32 readable = 0;
    // FIONREAD reports the 3 echoed bytes that are still unread.
    EXPECT_EQ(0, kAPI_TcpipIoctlsocket(b, FIONREAD_, &readable));
    EXPECT_EQ(3, readable);

    // A time-out with nothing ready takes its time in ticks.
    std::memset(&rd, 0, sizeof rd);
    fdset_add(rd, a);
    KVtimeval tenth = {0, 100000};
    const UINT32 before = kAPI_GetTicks();
    EXPECT_EQ(0, kAPI_TcpipSelect(a + 1, &rd, nullptr, nullptr, &tenth));
    const UINT32 waited = kAPI_GetTicks() - before;
    // 100 ms is 20 ticks of 5 ms.
    EXPECT_GE(waited, 20u);
    EXPECT_LT(waited, 20u + 200u);  // wall-clock slack on a busy machine
    for (INT32 fd : {a, b, u}) EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSockets, SelectOverSeveralSockets) {
    simtest::EchoServer echo;
    g_port = echo.port();
    EXPECT_EQ(0, run(select_app));
}

// --- non-blocking connect --------------------------------------------------------

void nonblocking_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    // The echo port first, then the refused one. A non-blocking connect may finish at once (r is
    // 0) or report EINPROGRESS_; in either case SO_ERROR then gives the outcome.
    for (std::uint16_t port : {g_port, g_port2}) {
        const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
        u32_t on = 1;
        ASSERT_EQ(0, kAPI_TcpipIoctlsocket(fd, FIONBIO_, &on));
        const KVsockAddr a = loopback(port);
        const INT32 r = kAPI_TcpipConnect(fd, &a, sizeof a);
        if (r != 0) {
            EXPECT_EQ(EINPROGRESS_, kAPI_TcpipGetErrno());
            KVfdSet wr{};
            fdset_add(wr, fd);
            KVtimeval t = {5, 0};
            // The socket turns writable once the connect has finished, even when it was refused,
            // so select returns 1 for both ports.
            EXPECT_EQ(1, kAPI_TcpipSelect(fd + 1, nullptr, &wr, nullptr, &t));
        }
        int err = -1;
        UINT32 len = sizeof err;
        ASSERT_EQ(0, kAPI_TcpipGetsockopt(fd, SOL_SOCKET_, SO_ERROR_, &err, &len));
        if (port == g_port) {
            EXPECT_EQ(0, err);
            EXPECT_EQ(2, kAPI_TcpipSend(fd, "nb", 2, 0));
        } else {
            EXPECT_EQ(ECONNREFUSED_, err);
        }
        EXPECT_EQ(0, kAPI_TcpipClose(fd));
    }
}

TEST(SimSockets, NonBlockingConnect) {
    simtest::EchoServer echo;
    g_port = echo.port();
    g_port2 = simtest::refused_port();
    EXPECT_EQ(0, run(nonblocking_app));
}

// --- names -----------------------------------------------------------------------

void lookup_app(void *table) {
    get_kAPI(table);
    // Numeric names need no network; names do.
    KVhostent *h = kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("10.1.2.3"));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, std::memcmp(h->h_addr_list[0], "\x0a\x01\x02\x03", 4));
    EXPECT_EQ(nullptr, kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("localhost")));
    struct addrinfo *res = nullptr;
    EXPECT_NE(0, kAPI_TcpipGetaddrinfo("localhost", "7", nullptr, &res));
    // A failed getaddrinfo leaves res null.
    EXPECT_EQ(nullptr, res);

    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    h = kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("localhost"));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(AF_INET_, h->h_addrtype);
    EXPECT_EQ(4, h->h_length);
    EXPECT_EQ(0, std::memcmp(h->h_addr_list[0], "\x7f\x00\x00\x01", 4));

    struct addrinfo hints {};
    hints.ai_family = AF_INET_;
    hints.ai_socktype = SOCK_STREAM_;
    ASSERT_EQ(0, kAPI_TcpipGetaddrinfo("localhost", "7", &hints, &res));
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(SOCK_STREAM_, res->ai_socktype);
    EXPECT_EQ(16u, res->ai_addrlen);
    // The record as bytes: length 16, family 2, port 7 high byte first, then 127.0.0.1.
    const UINT8 expect[8] = {16, 2, 0, 7, 127, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(res->ai_addr, expect, 8));
    // Hands the list back; the test checks that the run reports nothing "still allocated".
    kAPI_TcpipFreeaddrinfo(res);

    hints.ai_family = 10;                                                           // AF_INET6
    EXPECT_EQ(204, kAPI_TcpipGetaddrinfo("localhost", nullptr, &hints, &res));      // EAI_FAMILY
    EXPECT_EQ(202, kAPI_TcpipGetaddrinfo("localhost", nullptr, nullptr, nullptr));  // EAI_FAIL: nowhere to put it

    // The conversions.
    EXPECT_EQ(0x5000, static_cast<UINT16>(kAPI_TcpipHtons(80)));
    EXPECT_EQ(80, kAPI_TcpipNtohs(0x5000));
    const UINT32 addr = kAPI_TcpipInet_addr(reinterpret_cast<const INT8 *>("192.168.1.20"));
    // The result holds the four parts in memory order: 192, 168, 1, 20.
    EXPECT_EQ(0, std::memcmp(&addr, "\xc0\xa8\x01\x14", 4));
    EXPECT_EQ(0xFFFFFFFFu, kAPI_TcpipInetAddr(reinterpret_cast<const INT8 *>("no.such.address")));
    EXPECT_STREQ("192.168.1.20", reinterpret_cast<const char *>(kAPI_TcpipInet_ntoa(addr)));
    UINT8 bin[4];
    EXPECT_EQ(1, kAPI_TcpipInet_pton(AF_INET_, "10.64.0.2", bin));
    // An address with only three parts is refused with 0.
    EXPECT_EQ(0, kAPI_TcpipInet_pton(AF_INET_, "10.64.0", bin));
    INT8 text[16];
    EXPECT_EQ(text, kAPI_TcpipInet_ntop(AF_INET_, bin, text, sizeof text));
    EXPECT_STREQ("10.64.0.2", reinterpret_cast<const char *>(text));
    EXPECT_EQ(nullptr, kAPI_TcpipInet_ntop(AF_INET_, bin, text, 9));  // does not fit
}

TEST(SimSockets, LookupOfLocalhostAndTheConversions) {
    // Standard error is captured because the check for an unreleased list reads the simulator's
    // messages.
    testing::internal::CaptureStderr();
    const int status = run(lookup_app);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    EXPECT_EQ(std::string::npos, err.find("still allocated")) << err;  // the list went back to the platform heap
}

// --- accept ----------------------------------------------------------------------

void accept_app(void *table) {
    get_kAPI(table);
    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    const int one = 1;
    // The result of SO_REUSEADDR is not checked; only bind and listen must succeed.
    kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_REUSEADDR_, &one, sizeof one);
    // Port 0 leaves the choice of port to the host, and getsockname then reads the chosen port
    // back.
    const KVsockAddr a = loopback(0);
    ASSERT_EQ(0, kAPI_TcpipBind(fd, &a, sizeof a));
    ASSERT_EQ(0, kAPI_TcpipListen(fd, 2));
    KVsockAddr me{};
    UINT32 len = sizeof me;
    ASSERT_EQ(0, kAPI_TcpipGetsockname(fd, &me, &len));
    // Writing the port starts the test's client thread, which polls for it to become nonzero.
    g_listen_port = port_of(me);
    KVsockAddr peer{};
    len = sizeof peer;
    const INT32 c = kAPI_TcpipAccept(fd, &peer, &len);
    // Descriptor 0 is the listener, so the accepted connection gets 1.
    ASSERT_EQ(1, c);
    g_port2 = port_of(peer);
    char buf[8] = {};
    // MSG_WAITALL keeps the receive waiting until all 3 bytes are in, even if the client's text
    // comes in pieces.
    ASSERT_EQ(3, kAPI_TcpipRecv(c, buf, 3, 0x02));  // MSG_WAITALL
    EXPECT_STREQ("hi!", buf);
    EXPECT_EQ(5, kAPI_TcpipSend(c, "hello", 5, 0));
    EXPECT_EQ(0, kAPI_TcpipClose(c));
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSockets, AcceptAClientOfTheTest) {
    g_listen_port = 0;
    std::string reply;
    std::uint16_t client_port = 0;
    std::thread client([&] {
        // The client polls for the listening port for up to 5 s (500 × 10 ms) before it connects.
        for (int i = 0; i < 500 && g_listen_port == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply = simtest::client_exchange(g_listen_port, "hi!", 5, client_port);
    });
    EXPECT_EQ(0, run(accept_app));
    client.join();
    EXPECT_EQ("hello", reply);
    // The peer port that accept reported must be the port the client connected from.
    EXPECT_EQ(client_port, g_port2);
}

// --- bad descriptors, leftovers ---------------------------------------------------

void bad_descriptor_app(void *table) {
    get_kAPI(table);
    char buf[4];
    KVsockAddr a = loopback(1);
    UINT32 len = sizeof a;
    int v;
    UINT32 vlen = sizeof v;
    u32_t on = 1;
    struct Case {
        const char *what;
        INT32 result;
    };
    // The calls run in the order the braced list gives, so the error number checked afterwards is
    // the one left by the last call. Descriptor 3 is not open, 31 is in range but closed, and -1
    // and 4096 are out of range.
    const Case cases[] = {
        {"close -1", kAPI_TcpipClose(-1)},
        {"close 31", kAPI_TcpipClose(31)},
        {"close 4096", kAPI_TcpipClose(4096)},
        {"send", kAPI_TcpipSend(3, "x", 1, 0)},
        {"recv", kAPI_TcpipRecv(3, buf, sizeof buf, 0)},
        {"sendto", kAPI_TcpipSendto(3, "x", 1, 0, &a, len)},
        {"recvfrom", kAPI_TcpipRecvfrom(3, buf, sizeof buf, 0, &a, &len)},
        {"bind", kAPI_TcpipBind(3, &a, len)},
        {"listen", kAPI_TcpipListen(3, 1)},
        {"accept", kAPI_TcpipAccept(3, &a, &len)},
        {"connect", kAPI_TcpipConnect(3, &a, len)},
        {"shutdown", kAPI_TcpipShutdown(3, 2)},
        {"getsockname", kAPI_TcpipGetsockname(3, &a, &len)},
        {"getpeername", kAPI_TcpipGetpeername(3, &a, &len)},
        {"getsockopt", kAPI_TcpipGetsockopt(3, SOL_SOCKET_, SO_ERROR_, &v, &vlen)},
        {"setsockopt", kAPI_TcpipSetsockopt(3, SOL_SOCKET_, SO_KEEPALIVE_, &v, sizeof v)},
        {"ioctl", kAPI_TcpipIoctlsocket(3, FIONBIO_, &on)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, c.result) << c.what;
    }
    EXPECT_EQ(EBADF_, kAPI_TcpipGetErrno());
    // The error is also recorded against descriptor 3 itself, even though it is not open.
    EXPECT_EQ(EBADF_, kAPI_TcpipGetSocketErrno(3));

    const INT32 fd = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    ASSERT_EQ(0, fd);
    KVfdSet rd{};
    fdset_add(rd, fd);
    fdset_add(rd, 5);  // not open
    KVtimeval zero = {0, 0};
    // One descriptor that is not open among the sets makes the whole select fail with EBADF_.
    EXPECT_EQ(-1, kAPI_TcpipSelect(6, &rd, nullptr, nullptr, &zero));
    EXPECT_EQ(EBADF_, kAPI_TcpipGetErrno());
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
    EXPECT_EQ(-1, kAPI_TcpipClose(fd));  // twice
    EXPECT_EQ(EBADF_, kAPI_TcpipGetErrno());

    // Bad records: the failure and its error number, no crash.
    const INT32 s = kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0);
    EXPECT_EQ(-1, kAPI_TcpipBind(s, nullptr, 16));
    EXPECT_EQ(14, kAPI_TcpipGetErrno());  // EFAULT
    EXPECT_EQ(-1, kAPI_TcpipBind(s, &a, 8));
    EXPECT_EQ(22, kAPI_TcpipGetErrno());  // EINVAL
    EXPECT_EQ(-1, kAPI_TcpipSend(s, nullptr, 10, 0));
    EXPECT_EQ(-1, kAPI_TcpipGetsockopt(s, SOL_SOCKET_, SO_ERROR_, nullptr, nullptr));
    EXPECT_EQ(-1, kAPI_TcpipSelect(-1, nullptr, nullptr, nullptr, &zero));
    EXPECT_EQ(-1, kAPI_TcpipSocket(10, SOCK_STREAM_, 0));
    EXPECT_EQ(97, kAPI_TcpipGetErrno());  // EAFNOSUPPORT
    // No packet data yet: connects fail.
    const KVsockAddr to = loopback(g_port);
    // This application never brings packet data up, so a connect to any port fails with
    // EHOSTUNREACH_.
    EXPECT_EQ(-1, kAPI_TcpipConnect(s, &to, sizeof to));
    EXPECT_EQ(EHOSTUNREACH_, kAPI_TcpipGetErrno());

    // Left open on purpose (0 and 1): the simulator closes them and says so.
    EXPECT_EQ(1, kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0));
}

TEST(SimSockets, BadDescriptorsAndWhatTheApplicationLeftOpen) {
    testing::internal::CaptureStderr();
    const int status = run(bad_descriptor_app);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    // The run still ends with 0, and the message counts and lists the descriptors the simulator
    // closed.
    EXPECT_NE(std::string::npos, err.find("kavron-sim: closed 2 sockets that the application left open: 0, 1")) << err;
}

// select over no descriptor is a sleep in simulated time; without a
// time-out it waits for ever, which with nothing else to happen is a
// deadlock the run reports.
void select_nothing_app(void *table) {
    get_kAPI(table);
    const UINT32 before = kAPI_GetTicks();
    KVtimeval hour = {3600, 0};
    EXPECT_EQ(0, kAPI_TcpipSelect(0, nullptr, nullptr, nullptr, &hour));
    // 3600 s is exactly 720000 ticks: with nothing else to do, simulated time jumps straight to
    // the end of the wait.
    EXPECT_EQ(3600u * 1000 / 5, kAPI_GetTicks() - before);  // 5 ms ticks
    KVfdSet empty{};
    // Empty sets count as no descriptor at all, even with nfds 8.
    EXPECT_EQ(0, kAPI_TcpipSelect(8, &empty, &empty, nullptr, &hour));
    EXPECT_EQ(2 * 3600u * 1000 / 5, kAPI_GetTicks() - before);
    // With no time-out this never returns, and the run ends by reporting the wait.
    kAPI_TcpipSelect(0, nullptr, nullptr, nullptr, nullptr);
    ADD_FAILURE() << "a select over nothing without a time-out returned";
}

TEST(SimSockets, SelectOverNoDescriptorSleepsInSimulatedTime) {
    testing::internal::CaptureStderr();
    // A 10000 s limit leaves room for the two hour-long sleeps, so the limit cannot end the run
    // first.
    const int status = run(select_nothing_app, {"--time-limit", "10000"});
    const std::string err = testing::internal::GetCapturedStderr();
    // The test expects status 3 together with the report of the wait on no socket.
    EXPECT_EQ(3, status) << err;
    EXPECT_NE(std::string::npos, err.find("waits for select on no socket")) << err;
}

TEST(SimSockets, TheDescriptorTableIsFull) {
    // The lambda has no captures, so it can convert to run's function pointer; it reaches results
    // through static storage. The 33rd to 40th calls fail, and their last slot is overwritten with
    // the error number.
    static INT32 results[40];
    run([](void *table) {
        get_kAPI(table);
        for (INT32 &r : results) r = kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0);
        results[39] = kAPI_TcpipGetErrno();
    });
    // The table holds 32 descriptors, 0 to 31.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(i, results[i]);
    EXPECT_EQ(-1, results[32]);
    EXPECT_EQ(23, results[39]);  // ENFILE
}

TEST(SimSockets, SelectOverEveryDescriptorInEverySet) {
    static INT32 result, error, bits[3];
    run([](void *table) {
        get_kAPI(table);
        // Fills the whole table with UDP sockets, 0 to 31.
        for (int i = 0; i < 32; ++i) ASSERT_EQ(i, kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0));
        KVfdSet sets[3] = {};
        for (KVfdSet &set : sets)
            for (int fd = 0; fd < 32; ++fd) fdset_add(set, fd);
        KVtimeval zero = {0, 0};
        // nfds 32 takes in every descriptor of every set.
        result = kAPI_TcpipSelect(32, &sets[0], &sets[1], &sets[2], &zero);
        error = kAPI_TcpipGetErrno();
        for (int k = 0; k < 3; ++k) {
            bits[k] = 0;
            for (int fd = 0; fd < 32; ++fd) bits[k] += fdset_has(sets[k], fd);
        }
        for (int fd = 0; fd < 32; ++fd) kAPI_TcpipClose(fd);
    });
    // Unconnected UDP sockets count as writable only, so the result is 32, every bit survives in
    // the write set, and the read and error sets are cleared.
    EXPECT_EQ(32, result) << "error " << error;  // every socket writable, none readable or failed
    EXPECT_EQ(0, bits[0]);
    EXPECT_EQ(32, bits[1]);
    EXPECT_EQ(0, bits[2]);
}

// --- error numbers ------------------------------------------------------------------

TEST(SimSockets, ErrorNumbersSayWhatHappened) {
    struct Case {
        const char *what;
        // Each case is a captureless lambda, so it fits this plain function pointer; a lookup's
        // null result is turned into -1.
        INT32 (*call)();  // returns -1 (or null turned into -1) and leaves its error number
        INT32 expect;
    };
    // The cases run in this order in one session, each followed at once by reading the error
    // number. The lookup without packet data must come last, because it takes packet data down.
    static const Case cases[] =
        {
            {"send after the application's own shutdown for writing",
                [] {
        const INT32 fd = connected_tcp(g_port);
        // Shutting the application's own sending side makes the next send fail with EPIPE_.
        EXPECT_EQ(0, kAPI_TcpipShutdown(fd, SHUT_WR_));
        return kAPI_TcpipSend(fd, "late", 4, 0);
             },
                EPIPE_},
            {"send on a stream that never connected",
                [] { return kAPI_TcpipSend(kAPI_TcpipSocket(AF_INET_, SOCK_STREAM_, 0), "x", 1, 0); }, ENOTCONN_},
            {"lookup of a name that cannot exist",
                [] { return kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("")) ? 0 : -1; }, EAI_NONAME_},
            {"lookup without packet data",
                [] {
        // Packet data goes down first, so the lookup of "localhost" fails for lack of it.
        EXPECT_EQ(0, kAPI_TcpipPdpDeactive(1, 0));
        return kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("localhost")) ? 0 : -1;
             },
                EHOSTUNREACH_},
                      };
    // Static for the same reason as the cases: the captureless lambda below can only reach storage
    // of this kind.
    static INT32 results[4][2];
    simtest::EchoServer echo;
    g_port = echo.port();
    EXPECT_EQ(0, run([](void *table) {
        get_kAPI(table);
        ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
        for (int i = 0; i < 4; ++i) {
            results[i][0] = cases[i].call();
            results[i][1] = kAPI_TcpipGetErrno();
        }
        // Closes every descriptor, open or not, so none of the sockets the cases made is left
        // open.
        for (int fd = 0; fd < 32; ++fd) kAPI_TcpipClose(fd);
    }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(-1, results[i][0]) << cases[i].what;
        EXPECT_EQ(cases[i].expect, results[i][1]) << cases[i].what;
    }
}

// --- waits on the outside world end with their task, boot or run ----------------------

enum class WaitIn { Recv, Recvfrom, Select, Accept };
WaitIn g_wait_in;
INT32 g_wait_fd = -1;  // the socket the waiter waits on, bound on 127.0.0.1
std::uint16_t g_wait_port = 0;
kTaskRef g_waiter = nullptr;
// Each waiter raises this only if its socket call returns; the tests expect 0, so the waiter never
// comes back from its call.
std::atomic<int> g_waiter_back{0};  // calls that returned to a waiter (never, once it has ended)

// Blocks in the single socket call that g_wait_in selects, on g_wait_fd, where nothing ever
// arrives while the waiter is alive.
void waiter(void *) {
    char buf[16];
    KVsockAddr from{};
    UINT32 len = sizeof from;
    KVfdSet rd{};
    switch (g_wait_in) {
        case WaitIn::Recv: kAPI_TcpipRecv(g_wait_fd, buf, sizeof buf, 0); break;
        case WaitIn::Recvfrom: kAPI_TcpipRecvfrom(g_wait_fd, buf, sizeof buf, 0, &from, &len); break;
        case WaitIn::Select:  // without a time-out
            fdset_add(rd, g_wait_fd);
            // No time-out, so this select waits until something releases the task.
            kAPI_TcpipSelect(g_wait_fd + 1, &rd, nullptr, nullptr, nullptr);
            break;
        case WaitIn::Accept: kAPI_TcpipAccept(g_wait_fd, &from, &len); break;
    }
    ++g_waiter_back;
}

// A waiter of better priority than the first task's: it runs at once, up to
// its wait, on a UDP socket (a listening TCP one to accept on) that nobody
// sends to.
void start_waiter(WaitIn in) {
    g_wait_in = in;
    g_waiter_back = 0;
    // A stream socket for accept, UDP for the other waits.
    g_wait_fd = kAPI_TcpipSocket(AF_INET_, in == WaitIn::Accept ? SOCK_STREAM_ : SOCK_DGRAM_, 0);
    KVsockAddr a = loopback(0);
    ASSERT_EQ(0, kAPI_TcpipBind(g_wait_fd, &a, sizeof a));
    if (in == WaitIn::Accept) {
        ASSERT_EQ(0, kAPI_TcpipListen(g_wait_fd, 1));
    }
    UINT32 len = sizeof a;
    ASSERT_EQ(0, kAPI_TcpipGetsockname(g_wait_fd, &a, &len));
    // The chosen port is kept so the first task can send to the socket, or connect to it, once the
    // waiter is gone.
    g_wait_port = port_of(a);
    // Priority 50 with a 4096-byte stack.
    ASSERT_EQ(KV_SUCCESS, kAPI_TaskCreate(&g_waiter, nullptr, 4096, 50, const_cast<char *>("waiter"), waiter, nullptr));
}

TEST(SimOutsideWaits, TheEndOfTheRunOrBootReleasesATaskInASocketCall) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
    };
    // Static so the captureless application lambda can read which case is running and record the
    // boot count.
    static const Case *current;
    static unsigned boots;
    const Case cases[] = {
        {"time limit", {"--time-limit", "2"}, 4},
        {"power-off", {}, 0},
        {"reset", {}, 0},
    };
    for (const Case &c : cases) {
        current = &c;
        boots = 0;
        testing::internal::CaptureStderr();
        const int status = run(
            [](void *table) {
            get_kAPI(table);
            boots = kavron::sim::boot_count();
            // On the second boot, which only the reset case reaches, the application returns at
            // once and the run ends.
            if (boots > 1) return;  // the second boot finishes
            start_waiter(WaitIn::Recv);
            // 20 ticks let the waiter reach its receive before the first task ends the boot or the
            // run.
            kAPI_TaskSleep(20);
            if (std::string(current->what) == "power-off") kAPI_SysPowerOff();
            if (std::string(current->what) == "reset") kAPI_SysReset();
            // An endless sleep: in the time-limit case the 2 s limit ends the run, with status 4.
            kAPI_TaskSleep(0xFFFFFFFFu);
            },
            c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.status, status) << c.what << "\n" << err;
        // Only the reset case boots a second time.
        EXPECT_EQ(std::string(c.what) == "reset" ? 2u : 1u, boots) << c.what;
        EXPECT_EQ(0, g_waiter_back) << c.what;
    }
}

TEST(SimOutsideWaits, ADeletedTaskEndsInItsSocketCallAndTakesNothingMore) {
    for (WaitIn in : {WaitIn::Recv, WaitIn::Recvfrom, WaitIn::Select, WaitIn::Accept}) {
        static char got[8];
        static INT32 deleted;
        g_wait_in = in;
        std::memset(got, 0, sizeof got);
        deleted = -1;
        const int status = run([](void *table) {
            get_kAPI(table);
            ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
            start_waiter(g_wait_in);
            // Lets the waiter settle into its call before it is deleted.
            kAPI_TaskSleep(10);
            deleted = kAPI_TaskDelete(g_waiter);
            // What comes after the delete is for the first task alone.
            const KVtimeval five = {5, 0};
            if (g_wait_in == WaitIn::Accept) {
                const INT32 client = connected_tcp(g_wait_port);
                // A 5 s time-out bounds the first task's own accept, should the deleted waiter's
                // accept have taken the connection.
                kAPI_TcpipSetsockopt(g_wait_fd, SOL_SOCKET_, SO_RCVTIMEO_, &five, sizeof five);
                // Getting the connection here shows the deleted task's accept took nothing.
                const INT32 c = kAPI_TcpipAccept(g_wait_fd, nullptr, nullptr);
                if (c >= 0) std::strcpy(got, "taken");
                kAPI_TcpipClose(c);
                kAPI_TcpipClose(client);
            } else {
                const INT32 u = kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0);
                const KVsockAddr to = loopback(g_wait_port);
                EXPECT_EQ(4, kAPI_TcpipSendto(u, "late", 4, 0, &to, sizeof to));
                kAPI_TcpipSetsockopt(g_wait_fd, SOL_SOCKET_, SO_RCVTIMEO_, &five, sizeof five);
                // The 4 bytes "late" reach the first task, so the deleted waiter's receive or
                // select consumed none of them.
                EXPECT_EQ(4, kAPI_TcpipRecv(g_wait_fd, got, sizeof got, 0));
                kAPI_TcpipClose(u);
            }
            kAPI_TcpipClose(g_wait_fd);  // and the run ends when the first task does
        });
        // in is printed as a number to name the failing kind of wait.
        EXPECT_EQ(0, status) << static_cast<int>(in);
        EXPECT_EQ(KV_SUCCESS, deleted);
        EXPECT_STREQ(in == WaitIn::Accept ? "taken" : "late", got) << static_cast<int>(in);
        EXPECT_EQ(0, g_waiter_back) << static_cast<int>(in);
    }
}

TEST(SimOutsideWaits, TasksThatWaitedOutsideLeaveNoDescriptorsBehind) {
    static int before, after;
    EXPECT_EQ(0, run([](void *table) {
        get_kAPI(table);
        // Descriptor 0, a UDP socket that nobody sends to, is what every selector waits on.
        ASSERT_EQ(0, kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0));
        // Counts the host process's own descriptors, not the simulated ones.
        before = simtest::open_descriptors();
        for (int i = 0; i < 200; ++i) {
            kTaskRef t = nullptr;
            kAPI_TaskCreate(
                &t, nullptr, 4096, 50, const_cast<char *>("selector"),
                [](void *) {
                KVfdSet rd{};
                fdset_add(rd, 0);
                // 5000 µs is one 5 ms tick.
                KVtimeval tick = {0, 5000};
                kAPI_TcpipSelect(1, &rd, nullptr, nullptr, &tick);
                },
                nullptr);
            // 4 ticks is 20 ms, longer than the selector's one-tick select, so each selector ends
            // before the next one is made.
            kAPI_TaskSleep(4);  // the selector's select ends, then the selector
        }
        after = simtest::open_descriptors();
        kAPI_TcpipClose(0);
    }));
    // After 200 tasks, growth of fewer than 20 host descriptors passes.
    EXPECT_LT(after - before, 20) << "descriptors held for tasks that ended";
}

// --- callbacks -----------------------------------------------------------------

kMsgQRef g_events = nullptr;

// Turns each socket event into a message: msg_id is the event, arg1 the descriptor, arg2 the
// length.
void on_socket(int fd, int event, u16_t len) {
    KAV_MSG_T m{};
    m.msg_id = static_cast<UINT32>(event);
    m.arg1 = fd;
    m.arg2 = len;
    kAPI_MsgQSend(g_events, &m);  // platform context: never waits
}

void callback_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&g_events, const_cast<char *>("socket events"), sizeof(KAV_MSG_T), 16, 0));
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const int fd = kAPI_TcpipSocket_with_callback(AF_INET_, SOCK_STREAM_, 0, on_socket);
    const KVsockAddr a = loopback(g_port);
    ASSERT_EQ(0, kAPI_TcpipConnect(fd, &a, sizeof a));
    ASSERT_EQ(4, kAPI_TcpipSend(fd, "data", 4, 0));
    KAV_MSG_T m{};
    // Each receive waits up to 2000 ticks (10 s). Events are dropped until one with event number 0
    // arrives, and a long enough silence fails the ASSERT.
    for (;;) {  // the echo comes back: a receive event, in platform context
        ASSERT_EQ(KV_SUCCESS, kAPI_MsgQRecv(g_events, &m, 2000));
        if (m.msg_id == 0) break;
    }
    EXPECT_EQ(fd, m.arg1);
    EXPECT_GE(m.arg2, 1);
    char buf[8];
    int got = 0;
    // The echo may come in pieces; the loop reads exactly the 4 bytes sent.
    while (got < 4) {
        const INT32 n = kAPI_TcpipRecv(fd, buf + got, 4 - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(0, kAPI_TcpipClose(fd));
}

TEST(SimSockets, CallbacksRunInPlatformContext) {
    simtest::EchoServer echo;
    g_port = echo.port();
    EXPECT_EQ(0, run(callback_app));
}

// --- the network timeline ----------------------------------------------------------

kMsgQRef g_pdp_queue = nullptr;

int creg() {
    // Starts at -1, which no registration state uses, in case the call writes nothing.
    int stat = -1;
    kAPI_NetworkGetCreg(&stat);
    return stat;
}

void outage_app(void *table) {
    get_kAPI(table);
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQCreate(&g_pdp_queue, const_cast<char *>("pdp"), sizeof(KAV_MSG_T), 4, 0));
    // Registered before coverage goes, so the deactivation notice is waiting on the queue later.
    ASSERT_EQ(0, kAPI_TcpipPdpDeactiveNotify(g_pdp_queue));
    while (creg() != 1) kAPI_TaskSleep(10);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 fd = connected_tcp(g_port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, kAPI_TcpipSend(fd, "one", 3, 0));
    char buf[16];
    // MSG_WAITALL waits for the whole 3-byte echo.
    ASSERT_EQ(3, kAPI_TcpipRecv(fd, buf, 3, 0x02));

    // Blocked in a receive when coverage goes: the connection is reset.
    const KVtimeval rcv = {5, 0};
    // The 5 s time-out is longer than the time left before coverage is lost at 2 s, so the -1 that
    // follows is the reset and not a time-out.
    kAPI_TcpipSetsockopt(fd, SOL_SOCKET_, SO_RCVTIMEO_, &rcv, sizeof rcv);
    EXPECT_EQ(-1, kAPI_TcpipRecv(fd, buf, sizeof buf, 0));
    EXPECT_EQ(ECONNRESET_, kAPI_TcpipGetErrno());
    EXPECT_EQ(-1, kAPI_TcpipSend(fd, "two", 3, 0));
    EXPECT_EQ(ECONNRESET_, kAPI_TcpipGetErrno());
    KAV_MSG_T m{};
    // A time-out of 0: the notice must already be on the queue.
    ASSERT_EQ(KV_SUCCESS, kAPI_MsgQRecv(g_pdp_queue, &m, 0));
    EXPECT_EQ(1u, m.msg_id);
    EXPECT_EQ(1, m.arg1);  // the context
    EXPECT_EQ(1, m.arg2);  // coverage lost
    EXPECT_EQ(2, creg());  // searching
    UINT8 csq = 0;
    kAPI_NetworkGetCsq(&csq);
    // With no coverage, the signal quality reads 99.
    EXPECT_EQ(99, csq);
    EXPECT_EQ(0, kAPI_TcpipClose(fd));

    // No coverage: packet data and connections fail.
    EXPECT_EQ(-1, kAPI_TcpipPdpActive(1, 0));
    EXPECT_EQ(-1, connected_tcp(g_port));
    EXPECT_EQ(EHOSTUNREACH_, kAPI_TcpipGetErrno());
    EXPECT_EQ(nullptr, kAPI_TcpipGethostbyname(reinterpret_cast<const INT8 *>("localhost")));

    // Coverage back: register, bring packet data up again, reconnect.
    while (creg() != 1) kAPI_TaskSleep(10);
    ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
    const INT32 again = connected_tcp(g_port);
    ASSERT_GE(again, 0);
    ASSERT_EQ(5, kAPI_TcpipSend(again, "again", 5, 0));
    ASSERT_EQ(5, kAPI_TcpipRecv(again, buf, 5, 0x02));
    EXPECT_EQ(0, kAPI_TcpipClose(again));
}

TEST(SimNetwork, OutageMidConnectionIsAResetThenReconnect) {
    simtest::EchoServer echo;
    g_port = echo.port();
    const std::string script = write_file("outage.net",
        "at 100ms registered csq 18\n"
        "at 2s coverage lost\n"
        "at 3s coverage back\n");
    testing::internal::CaptureStderr();
    const int status = run(outage_app, {"--network-script", script});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: network: coverage lost")) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: network: packet data down (coverage lost)")) << err;
    // Two connections, and the text "oneagain", show that "two" never left the module.
    EXPECT_EQ(2, echo.connections());
    EXPECT_EQ("oneagain", echo.received());
}

// --- cellular state, SIM, version -----------------------------------------------------

void cellular_app(void *table) {
    get_kAPI(table);
    int stat = -1;
    ASSERT_EQ(0u, kAPI_NetworkGetCreg(&stat));
    EXPECT_EQ(1, stat);
    ASSERT_EQ(0u, kAPI_NetworkGetCgreg(&stat));
    EXPECT_EQ(1, stat);
    UINT8 csq = 0;
    kAPI_NetworkGetCsq(&csq);
    // 27 comes from --modem, which sits beside the settings file.
    EXPECT_EQ(27, csq);  // --modem csq=27
    char op[32] = {};
    kAPI_NetworkGetCops(op);
    EXPECT_STREQ("Desk Telecom", op);
    KVApnParm apn{};
    kAPI_NetworkGetCgdcont(&apn);
    EXPECT_EQ(1, apn.cid);
    EXPECT_STREQ("internet", apn.ApnStr);
    // Sets the APN for context 1; it reads back below.
    EXPECT_EQ(0u, kAPI_NetworkSetCgdcont(1, const_cast<char *>("IP"), const_cast<char *>("iot.example")));
    kAPI_NetworkGetCgdcont(&apn);
    EXPECT_STREQ("iot.example", apn.ApnStr);

    KVAPNact act{};
    kAPI_NetworkGetCgact(&act);
    EXPECT_EQ(0, act.isActived);
    EXPECT_EQ(1, act.isdefine);
    struct KVipInfo ip {};
    // Before the context is active it has no address to give.
    EXPECT_EQ(-1, kAPI_TcpipGetSocketPdpAddr(1, 0, &ip));
    const UINT32 before = kAPI_GetTicks();
    EXPECT_EQ(0u, kAPI_NetworkSetCgact(1, 1));
    EXPECT_GE(kAPI_GetTicks() - before, 100u);  // pdp-delay-ms=500: 100 ticks of 5 ms
    kAPI_NetworkGetCgact(&act);
    EXPECT_EQ(1, act.isActived);
    KVcgpaddrParm addr{};
    ASSERT_EQ(0u, kAPI_NetworkGetCgpaddr(1, &addr));
    EXPECT_STREQ("10.20.30.40", addr.ipv4addr);
    ASSERT_EQ(0, kAPI_TcpipGetSocketPdpAddr(1, 0, &ip));
    EXPECT_EQ(TCPIP_PDP_IPV4, ip.type);
    // The address bytes are 10, 20, 30, 40, in that order.
    EXPECT_EQ(0, std::memcmp(&ip.ip4, "\x0a\x14\x1e\x28", 4));

    // Flight mode: no registration, no packet data.
    ASSERT_EQ(0u, kAPI_NetworkSetCfun(4));
    UINT8 fun = 0;
    kAPI_NetworkGetCfun(&fun);
    EXPECT_EQ(4, fun);
    kAPI_NetworkGetCreg(&stat);
    EXPECT_EQ(0, stat);
    kAPI_NetworkGetCgact(&act);
    EXPECT_EQ(0, act.isActived);
    int att = -1;
    kAPI_NetworkGetCgatt(&att);
    EXPECT_EQ(0, att);
    EXPECT_EQ(0u, kAPI_NetworkSetCfun(1));
    // A null destination is refused with a nonzero result.
    EXPECT_NE(0u, kAPI_NetworkGetCsq(nullptr));

    char text[32] = {};
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SysGetIccid(text));
    EXPECT_STREQ("89001012012341234012", text);
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SysGetImsi(text));
    EXPECT_STREQ("262019876543210", text);
    // The IMEI call reports success as 0 rather than KV_SIM_RETURN_SUCCESS.
    EXPECT_EQ(0u, kAPI_SysGetImei(text));
    EXPECT_STREQ("490154203237518", text);
    UINT8 pin = 9;
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimPinGet(&pin));
    EXPECT_EQ(0, pin);
    KavronVersion v{};
    kAPI_SysGetVersion(&v);
    ASSERT_NE(nullptr, v.Module_modelstr);
    EXPECT_STREQ("KV-SIM", v.Module_modelstr);
    EXPECT_STREQ("Kavron", v.manufacture_namestr);
    kAPI_SysGetBuildTime(text);
    EXPECT_STREQ("2026-01-01 00:00:00", text);
}

TEST(SimNetwork, RegistrationPacketDataSimAndVersionWithSettings) {
    // A settings file of "key = value" lines, with a line that starts with # ignored.
    const std::string settings = write_file("modem.conf",
        "# the desk's modem\n"
        "imsi = 262019876543210\n"
        "operator = Desk Telecom\n"
        "pdp-address = 10.20.30.40\n"
        "pdp-delay-ms = 500\n");
    EXPECT_EQ(0, run(cellular_app, {"--modem-settings", settings, "--modem", "csq=27"}));
}

void pin_app(void *table) {
    get_kAPI(table);
    // Starts at 9, which matches neither state the test expects, in case nothing is written.
    UINT8 pin = 9;
    kAPI_SimPinGet(&pin);
    EXPECT_EQ(1, pin);  // SIM PIN
    int stat = -1;
    kAPI_NetworkGetCreg(&stat);
    EXPECT_EQ(0, stat);
    char imsi[16];
    EXPECT_EQ(KV_SIM_RETURN_FAIL, kAPI_SysGetImsi(imsi));
    EXPECT_EQ(-1, kAPI_TcpipPdpActive(1, 0));
    // The wrong PIN is refused; the PIN from the options unlocks the card, and registration
    // follows at once.
    EXPECT_EQ(KV_SIM_RETURN_FAIL, kAPI_SimPinSet(const_cast<char *>("0000"), nullptr, 0));
    EXPECT_EQ(KV_SIM_RETURN_SUCCESS, kAPI_SimPinSet(const_cast<char *>("4321"), nullptr, 0));
    kAPI_SimPinGet(&pin);
    EXPECT_EQ(0, pin);
    kAPI_NetworkGetCreg(&stat);
    EXPECT_EQ(1, stat);
}

TEST(SimNetwork, ASimThatAsksForItsPin) {
    EXPECT_EQ(0, run(pin_app, {"--modem", "pin-state=pin", "--modem", "pin=4321"}));
}

TEST(SimNetwork, BadOptionsEndTheRunBeforeItStarts) {
    const std::string bad_script = write_file("bad.net", "at 0s registered\nat 5s coverage gone\n");
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {{"--network-script", bad_script}, "line 2: expected \"coverage lost\" or \"coverage back\""},
        {{"--network-script", testing::TempDir() + "no-such-file.net"}, "cannot read"},
        {{"--modem", "imei=abc"}, "not a string of digits"},
        {{"--modem", "colour=blue"}, "unknown modem setting \"colour\""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // The application must never run; each bad option ends the run with status 2 and a
        // message.
        const int status = run([](void *) { ADD_FAILURE() << "the application ran"; }, c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        // c.args[1] is the option's value, printed to name the failing case.
        EXPECT_EQ(2, status) << c.args[1];
        EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    }
}

// --- a reboot ------------------------------------------------------------------

void reboot() { kavron::sim::restart_application(); }

void reboot_app(void *table) {
    get_kAPI(table);
    if (kavron::sim::boot_count() == 1) {
        ASSERT_EQ(0, kAPI_TcpipPdpActive(1, 0));
        ASSERT_EQ(0, kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0));
        // 400 ticks is 2 s, past the script's coverage loss at 1 s.
        kAPI_TaskSleep(400);  // 2 s: past the coverage loss
        kAPI_SysReset();
        // The reset is overridden to restart the application, so this line is never reached.
        ADD_FAILURE() << "the reset returned";
        return;
    }
    // The modem restarted with the module: packet data down, the old
    // sockets gone; the network is where the timeline has it.
    KVAPNact act{};
    kAPI_NetworkGetCgact(&act);
    EXPECT_EQ(0, act.isActived);
    // At about 2 s the timeline is between the loss and its return, so the state is 2 (searching).
    EXPECT_EQ(2, creg());
    // Descriptor 0 is free again: the previous boot's socket was closed at the restart.
    EXPECT_EQ(0, kAPI_TcpipSocket(AF_INET_, SOCK_DGRAM_, 0));
    EXPECT_EQ(0, kAPI_TcpipClose(0));
    while (creg() != 1) kAPI_TaskSleep(20);
    EXPECT_EQ(0, kAPI_TcpipPdpActive(1, 0));
}

TEST(SimNetwork, ARebootKeepsTheTimelineAndForgetsTheSockets) {
    const std::string script = write_file("reboot.net",
        "at 0s registered\n"
        "at 1s coverage lost\n"
        "at 3s coverage back\n");
    // Replaces kAPI_SysReset with reboot, so a reset restarts the application within the same
    // session.
    kavron_sim_override("kAPI_SysReset", reinterpret_cast<void *>(reboot));
    testing::internal::CaptureStderr();
    const int status = run(reboot_app, {"--network-script", script});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: closed 1 socket of the previous boot: 0")) << err;
    // the coverage went once: the reboot does not replay the timeline
    EXPECT_EQ(err.find("network: coverage lost"), err.rfind("network: coverage lost")) << err;
    EXPECT_NE(std::string::npos, err.find("kavron-sim: network: coverage back")) << err;
}

}  // namespace
