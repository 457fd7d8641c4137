/*
 * Connects a simulated serial port to a host pseudo-terminal, a loopback TCP listener or the
 * simulator's standard streams, and SerialRecord appends each application write to a file as one
 * line. open() makes the descriptors and a self-pipe, then starts a reader thread in run() that
 * polls the pipe, the listener and the peer, moves bytes into a bounded deque under mutex_ and
 * calls the hooks. read() takes bytes from that deque on the platform side and wakes the reader
 * once a full buffer has room again. write() sends without blocking and counts what the peer did
 * not take. hand_over() and take_over() carry the descriptors and the unread bytes across an exec
 * of the program as one line of text.
 */
#include "serial_host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial_script.h"
#include "user_input.h"

namespace kavron::sim {

namespace {

// Port 0 is accepted, which the listener turns into any free port; parse_whole's reason is dropped
// because the callers write their own message.
bool parse_port(const std::string &text, std::uint16_t &port) {
    std::uint64_t v = 0;
    std::string why;
    if (!parse_whole(text, 0, 65535, v, why)) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

SerialLink::~SerialLink() { close(); }

// Only pty, stdio and tcp:PORT pass; anything else, script:FILE included, is rejected here, since
// script ports are set up through open_script() instead.
bool SerialLink::valid_attachment(const std::string &attachment, std::string &error) {
    std::uint16_t port = 0;
    if (attachment == "pty" || attachment == "stdio") return true;
    // rfind with position 0 is a prefix test for "tcp:".
    if (attachment.rfind("tcp:", 0) == 0) {
        if (parse_port(attachment.substr(4), port)) return true;
        error = "bad port in " + quoted(attachment) + " (tcp:PORT with PORT a number from 0 to 65535)";
        return false;
    }
    error = "unknown attachment " + quoted(attachment) + " (pty, tcp:PORT, stdio or script:FILE)";
    return false;
}

// close() comes first so that reopening never keeps the previous reader or descriptors; every
// failure after the pipe is made calls close() again to release what was already made.
bool SerialLink::open(const std::string &attachment, Hooks hooks, std::string &error) {
    close();
    if (!valid_attachment(attachment, error)) return false;
    hooks_ = std::move(hooks);
    // The wake pipe lets close(), hand_over() and read() interrupt the reader's blocking poll; it
    // is nonblocking so that wake() never stalls and run()'s drain loop ends when the pipe is
    // empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // For pty and stdio the connected(true) hook fires right away; for TCP it fires only when
    // run() accepts a client.
    bool at_once = false;  // the outside party is there from the start
    if (attachment == "pty") {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must both succeed before the terminal side named by ptsname can be
        // opened.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            error = std::string("pseudo-terminal: ") + std::strerror(errno);
            if (master >= 0) ::close(master);
            close();
            return false;
        }
        const char *name = ::ptsname(master);
        description_ = name != nullptr ? name : "?";
        // Hold the terminal side open, in raw mode, so that the port keeps
        // working while no terminal program is attached.
        keep_fd_ = ::open(description_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // If the terminal side cannot be opened, the port still runs through the master, only
        // without raw mode and without the held side.
        if (keep_fd_ >= 0) {
            struct termios t;
            if (::tcgetattr(keep_fd_, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(keep_fd_, TCSANOW, &t);
            }
        }
        // Writes never wait for a terminal program that does not read.
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // A pty reads and writes through the one master descriptor, which close() closes once,
        // through in_fd_.
        in_fd_ = out_fd_ = master;
        kind_ = Kind::Pty;
        at_once = true;
    } else if (attachment == "stdio") {
        // Descriptors 0 and 1 belong to the process; close() leaves them open.
        in_fd_ = 0;
        out_fd_ = 1;
        description_ = "standard input and output";
        kind_ = Kind::Stdio;
        at_once = true;
    } else {
        std::uint16_t port = 0;
        // The result is ignored because valid_attachment() has already checked that the port
        // parses.
        parse_port(attachment.substr(4), port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            // errno is the one set by whichever call in the chain failed first.
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            close();
            return false;
        }
        listen_fd_ = fd;
        tcp_port_ = ntohs(a.sin_port);
        description_ = "127.0.0.1:" + std::to_string(tcp_port_);
        kind_ = Kind::Tcp;
    }
    if (at_once && hooks_.connected) hooks_.connected(true);
    // The thread starts last, once every field it reads has been set.
    reader_ = std::thread([this] { run(); });
    return true;
}

// No pipe and no thread: feed() fills the buffer directly, and out_fd_ stays -1, so write() sends
// nothing.
void SerialLink::open_script(Hooks hooks) {
    close();
    hooks_ = std::move(hooks);
    kind_ = Kind::Script;
    description_ = "a script";
}

// Unlike run(), this ignores kBufferSize; the hook is called after the lock is released, because a
// hook that called read() or available() would otherwise lock mutex_ twice.
void SerialLink::feed(const std::string &bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind_ != Kind::Script) return;
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    if (hooks_.received) hooks_.received();
}

// One byte is enough, since run() drains everything in the pipe; if the pipe is full, the bytes
// already in it still wake the poll.
void SerialLink::wake() {
    const char c = 0;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
}

namespace {

// A pseudo-terminal's unread output is thrown away when its port side
// closes: the terminal program then reads EIO, not the application's last
// words.  So before closing, give the terminal program the time to read
// what is queued: until nothing is left, or until it has read nothing for
// half a second (nobody is reading).
void let_terminal_read(int terminal_fd) {
    using clock = std::chrono::steady_clock;
    constexpr auto kPatience = std::chrono::milliseconds(500);
    int left = 0;
    if (terminal_fd < 0 || ::ioctl(terminal_fd, FIONREAD, &left) != 0 || left <= 0) return;
    auto last_progress = clock::now();
    // Progress means only a fall in the pending count: for example, 300 bytes still pending on
    // every check for 500 ms end the wait.
    while (clock::now() - last_progress < kPatience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int now = 0;
        if (::ioctl(terminal_fd, FIONREAD, &now) != 0 || now <= 0) return;
        if (now < left) last_progress = clock::now();
        left = now;
    }
}

}  // namespace

// The order matters: the pty is drained first, the reader is stopped and joined before the
// descriptors it polls are closed, then the loss of the peer is reported, and the hooks are
// cleared last so that connected(false) still reaches the caller.
void SerialLink::close() {
    if (kind_ == Kind::Pty) let_terminal_read(keep_fd_);
    if (reader_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake();
        reader_.join();
    }
    bool had_peer = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken before in_fd_ is reset, so connected(false) is reported only when a party was
        // actually attached.
        had_peer = in_fd_ >= 0;
        // Only a TCP client or the pty master belongs to the link; stdio's 0 and 1 stay open.
        if (kind_ == Kind::Tcp || kind_ == Kind::Pty) {
            if (in_fd_ >= 0) ::close(in_fd_);
        }
        in_fd_ = out_fd_ = -1;
        buffer_.clear();
        dropped_ = 0;
        stopping_ = false;
    }
    if (had_peer && kind_ != Kind::None && hooks_.connected) hooks_.connected(false);
    // Once wake_[1] is -1, wake() does nothing.
    for (int *fd : {&listen_fd_, &keep_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    kind_ = Kind::None;
    description_.clear();
    tcp_port_ = 0;
    hooks_ = Hooks{};
}

namespace {

void set_keep_on_exec(int fd, bool keep) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, keep ? 0 : FD_CLOEXEC);
}

}  // namespace

// The text is the kind, then the listen, in, out and keep descriptors, the TCP port, and then the
// unread bytes as lowercase hex, or "-" when there are none. For example, listener 5 with client 7
// on port 8080 holding "AT" gives "tcp 5 7 7 -1 8080 4154". Nothing is closed, and the link keeps
// its kind and descriptors.
std::string SerialLink::hand_over() {
    if (reader_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake();
        reader_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind_ == Kind::None) return std::string();
    std::string text = kind_ == Kind::Pty      ? "pty"
                       : kind_ == Kind::Tcp    ? "tcp"
                       : kind_ == Kind::Script ? "script"
                                               : "stdio";
    for (int fd : {listen_fd_, in_fd_, out_fd_, keep_fd_}) {
        // Clearing FD_CLOEXEC lets these descriptors survive exec; set_keep_on_exec skips -1, and
        // stdio's 0 and 1 are left as they are.
        if (kind_ == Kind::Pty || kind_ == Kind::Tcp) set_keep_on_exec(fd, true);
        text += " " + std::to_string(fd);
    }
    text += " " + std::to_string(tcp_port_) + " ";
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : buffer_) {
        text += kHex[c >> 4];
        text += kHex[c & 15];
    }
    // "-" keeps the last field present, so take_over's stream extraction still succeeds when the
    // buffer is empty.
    if (buffer_.empty()) text += "-";
    return text;
}

// The whole text is checked before any field is set, so a failure leaves the link closed with
// nothing adopted.
bool SerialLink::take_over(const std::string &text, Hooks hooks, std::string &error) {
    close();
    std::string kind, bytes;
    int fds[4] = {-1, -1, -1, -1};
    unsigned port = 0;
    {
        std::istringstream in(text);
        in >> kind >> fds[0] >> fds[1] >> fds[2] >> fds[3] >> port >> bytes;
        if (bytes == "-") bytes.clear();
        // An empty string has no non-hex character, so no bytes counts as valid.
        const bool hex = bytes.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!in || (kind != "pty" && kind != "tcp" && kind != "stdio" && kind != "script") || port > 65535 ||
            bytes.size() % 2 != 0 || !hex) {
            error = "the port's state did not come through the restart";
            return false;
        }
    }
    // F_GETFD fails on a descriptor that is not open, which catches descriptors that did not
    // survive the exec.
    for (int fd : fds)
        if (fd >= 0 && ::fcntl(fd, F_GETFD) == -1) {
            error = "the port's descriptors did not come through the restart";
            return false;
        }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    hooks_ = std::move(hooks);
    listen_fd_ = fds[0];
    in_fd_ = fds[1];
    out_fd_ = fds[2];
    keep_fd_ = fds[3];
    tcp_port_ = static_cast<std::uint16_t>(port);
    if (kind == "pty") {
        kind_ = Kind::Pty;
        // ptsname on the master recovers the terminal's path for describe().
        const char *name = out_fd_ >= 0 ? ::ptsname(out_fd_) : nullptr;
        description_ = name != nullptr ? name : "?";
    } else if (kind == "tcp") {
        kind_ = Kind::Tcp;
        description_ = "127.0.0.1:" + std::to_string(tcp_port_);
    } else if (kind == "script") {
        kind_ = Kind::Script;
        description_ = "a script";
    } else {
        kind_ = Kind::Stdio;
        description_ = "standard input and output";
    }
    if (kind_ == Kind::Pty || kind_ == Kind::Tcp)
        for (int fd : fds) set_keep_on_exec(fd, false);
    // Only lowercase hex digits reach this point, because the check above rejected anything else.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        buffer_.push_back(static_cast<unsigned char>(digit(bytes[i]) * 16 + digit(bytes[i + 1])));
    if (in_fd_ >= 0 && hooks_.connected) hooks_.connected(true);
    // A script link gets no reader; feed() brings its bytes.
    if (kind_ != Kind::Script) reader_ = std::thread([this] { run(); });
    // Restored bytes are announced here, because no new arrival would announce them.
    if (!buffer_.empty() && hooks_.received) hooks_.received();
    return true;
}

// Taken under the lock because write() and connected() read these descriptors from the platform
// thread.
void SerialLink::set_peer(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_fd_ = out_fd_ = fd;
}

// Each pass copies in_fd_ and the buffer's room under the lock, then polls without holding it.
// When the buffer is full the peer is polled with no events, so nothing is read and a TCP sender
// is held back by its own socket.
void SerialLink::run() {
    for (;;) {
        int in = -1;
        bool room = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            in = in_fd_;
            room = buffer_.size() < kBufferSize;
        }
        pollfd fds[3] = {
            {wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {in, static_cast<short>(room ? POLLIN : 0), 0}};
        const int n = ::poll(fds, 3, -1);  // negative descriptors are left out
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake is handled first and restarts the loop, so that stopping_ and the buffer's room
        // are read again.
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {}
            continue;
        }
        if (fds[1].revents != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // in is this pass's copy: while a client is attached, another client is closed at
            // once.
            if (client >= 0 && in >= 0) {
                ::close(client);  // one client at a time
                if (hooks_.note) hooks_.note("serial port " + description_ + " already has a client; refused another");
            } else if (client >= 0) {
                set_peer(client);
                if (hooks_.note) hooks_.note("serial client connected on " + description_);
                if (hooks_.connected) hooks_.connected(true);
            }
            continue;
        }
        // revents also reports hang-up and error, which the read below then sees as 0 or -1.
        if (in < 0 || fds[2].revents == 0) continue;
        unsigned char chunk[4096];
        std::size_t want = sizeof chunk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reads no more than the room left, so this path never grows the buffer past
            // kBufferSize.
            want = std::min(want, kBufferSize - buffer_.size());
        }
        const ssize_t got = ::read(in, chunk, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            // The party has gone: a TCP client hung up, standard input ended, or
            // the terminal side failed.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The listener stays open, so a TCP link can accept the next client.
                if (kind_ == Kind::Tcp) ::close(in);
                in_fd_ = -1;
                // For stdio, the end of standard input still leaves standard output writable.
                if (kind_ != Kind::Stdio) out_fd_ = -1;
            }
            if (hooks_.note) {
                if (kind_ == Kind::Tcp)
                    hooks_.note("serial client disconnected from " + description_);
                else if (kind_ == Kind::Pty)
                    hooks_.note("serial port " + description_ + " failed");
            }
            if (hooks_.connected) hooks_.connected(false);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            buffer_.insert(buffer_.end(), chunk, chunk + got);
        }
        if (hooks_.received) hooks_.received();
    }
}

// Returns n whatever was sent, as a UART would; null data counts as n bytes sent and none dropped.
std::size_t SerialLink::write(const void *data, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data == nullptr) return n;
    const auto *p = static_cast<const unsigned char *>(data);
    std::size_t done = 0;
    while (out_fd_ >= 0 && done < n) {
        std::size_t chunk = n - done;
        if (kind_ == Kind::Stdio) {
            // The simulator's own standard output stays blocking (the console
            // shares it): write only what it takes without waiting, a pipe's
            // atomic amount at a time.
            pollfd ready{out_fd_, POLLOUT, 0};
            // A poll with zero timeout tests writability without blocking; a stdout that cannot
            // take bytes ends the loop.
            if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) break;
            // Keeps each write on the blocking stdout to the amount a pipe takes atomically.
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        // MSG_NOSIGNAL keeps a hung-up client from raising SIGPIPE, and MSG_DONTWAIT keeps the
        // send from blocking.
        const ssize_t w = kind_ == Kind::Tcp ? ::send(out_fd_, p + done, chunk, MSG_NOSIGNAL | MSG_DONTWAIT)
                                             : ::write(out_fd_, p + done, chunk);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // full (EAGAIN), or the party is going (the reader notices)
        done += static_cast<std::size_t>(w);
    }
    // The count grows until close() resets it; script ports write nothing and are left out of it.
    if (kind_ != Kind::Script) dropped_ += n - done;
    return n;
}

std::uint64_t SerialLink::dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// Bytes leave the buffer oldest first.
std::size_t SerialLink::read(void *data, std::size_t n) {
    std::size_t got = 0;
    bool was_full = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_full = buffer_.size() >= kBufferSize;
        auto *p = static_cast<unsigned char *>(data);
        while (got < n && !buffer_.empty()) {
            p[got++] = buffer_.front();
            buffer_.pop_front();
        }
    }
    if (was_full && got > 0) wake();  // the reader may read again
    return got;
}

std::size_t SerialLink::available() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffer_.size();
}

// A TCP listener with no client counts as not connected.
bool SerialLink::connected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_fd_ >= 0;
}

SerialRecord::~SerialRecord() { close(); }

// O_TRUNC is added only for a new record; continuing a record keeps its earlier lines, and
// O_APPEND adds after them.
bool SerialRecord::open(const std::string &path, bool continue_it, std::string &error) {
    close();
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (continue_it ? 0 : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ >= 0) return true;
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    return false;
}

// With no file open, recording is off and the call succeeds; partial writes are looped so that
// each line reaches the file whole.
bool SerialRecord::write(std::uint64_t ms, const void *data, std::size_t n, std::string &error) {
    if (fd_ < 0) return true;
    const std::string line = serial_record_line(ms, data, n);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that took zero bytes sets no errno, so it gets its own message.
            error = w < 0 ? std::strerror(errno) : "the file took nothing";
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

void SerialRecord::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kavron::sim
