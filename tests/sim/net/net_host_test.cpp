// The host half of the sockets unit, on loopback: every result in the
// module's numbering.
#include "net_host.h"
#include "net_numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace net = kavron::sim::net;
namespace lw = kavron::sim::net::lw;

namespace {

net::Endpoint loopback(std::uint16_t port) {
    net::Endpoint e;
    e.ip[0] = 127;
    e.ip[3] = 1;
    e.port = port;
    return e;
}

struct Fd {
    int v = -1;
    ~Fd() { net::host_close(v); }
};

bool wait_for(int hfd, bool read) {
    net::PollItem it;
    it.hfd = hfd;
    it.want_read = read;
    it.want_write = !read;
    int err = 0;
    return net::host_poll(&it, 1, 5000, err) == 1;
}

TEST(HostSockets, TcpConnectAcceptSendReceive) {
    int err = 0;
    Fd server, client, conn;
    // Protocol 0 asks for the default protocol of the stream type. Compare the UDP test, where 0
    // and kIpprotoUdp are both accepted.
    server.v = net::host_socket(lw::kAfInet, lw::kSockStream, 0, err);
    ASSERT_GE(server.v, 0) << err;
    // The option is set before bind, in the module's level and option numbering, and translated by
    // host_setsockopt_int.
    ASSERT_EQ(0, net::host_setsockopt_int(server.v, lw::kSolSocket, lw::kSoReuseaddr, 1, err));
    // Port 0 makes the host pick a free port; host_sockname below reads the chosen one back, so
    // the test never collides with a fixed port.
    ASSERT_EQ(0, net::host_bind(server.v, loopback(0), err)) << err;
    ASSERT_EQ(0, net::host_listen(server.v, 4, err));
    net::Endpoint at;
    ASSERT_EQ(0, net::host_sockname(server.v, at, err));
    EXPECT_EQ(127, at.ip[0]);
    ASSERT_NE(0, at.port);

    // The accept comes before any client exists, so the listener has nothing queued. A null peer
    // pointer is allowed and must not be written.
    EXPECT_EQ(-1, net::host_accept(server.v, nullptr, err));
    EXPECT_EQ(lw::kEagain, err);  // nothing pending: sockets are non-blocking on the host

    client.v = net::host_socket(lw::kAfInet, lw::kSockStream, lw::kIpprotoTcp, err);
    ASSERT_GE(client.v, 0);
    // A non-blocking connect on loopback may finish at once (returns 0) or report EINPROGRESS; any
    // other error fails the test.
    if (net::host_connect(client.v, at, err) != 0) {
        ASSERT_EQ(lw::kEinprogress, err);
    }
    // Writability marks the end of the connect attempt, and host_pending_error returning 0 shows
    // that it succeeded rather than failed.
    ASSERT_TRUE(wait_for(client.v, false));
    EXPECT_EQ(0, net::host_pending_error(client.v));
    // The listener turning readable means a finished connection is queued, so the accept that
    // follows does not return EAGAIN.
    ASSERT_TRUE(wait_for(server.v, true));
    net::Endpoint peer;
    conn.v = net::host_accept(server.v, &peer, err);
    ASSERT_GE(conn.v, 0) << err;
    net::Endpoint client_name;
    ASSERT_EQ(0, net::host_sockname(client.v, client_name, err));
    // The peer endpoint filled in by accept must be the client's own local address, compared here
    // by port.
    EXPECT_EQ(client_name.port, peer.port);

    EXPECT_EQ(5, net::host_send(client.v, "hello", 5, 0, nullptr, err));
    ASSERT_TRUE(wait_for(conn.v, true));
    EXPECT_EQ(5, net::host_bytes_readable(conn.v, err));
    char buf[8] = {};
    // MSG_PEEK copies 2 bytes but leaves them queued, so the plain recv that follows still gets
    // all 5.
    EXPECT_EQ(2, net::host_recv(conn.v, buf, 2, lw::kMsgPeek, nullptr, err));
    EXPECT_EQ(5, net::host_recv(conn.v, buf, sizeof buf, 0, nullptr, err));
    EXPECT_EQ(0, std::memcmp(buf, "hello", 5));
    // With the queue drained the result is -1 with EAGAIN, not 0; 0 is kept for an orderly end of
    // stream at the bottom of this test.
    EXPECT_EQ(-1, net::host_recv(conn.v, buf, sizeof buf, 0, nullptr, err));
    EXPECT_EQ(lw::kEagain, err);

    int v = -1;
    // The returned value is checked against the module's stream constant, so option values are
    // translated as well as option names.
    ASSERT_EQ(0, net::host_getsockopt_int(conn.v, lw::kSolSocket, lw::kSoType, v, err));
    EXPECT_EQ(lw::kSockStream, v);
    ASSERT_EQ(0, net::host_setsockopt_int(conn.v, lw::kIpprotoTcp, lw::kTcpNodelay, 1, err));
    ASSERT_EQ(0, net::host_getsockopt_int(conn.v, lw::kIpprotoTcp, lw::kTcpNodelay, v, err));
    EXPECT_EQ(1, v);

    // Shutting only the client's write half sends an end of stream. The accepted side turns
    // readable and recv returns 0.
    ASSERT_EQ(0, net::host_shutdown(client.v, lw::kShutWr, err));
    ASSERT_TRUE(wait_for(conn.v, true));
    EXPECT_EQ(0, net::host_recv(conn.v, buf, sizeof buf, 0, nullptr, err));  // orderly end
}

TEST(HostSockets, RefusedConnectionIsReportedInModuleNumbers) {
    int err = 0;
    Fd probe;
    // The socket is bound but listen is never called, so the port is held without accepting, and a
    // connection to it is refused.
    probe.v = net::host_socket(lw::kAfInet, lw::kSockStream, 0, err);
    ASSERT_EQ(0, net::host_bind(probe.v, loopback(0), err));
    net::Endpoint at;
    ASSERT_EQ(0, net::host_sockname(probe.v, at, err));
    // bound but not listening: a connection to it is refused

    Fd client;
    client.v = net::host_socket(lw::kAfInet, lw::kSockStream, 0, err);
    // A connect can fail at once with ECONNREFUSED in err, or start with EINPROGRESS and fail
    // later. In the second case the refusal is read through host_pending_error after the socket
    // turns writable.
    if (net::host_connect(client.v, at, err) == 0) FAIL() << "connected to a port nobody listens on";
    if (err == lw::kEinprogress) {
        ASSERT_TRUE(wait_for(client.v, false));
        err = net::host_pending_error(client.v);
    }
    EXPECT_EQ(lw::kEconnrefused, err);
}

TEST(HostSockets, UdpSendToAndReceiveFrom) {
    int err = 0;
    Fd a, b;
    a.v = net::host_socket(lw::kAfInet, lw::kSockDgram, lw::kIpprotoUdp, err);
    // Protocol 0 for datagrams gives UDP, so both sockets can talk to each other.
    b.v = net::host_socket(lw::kAfInet, lw::kSockDgram, 0, err);
    ASSERT_EQ(0, net::host_bind(a.v, loopback(0), err));
    ASSERT_EQ(0, net::host_bind(b.v, loopback(0), err));
    net::Endpoint at_a, at_b;
    ASSERT_EQ(0, net::host_sockname(a.v, at_a, err));
    ASSERT_EQ(0, net::host_sockname(b.v, at_b, err));
    // Passing an endpoint makes host_send address the datagram like sendto; both sockets are
    // unconnected.
    ASSERT_EQ(3, net::host_send(b.v, "abc", 3, 0, &at_a, err));
    ASSERT_TRUE(wait_for(a.v, true));
    char buf[8];
    net::Endpoint from;
    // The from endpoint receives the sender's address, which must match b's bound address in both
    // port and IP bytes.
    ASSERT_EQ(3, net::host_recv(a.v, buf, sizeof buf, 0, &from, err));
    EXPECT_EQ(at_b.port, from.port);
    EXPECT_EQ(0, std::memcmp(from.ip, at_b.ip, 4));
}

TEST(HostSockets, UnsupportedRequestsGiveTheModulesErrorNumbers) {
    int err = 0;
    EXPECT_EQ(-1, net::host_socket(lw::kAfInet6, lw::kSockStream, 0, err));
    EXPECT_EQ(lw::kEafnosupport, err);
    // 7 is not one of the module's socket types, so socket creation fails with EPROTONOSUPPORT.
    EXPECT_EQ(-1, net::host_socket(lw::kAfInet, 7, 0, err));
    EXPECT_EQ(lw::kEprotonosupport, err);
    // A datagram socket asking for TCP is a protocol mismatch and gets the same error number as an
    // unknown type.
    EXPECT_EQ(-1, net::host_socket(lw::kAfInet, lw::kSockDgram, lw::kIpprotoTcp, err));
    EXPECT_EQ(lw::kEprotonosupport, err);
    Fd s;
    s.v = net::host_socket(lw::kAfInet, lw::kSockStream, 0, err);
    // An option name the translation does not know gives ENOPROTOOPT, not EINVAL.
    EXPECT_EQ(-1, net::host_setsockopt_int(s.v, lw::kSolSocket, 0x7777, 1, err));
    EXPECT_EQ(lw::kEnoprotoopt, err);
    // A how value outside the shutdown constants is EINVAL. A valid how on the unconnected socket
    // is ENOTCONN, which shows the argument is checked first.
    EXPECT_EQ(-1, net::host_shutdown(s.v, 9, err));
    EXPECT_EQ(lw::kEinval, err);
    EXPECT_EQ(-1, net::host_shutdown(s.v, lw::kShutRdwr, err));
    EXPECT_EQ(lw::kEnotconn, err);
    net::Endpoint e;
    EXPECT_EQ(-1, net::host_peername(s.v, e, err));
    EXPECT_EQ(lw::kEnotconn, err);
    // A host number with no entry in the translation falls back to the module's EIO.
    EXPECT_EQ(lw::kEio, net::module_errno_from_host(-12345));
}

TEST(HostLookup, LocalhostAndAnUnparsableNumericName) {
    std::vector<net::Found> found;
    std::string canon;
    // kAiCanonname asks for the canonical name to be written into canon. The service "80" becomes
    // the port of every result.
    ASSERT_EQ(0, net::host_lookup("localhost", "80", lw::kSockStream, 0, lw::kAiCanonname, found, canon));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(127, found[0].at.ip[0]);
    EXPECT_EQ(80, found[0].at.port);
    EXPECT_EQ(lw::kSockStream, found[0].socktype);
    EXPECT_FALSE(canon.empty());
    // kAiNumerichost forbids a name lookup, so non-numeric text fails with EAI_NONAME, and the
    // earlier results are cleared from found.
    EXPECT_EQ(lw::kEaiNoname, net::host_lookup("not-a-number", nullptr, 0, 0, lw::kAiNumerichost, found, canon));
    EXPECT_TRUE(found.empty());
}

// The README's table of the constants: every error number the translation
// of the host's can give is listed there, as an application needs it.
TEST(HostErrors, EveryNumberTheTranslationGivesIsInTheReadme) {
    // KAVRON_README is a path macro; its value comes from outside this file.
    std::ifstream in(KAVRON_README);
    ASSERT_TRUE(in) << KAVRON_README;
    // Rows such as "| `EBADF`, `EAGAIN`/`EWOULDBLOCK` | 9, 11 | `EAI_NONAME`, ... | 200 to 204 |":
    // the numbers of the cell after a cell of E names.
    std::set<int> listed;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        // The row is split on '|', so the text before the first bar is an empty first cell and
        // never matches.
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
            // Only a cell holding a backticked E name counts, and the numbers are taken from the
            // cell right after it.
            if (cells[i].find("`E") == std::string::npos) continue;
            std::stringstream values(cells[i + 1]);
            std::vector<int> numbers;
            bool range = false;
            // atoi stops at the first non-digit, so "9," gives 9. A word such as "..." gives 0.
            // "to" marks a range.
            for (std::string word; values >> word;) {
                if (word == "to")
                    range = true;
                else
                    numbers.push_back(std::atoi(word.c_str()));
            }
            // "200 to 204" gives exactly two numbers with range set, so 200, 201, 202, 203 and 204
            // are all inserted. Any other mix inserts each number on its own.
            if (range && numbers.size() == 2)
                for (int v = numbers[0]; v <= numbers[1]; ++v) listed.insert(v);
            else
                listed.insert(numbers.begin(), numbers.end());
        }
    }
    // If EBADF's number is absent, no table was parsed at all. That single message replaces 255
    // separate failures.
    ASSERT_TRUE(listed.count(lw::kEbadf)) << "no table of error numbers found";
    // Every host error number from 1 to 255 is translated, and each result, including any
    // fallback, must appear in the table.
    for (int host = 1; host < 256; ++host) {
        const int module = net::module_errno_from_host(host);
        EXPECT_TRUE(listed.count(module))
            << "host error " << host << " gives " << module << ", which the README does not list";
    }
}

}  // namespace
