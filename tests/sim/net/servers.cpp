// Loopback servers and clients for the simulator's socket tests (host side).
#include "servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simtest {
namespace {

// Port 0 lets the kernel pick an ephemeral port; htons and htonl put port and address in network
// order.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Reads back the port the kernel bound, so callers learn the port picked for port 0. getsockname's
// result is not checked.
std::uint16_t port_of(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

}  // namespace

// The socket is bound and, for TCP, listening before the thread starts, so port_ is valid as soon
// as the constructor returns. The thread starts last because run reads fd_ and udp_.
EchoServer::EchoServer(bool udp) : udp_(udp) {
    fd_ = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    const sockaddr_in sa = loopback(0);
    bind(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    if (!udp) listen(fd_, 16);
    port_ = port_of(fd_);
    thread_ = std::thread([this] { run(); });
}

// run checks stop_ after every poll of at most 20 ms, so join returns soon after. fd_ is closed
// only after join, so the thread never polls a closed descriptor.
EchoServer::~EchoServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

// A copy is returned under mu_ because the server thread appends to received_ concurrently.
std::string EchoServer::received() {
    std::lock_guard<std::mutex> lk(mu_);
    return received_;
}

void EchoServer::run() {
    // Entry 0 is the listening or UDP socket; accepted connections are appended after it.
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    char buf[65536];
    while (!stop_) {
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP and POLLERR are handled too, so recv sees the end or the error and the
            // connection gets closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (udp_) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                // UDP echoes each datagram back to the address it came from, which recvfrom filled
                // in.
                const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
                if (n > 0) {
                    sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
                    std::lock_guard<std::mutex> lk(mu_);
                    received_.append(buf, static_cast<std::size_t>(n));
                }
            } else if (i == 0) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    // The loop indexes fds rather than iterating, so push_back is allowed here.
                    // The new entry has revents 0 and is skipped until the next poll.
                    fds.push_back({c, POLLIN, 0});
                    ++connections_;
                }
            } else {
                const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;  // poll skips it
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    received_.append(buf, static_cast<std::size_t>(n));
                }
                // send may write only part of the data, so the loop continues from off until all n
                // bytes are echoed. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = send(fds[i].fd, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) break;
                    off += w;
                }
            }
        }
    }
    // Only accepted connections are closed here; fd_ at index 0 is closed by the destructor.
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) close(fds[i].fd);
    }
}

// The socket binds an ephemeral port and closes at once, freeing the port with no listener, so a
// connection to it is refused unless something else takes the port meanwhile.
std::uint16_t refused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in sa = loopback(0);
    bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    const std::uint16_t p = port_of(fd);
    close(fd);
    return p;
}

std::string client_exchange(
    std::uint16_t port, const std::string &text, std::size_t expect, std::uint16_t &local_port) {
    // A single 5-second deadline covers both the connect retries and the reading of replies.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in sa = loopback(port);
        // A failed connect closes the socket and retries with a new one every 10 ms. This covers a
        // server that is not listening yet.
        if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) break;
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If no connect succeeded before the deadline, the result is an empty string and local_port is
    // left unchanged.
    if (fd < 0) return "";
    local_port = port_of(fd);
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    // Reading stops once at least expect bytes have arrived, at end of stream or error, or at the
    // deadline.
    while (got.size() < expect && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return got;
}

int open_descriptors() {
    int n = 0;
    // Every entry is counted, including "." and ".." and the descriptor opendir itself holds. The
    // count is only useful compared with another call. 0 means the directory could not be opened.
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace simtest
