// The outside end of a serial port: a TCP client and a pseudo-terminal.
#include "serial_host.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using kavron::sim::SerialLink;

namespace {

// Counts hook calls that arrive from the link's side under m and wakes waiters on cv. wait_for
// gives up after 5 s and returns false.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    int received = 0;
    int connects = 0;
    int disconnects = 0;
    // The hooks capture this, so Events must outlive the link. Each test declares ev before link,
    // so link is destroyed first. The third hook, which takes a string, is ignored.
    SerialLink::Hooks hooks() {
        return SerialLink::Hooks{[this] { bump(received); }, [this](bool up) { bump(up ? connects : disconnects); },
            [](const std::string &) {}};
    }
    void bump(int &what) {
        std::lock_guard<std::mutex> lock(m);
        ++what;
        cv.notify_all();
    }
    // The predicate is checked under the lock, so a count bumped before the wait began is still
    // seen.
    bool wait_for(int &what, int at_least) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return what >= at_least; });
    }
};

int connect_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Collects up to about n bytes. It stops early after 5 s without data, on end of file or on an
// error, so an empty result means nothing came or the peer closed.
std::string read_some(int fd, std::size_t n) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buf[256];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

TEST(SerialLink, SpecsAreChecked) {
    std::string error;
    for (const char *ok : {"pty", "stdio", "tcp:0", "tcp:65535"})
        EXPECT_TRUE(SerialLink::valid_attachment(ok, error)) << ok;
    for (const char *bad : {"", "tcp:", "tcp:65536", "tcp:12a", "udp:5", "pty0", "file"}) {
        EXPECT_FALSE(SerialLink::valid_attachment(bad, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos);
    }
}

TEST(SerialLink, TcpClientBothWaysOneAtATime) {
    Events ev;
    SerialLink link;
    std::string error;
    // tcp:0 takes any free port, and tcp_port reports the one chosen.
    ASSERT_TRUE(link.open("tcp:0", ev.hooks(), error)) << error;
    ASSERT_NE(link.tcp_port(), 0);
    EXPECT_FALSE(link.connected());
    // With no client, write still reports all 4 bytes, which are discarded.
    EXPECT_EQ(link.write("lost", 4), 4u) << "no client: dropped";

    const int c = connect_to(link.tcp_port());
    ASSERT_GE(c, 0);
    ASSERT_TRUE(ev.wait_for(ev.connects, 1));
    EXPECT_TRUE(link.connected());
    ASSERT_EQ(write(c, "ping", 4), 4);
    ASSERT_TRUE(ev.wait_for(ev.received, 1));
    char buf[16] = {};
    std::size_t got = 0;
    // Bytes may reach the link in pieces, so read is retried for up to 100 × 10 ms.
    for (int i = 0; i < 100 && got < 4; ++i) {
        got += link.read(buf + got, sizeof buf - got);
        if (got < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::string(buf, got), "ping");
    EXPECT_EQ(link.available(), 0u);
    link.write("pong", 4);
    EXPECT_EQ(read_some(c, 4), "pong");

    // A second client is closed at once; the first one keeps the port.
    const int second = connect_to(link.tcp_port());
    ASSERT_GE(second, 0);
    // The link closes this client, so read_some sees end of file and returns empty.
    EXPECT_EQ(read_some(second, 1), "");
    close(second);
    link.write("still", 5);
    EXPECT_EQ(read_some(c, 5), "still");

    close(c);
    ASSERT_TRUE(ev.wait_for(ev.disconnects, 1));
    EXPECT_FALSE(link.connected());
    // The next client takes over.
    const int third = connect_to(link.tcp_port());
    // connects reaches 2 once the third client is accepted after the first disconnected.
    ASSERT_TRUE(ev.wait_for(ev.connects, 2));
    link.write("hi", 2);
    EXPECT_EQ(read_some(third, 2), "hi");
    close(third);
    link.close();
}

TEST(SerialLink, FullBufferHoldsTheClientBack) {
    Events ev;
    SerialLink link;
    std::string error;
    ASSERT_TRUE(link.open("tcp:0", ev.hooks(), error)) << error;
    const int c = connect_to(link.tcp_port());
    ASSERT_GE(c, 0);
    const std::string chunk(4096, 'z');
    // Non-blocking, so the client's writes fail instead of hanging once the socket buffers fill.
    // sent counts only what the host accepted.
    fcntl(c, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    for (int i = 0; i < 200; ++i) {
        const ssize_t w = write(c, chunk.data(), chunk.size());
        if (w > 0) sent += static_cast<std::size_t>(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The link's own buffer never holds more than kBufferSize; the rest waits in the socket.
    EXPECT_LE(link.available(), SerialLink::kBufferSize);
    // Everything the client sent arrives, in order, once the port is read.
    std::size_t total = 0;
    char buf[8192];
    // idle counts empty reads in a row: 250 × 20 ms gives the 5 s in the comment, and any byte
    // resets it.
    for (int idle = 0; idle < 250 && total < sent;) {  // up to 5 s without a byte
        const std::size_t n = link.read(buf, sizeof buf);
        total += n;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], 'z');
        if (n == 0) {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            idle = 0;
        }
    }
    EXPECT_EQ(total, sent);
    close(c);
    link.close();
}

TEST(SerialLink, PseudoTerminal) {
    Events ev;
    SerialLink link;
    std::string error;
    ASSERT_TRUE(link.open("pty", ev.hooks(), error)) << error;
    // For a pty, describe gives the path of the terminal side under /dev/pts/.
    EXPECT_EQ(link.describe().rfind("/dev/pts/", 0), 0u) << link.describe();
    EXPECT_TRUE(link.connected());
    // O_NOCTTY keeps the test process from taking the pty as its controlling terminal.
    const int t = open(link.describe().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(t, 0);
    ASSERT_EQ(write(t, "a\nb", 3), 3);
    ASSERT_TRUE(ev.wait_for(ev.received, 1));
    char buf[8] = {};
    std::size_t got = 0;
    for (int i = 0; i < 100 && got < 3; ++i) {
        got += link.read(buf + got, sizeof buf - got);
        if (got < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::string(buf, got), "a\nb") << "raw: no line editing";
    link.write("out\n", 4);
    EXPECT_EQ(read_some(t, 4), "out\n");
    close(t);
    link.close();
}

// Ends the program with a failure when a test is still blocked after a
// minute: a write that waits for a party that never reads never returns.
class Watchdog {
public:
    // The thread waits up to 60 s for done_. std::_Exit ends the process even when the test thread
    // is stuck, without running destructors.
    explicit Watchdog(const char *what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                  std::fprintf(stderr, "%s: still blocked after a minute\n", what);
                  std::_Exit(1);
              }
          }) {}
    // done_ is set under the lock before the notify, so the waiting thread cannot miss it. join
    // then ends the watchdog.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    // thread_ is declared last, so m_, cv_ and done_ exist before the thread starts using them.
    std::thread thread_;
};

// Writes `total` bytes in 1 KiB writes, each of which must report all of it.
void flood(SerialLink &link, std::size_t total) {
    // Sends whole 1 KiB chunks, so 1 << 20 means 1024 writes; a total that is not a multiple of
    // 1024 is rounded up.
    const std::string chunk(1024, 'x');
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
        ASSERT_EQ(link.write(chunk.data(), chunk.size()), chunk.size());
}

// Reads whatever the descriptor has until it has had nothing for a moment.
std::size_t drain(int fd) {
    std::size_t total = 0;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Stops after 200 ms with nothing to read, or on end of file or an error.
    while (poll(&p, 1, 200) == 1) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

TEST(SerialLink, WritesNeverWaitForATerminalThatDoesNotRead) {
    Watchdog watchdog("pty flood");
    Events ev;
    SerialLink link;
    std::string error;
    ASSERT_TRUE(link.open("pty", ev.hooks(), error)) << error;
    // Nobody at the terminal: its buffer takes a few KiB, the rest is dropped.
    flood(link, 1 << 20);
    // dropped is a running total, and it is compared again after the second flood.
    const std::uint64_t first = link.dropped();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, std::uint64_t{1} << 20);
    // A terminal program comes, reads what waited, and leaves.
    const int t = open(link.describe().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(t, 0);
    // Every byte that was not dropped waited in the pty buffer: 1 MiB minus first arrives at the
    // terminal.
    EXPECT_EQ(drain(t), (std::size_t{1} << 20) - first);
    close(t);
    // With the terminal closed again, a second flood must add to the dropped count.
    flood(link, 1 << 20);
    EXPECT_GT(link.dropped(), first);
    link.close();
}

TEST(SerialLink, WritesNeverWaitForATcpClientThatDoesNotRead) {
    Watchdog watchdog("tcp flood");
    Events ev;
    SerialLink link;
    std::string error;
    ASSERT_TRUE(link.open("tcp:0", ev.hooks(), error)) << error;
    const int c = connect_to(link.tcp_port());
    ASSERT_GE(c, 0);
    ASSERT_TRUE(ev.wait_for(ev.connects, 1));
    // More than the host's socket buffers hold on both sides.
    const std::size_t total = std::size_t{64} << 20;
    flood(link, total);
    EXPECT_GT(link.dropped(), 0u);
    EXPECT_LT(link.dropped(), total);
    // What the host took arrives when the client reads at last.
    const std::string got = read_some(c, 1);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
    close(c);
    link.close();
}

}  // namespace
