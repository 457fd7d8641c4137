// Loopback servers and clients for the simulator's socket tests, written
// with the host's sockets in servers.cpp; this header is neutral (no host
// socket header, no kit header) so that tests of the simulated application
// can use them.
#ifndef KAVRON_SIM_TEST_SERVERS_H
#define KAVRON_SIM_TEST_SERVERS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

// Echoes every byte back on 127.0.0.1, TCP (any number of connections) or
// UDP, from its own thread until destroyed.  Also keeps the text received,
// for tests that look at what the application sent.
class EchoServer {
public:
    explicit EchoServer(bool udp = false);
    ~EchoServer();
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    std::string received();

private:
    void run();
    bool udp_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::string received_;
    std::thread thread_;
};

// A loopback port that nobody listens on (connections are refused).
std::uint16_t refused_port();

// Connects to 127.0.0.1:port (retrying up to 5 s while it is refused), sends
// `text`, and reads until `expect` bytes came or 5 s passed.  Returns what
// it read; `local_port` gets its own port.
std::string client_exchange(std::uint16_t port, const std::string &text, std::size_t expect, std::uint16_t &local_port);

// The number of descriptors this process has open.
int open_descriptors();

}  // namespace simtest

#endif
