// The host side of the benchmark: the loopback echo server, the client
// written with the host's sockets directly, and the two measurements.
#include "speed.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBytes = 32;
constexpr long kBatch = 10000;  // round trips per simulated session

// One connection at a time, echoed on its own thread.
class EchoServer {
public:
    // The port is left zero, so the kernel picks a free loopback port and getsockname reads it
    // back; the thread starts only after port_ is known.
    EchoServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(fd_, 8);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // shutdown makes the blocked accept fail, so run returns and the join can finish before the
    // socket is closed.
    ~EchoServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    // Serves one connection until the peer closes it or a call fails, then waits for the next; a
    // second client waits in the backlog of 8 meanwhile.
    void run() {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[4096];
            for (;;) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a
                // short send ends the connection.
                if (send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            close(c);
        }
    }
    int fd_;
    std::uint16_t port_;
    std::thread thread_;
};

// Started on first use and kept for the whole run, so both benchmarks share one server and one
// port.
EchoServer &server() {
    static EchoServer s;
    return s;
}

void BM_DirectHostSockets(benchmark::State &state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server().port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        state.SkipWithError("connect");
        return;
    }
    char out[kBytes] = {'x'}, in[kBytes];
    // One iteration is one round trip: kBytes (32) out, then reads until all 32 have come back.
    for (auto _ : state) {
        send(fd, out, kBytes, MSG_NOSIGNAL);
        for (int got = 0; got < kBytes;) {
            const ssize_t n = recv(fd, in + got, kBytes - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv");
                break;
            }
            got += static_cast<int>(n);
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_SimulatedApplication(benchmark::State &state) {
    // Each pass counts kBatch (10000) iterations, all made by one simulated session, so items per
    // second compare directly with the host-socket client.
    while (state.KeepRunningBatch(kBatch)) {
        if (!simulated_round_trips(server().port(), kBatch, kBytes)) {
            state.SkipWithError("simulated session failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Real time, since the work happens partly on the echo server's thread and inside the simulator,
// not on the benchmark thread alone.
BENCHMARK(BM_DirectHostSockets)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SimulatedApplication)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
