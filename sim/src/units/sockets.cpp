// The sockets unit: the `tcpip` socket services on the host's sockets.
//
// Module side: this file speaks the application's records (api.h); the host's
// sockets are behind net_host.h.  Descriptors are small integers, 0 to 31,
// lowest free first, as the module's stack hands them out.  Host sockets are
// always non-blocking: a call that must wait polls its host socket inside an
// OutsideWait (the task gives up the processor, simulated time keeps to the
// wall clock), together with the wait's release descriptors (the task
// deleted, the application restarting, the run ending), in slices short
// enough to notice the network timeline taking the connection down or the
// socket being closed by another task.
#include "api.h"
#include "frame.h"
#include "net_host.h"
#include "net_numbers.h"
#include "net_records.h"
#include "net_units.h"
#include "trace_events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavron::sim {
namespace net {
namespace {

// Descriptors index g_socks directly, so this is both the table size and the bound that get and
// take check.
constexpr int kMaxSockets = 32;
// The longest single poll or sleep. It bounds how late a wait notices release, close or reset, and
// it is also the watcher's idle sleep.
constexpr int kSliceMs = 20;
constexpr int kFirstLookMs = 1;

// Events of socket callbacks, numbered as the stack's connection events.
constexpr int kEvtRcvPlus = 0;
constexpr int kEvtSendPlus = 2;
constexpr int kEvtError = 4;

// Shared by the table slot and by every call using it. The atomics let the watcher, posted
// callbacks and other tasks read the flags without g_mu. The destructor closes hfd, so the host
// socket lives until the last shared_ptr goes, not merely until take.
struct Sock {
    int fd = -1;
    int hfd = -1;
    int type = 0;
    std::string what;
    bool nonblocking = false;
    std::uint32_t rcv_ms = 0, snd_ms = 0;  // 0: no time-out
    std::atomic<bool> stream_live{false};  // a TCP socket that connected (or tried) or was accepted
    std::atomic<bool> listening{false};
    // Set by drop_connections and cleared only by a new connect. Together with stream_live it
    // makes dead_stream true.
    std::atomic<bool> reset{false};
    // Set by take once the socket is out of the table. Waits still holding the Sock see it and end
    // with EBADF.
    std::atomic<bool> closed{false};
    std::atomic<bool> shut_wr{false};  // the application shut down its sending side
    // The socket's copy of its last error, read back by tcpip_get_socket_errno.
    std::atomic<int> last_err{0};
    socket_callback cb = nullptr;
    // Cleared by the watcher when it posts a read event, and set again by receive and accept, so
    // each round of arrivals posts one event.
    std::atomic<bool> armed_read{true};
    // Set by a pending connect on a callback socket, and cleared when the watcher posts the send
    // event.
    std::atomic<bool> want_writable{false};
    ~Sock() { host_close(hfd); }
};

std::mutex g_mu;  // the table, between tasks (also those outside) and the watcher
// The unit's state, made afresh by value at session start (defaults); the
// table is under g_mu.  Its parts go by their short names below.
struct State {
    std::shared_ptr<Sock> socks[kMaxSockets];
    HostEntry hostent;   // what kAPI_TcpipGethostbyname returns
    char ntoa[16] = {};  // what kAPI_TcpipInet_ntoa returns
};
State g_state;
// These aliases refer into g_state. defaults assigns to g_state rather than replacing it, so they
// stay valid across sessions.
std::shared_ptr<Sock> (&g_socks)[kMaxSockets] = g_state.socks;
HostEntry &g_hostent = g_state.hostent;
char (&g_ntoa)[16] = g_state.ntoa;
thread_local int tl_errno = 0;  // per task: every task is a thread of its own

// Started by the first create with a callback, and stopped by stop_watcher in defaults and end.
std::thread g_watcher;
std::atomic<bool> g_watch_stop{false};

// --timeline: the sockets open as a counter (under g_mu).
void show_open() {
    if (!timeline_on()) return;
    std::uint64_t n = 0;
    for (auto &s : g_socks) n += s ? 1 : 0;
    timeline_counter("sockets open", "sockets", n);
}

// Copies the shared_ptr under g_mu, so the caller keeps the Sock alive even if another task closes
// fd meanwhile. An out-of-range or empty fd gives null, which every service turns into EBADF.
std::shared_ptr<Sock> get(INT32 fd) {
    if (fd < 0 || fd >= kMaxSockets) return nullptr;
    std::lock_guard<std::mutex> lk(g_mu);
    return g_socks[fd];
}

// Sets the task's errno and, when a socket is given, its last_err, then returns -1 so services can
// write return fail(...).
INT32 fail(int err, Sock *s = nullptr) {
    tl_errno = err;
    if (s) s->last_err = err;
    return -1;
}

// True only for a stream that connected, tried to, or was accepted, and that drop_connections
// later reset. Datagram sockets are never dead here.
bool dead_stream(const Sock &s) { return s.stream_live && s.reset.load(); }

constexpr const char *kTimeOutRest = "a socket time-out";

// Waits until the socket is ready (or the time-out, 0 none, runs out).
// false with `err`: EAGAIN on time-out, ECONNRESET when the network dropped
// the connection meanwhile, EBADF when the socket was closed, EINTR when the
// wait was released (a task that ends meanwhile never sees it).
bool wait_ready(Sock &s, bool read, std::uint32_t timeout_ms, int &err) {
    if (!in_task()) {  // platform context (a socket callback) never waits
        err = lw::kEagain;
        return false;
    }
    // An answer on a fast link is usually microseconds away: wait for it a
    // moment before giving up the processor, since handing the processor over
    // and back costs more than the answer takes.  Simulated time does not
    // move meanwhile, as if the call took that much processor time.
    {
        PollItem it;
        it.hfd = s.hfd;
        it.want_read = read;
        it.want_write = !read;
        // r > 0 means ready, r < 0 is a poll error with err set, and 0 falls through to the slow
        // wait.
        const int r = host_poll(&it, 1, kFirstLookMs, err);
        if (r > 0) return true;
        if (r < 0) return false;
    }
    bool ready = false;
    // A timeout_ms of 0 means no time-out. The order of the checks below decides which error wins
    // when several apply: release, then close, then reset.
    HostWait outside(s.what.c_str(), timeout_ms, kTimeOutRest);
    for (;;) {
        if (outside.released()) {
            err = lw::kEintr;
            break;
        }
        if (s.closed) {
            err = lw::kEbadf;
            break;
        }
        if (dead_stream(s)) {
            err = lw::kEconnreset;
            break;
        }
        int slice = 0;
        // next_slice returning false is the time-out; ready stays false, and the timed_out branch
        // below gives EAGAIN.
        if (!outside.next_slice(kSliceMs, slice)) break;
        PollItem it;
        it.hfd = s.hfd;
        it.want_read = read;
        it.want_write = !read;
        if (host_poll(&it, 1, &outside, slice, err) < 0) break;
        // failed counts as ready, so the caller's next host call reports the actual error.
        if (it.readable || it.writable || it.failed) {
            ready = true;
            break;
        }
    }
    outside.back();  // a task deleted meanwhile ends here
    if (ready) return true;
    // Released, closed, reset or a poll error: err is already set, and finish is called only on a
    // time-out.
    if (!outside.timed_out()) return false;
    outside.finish();
    err = lw::kEagain;
    return false;
}

void stop_watcher() {
    if (g_watcher.joinable()) {
        g_watch_stop = true;
        g_watcher.join();
    }
    // Cleared after the join, so a later create can start a new watcher that does not stop at
    // once.
    g_watch_stop = false;
}

// The watcher: a host thread that looks at the sockets with callbacks and
// posts their events to platform context.  A read event is not repeated
// until the application has received (or accepted) from the socket.
void watch() {
    while (!g_watch_stop) {
        // Takes a snapshot under g_mu and polls outside it, so services are not blocked for a
        // slice. The shared_ptrs keep snapshot Socks alive if they are closed meanwhile.
        std::vector<std::shared_ptr<Sock>> socks;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            for (auto &s : g_socks) {
                // a TCP socket that neither connects nor listens polls as hung up: not watched
                const bool in_use = s && (s->stream_live || s->listening || s->type != lw::kSockStream);
                if (in_use && s->cb && !s->closed && (s->armed_read || s->want_writable)) socks.push_back(s);
            }
        }
        if (socks.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        std::vector<PollItem> items(socks.size());
        for (std::size_t i = 0; i < socks.size(); ++i) {
            items[i].hfd = socks[i]->hfd;
            items[i].want_read = socks[i]->armed_read;
            items[i].want_write = socks[i]->want_writable;
        }
        int err = 0;
        // A time-out or a poll error just starts another round with a fresh snapshot.
        if (host_poll(items.data(), items.size(), kSliceMs, err) <= 0) continue;
        for (std::size_t i = 0; i < socks.size(); ++i) {
            std::shared_ptr<Sock> s = socks[i];
            // exchange posts only once until a receive or accept re-arms. A socket that is armed
            // but not readable stays armed.
            if (items[i].readable && s->armed_read.exchange(false)) {
                post([s] {
                    if (s->closed || !s->cb) return;
                    int e = 0;
                    const int n = host_bytes_readable(s->hfd, e);
                    // Runs later in platform context, so it checks closed again and reports the
                    // bytes readable at that moment. The count is clamped to 0 through 65535 to
                    // fit u16_t.
                    s->cb(s->fd, kEvtRcvPlus, static_cast<u16_t>(std::min(std::max(n, 0), 0xffff)));
                });
            }
            if (items[i].writable && s->want_writable.exchange(false)) {
                post([s] {
                    if (!s->closed && s->cb) s->cb(s->fd, kEvtSendPlus, 0);
                });
            }
        }
    }
}

// Makes the host socket first, then takes the lowest free slot. If all 32 slots are taken,
// dropping s closes the host socket and the call returns ENFILE.
INT32 create(INT32 domain, INT32 type, INT32 protocol, socket_callback cb) {
    int err = 0;
    const int hfd = host_socket(domain, type, protocol, err);
    if (hfd < 0) return fail(err);
    auto s = std::make_shared<Sock>();
    s->hfd = hfd;
    s->type = type;
    s->cb = cb;
    bool start_watcher = false;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (int fd = 0; fd < kMaxSockets; ++fd) {
            if (!g_socks[fd]) {
                s->fd = fd;
                s->what = "socket " + std::to_string(fd);
                g_socks[fd] = s;
                show_open();
                break;
            }
        }
        start_watcher = cb && !g_watcher.joinable();
    }
    if (s->fd < 0) return fail(lw::kEnfile);  // the host socket closes with s
    if (cb) {
        hold_to_wall_clock(+1);  // data may arrive for it at any time
        if (start_watcher) g_watcher = std::thread(watch);
    }
    return s->fd;
}

// Takes a socket out of the table; its host socket closes when the last
// call still using it returns.
std::shared_ptr<Sock> take(INT32 fd) {
    if (fd < 0 || fd >= kMaxSockets) return nullptr;
    std::shared_ptr<Sock> s;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Swapping null into the slot frees the descriptor at once for the next create, while
        // calls that got the Sock earlier keep it.
        s.swap(g_socks[fd]);
        if (s) show_open();
    }
    if (s) {
        // Waits holding this Sock notice closed within a slice. The wall-clock hold that create
        // took for a callback socket is returned here.
        s->closed = true;
        if (s->cb) hold_to_wall_clock(-1);
    }
    return s;
}

void close_all(const char *why) {
    int count = 0;
    std::string list;
    for (int fd = 0; fd < kMaxSockets; ++fd) {
        if (take(fd)) {
            ++count;
            list += (list.empty() ? "" : ", ") + std::to_string(fd);
        }
    }
    // Reports the descriptors it closed, for example "closed 2 sockets of the previous boot: 0,
    // 3".
    if (count) say("closed %d socket%s %s: %s", count, count == 1 ? "" : "s", why, list.c_str());
}

// ---------------------------------------------------------------------------
// The services
// ---------------------------------------------------------------------------

INT32 tcpip_socket(INT32 domain, INT32 type, INT32 protocol) { return create(domain, type, protocol, nullptr); }

int tcpip_socket_with_callback(int domain, int type, int protocol, socket_callback cb) {
    return create(domain, type, protocol, cb);
}

INT32 tcpip_close(INT32 fd) {
    // A descriptor that is already closed, or was never open, gives EBADF.
    if (!take(fd)) return fail(lw::kEbadf);
    return 0;
}

INT32 tcpip_bind(INT32 fd, const KVsockAddr *addr, UINT32 len) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    Endpoint at;
    int err = endpoint_from_module(addr, len, at);
    if (err) return fail(err, s.get());
    if (host_bind(s->hfd, at, err) != 0) return fail(err, s.get());
    return 0;
}

INT32 tcpip_listen(INT32 fd, INT32 backlog) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (s->type != lw::kSockStream) return fail(lw::kEopnotsupp, s.get());
    int err = 0;
    // A backlog below 1 is raised to 1. listening puts the socket on the watcher's list and keeps
    // drop_connections from resetting it.
    if (host_listen(s->hfd, std::max<INT32>(backlog, 1), err) != 0) return fail(err, s.get());
    s->listening = true;
    return 0;
}

INT32 tcpip_accept(INT32 fd, KVsockAddr *addr, UINT32 *len) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!s->listening) return fail(lw::kEinval, s.get());
    // Re-arms read events so that the watcher posts the next incoming connection.
    s->armed_read = true;
    for (;;) {
        Endpoint peer;
        int err = 0;
        const int hfd = host_accept(s->hfd, &peer, err);
        if (hfd >= 0) {
            auto n = std::make_shared<Sock>();
            n->hfd = hfd;
            // The accepted socket starts with defaults: no callback, no time-outs, blocking mode.
            // It is marked live, so drop_connections can reset it.
            n->type = lw::kSockStream;
            n->stream_live = true;
            {
                std::lock_guard<std::mutex> lk(g_mu);
                for (int i = 0; i < kMaxSockets; ++i) {
                    if (!g_socks[i]) {
                        n->fd = i;
                        n->what = "socket " + std::to_string(i);
                        g_socks[i] = n;
                        show_open();
                        break;
                    }
                }
            }
            // With no free descriptor, n is released, which closes the accepted host connection,
            // and the listener's caller gets ENFILE.
            if (n->fd < 0) return fail(lw::kEnfile, s.get());
            if (addr && len) endpoint_to_module(peer, addr, len);
            return n->fd;
        }
        // Only a blocking socket that got EAGAIN waits, for readability within rcv_ms, and then
        // tries the accept again.
        if (err != lw::kEagain || s->nonblocking) return fail(err, s.get());
        if (!wait_ready(*s, true, s->rcv_ms, err)) return fail(err, s.get());
    }
}

INT32 tcpip_connect(INT32 fd, const KVsockAddr *addr, UINT32 len) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    Endpoint to;
    int err = endpoint_from_module(addr, len, to);
    if (err) return fail(err, s.get());
    // Refused before touching the host socket when the data path is down.
    if (!data_path_up()) return fail(lw::kEhostunreach, s.get());
    if (s->type == lw::kSockStream) {
        // Set before the attempt so that a pending or failed connect is watched and can be reset.
        // Clearing reset lets a new connection follow a dropped one.
        s->stream_live = true;
        s->reset = false;
    }
    if (host_connect(s->hfd, to, err) == 0) return 0;
    if (err != lw::kEinprogress) return fail(err, s.get());
    // A callback socket gets a send event once the connect completes.
    if (s->cb) s->want_writable = true;
    // Non-blocking sockets and platform context return EINPROGRESS, and the outcome shows later
    // through select or SO_ERROR.
    if (s->nonblocking || !in_task()) return fail(lw::kEinprogress, s.get());
    // Waits for writability without a time-out, then takes the socket's pending error, which is 0
    // on success.
    if (!wait_ready(*s, false, 0, err)) return fail(err, s.get());
    err = host_pending_error(s->hfd);
    if (err) return fail(err, s.get());
    return 0;
}

// Streams keep sending until all size bytes are gone unless nowait is set, while datagrams send
// once. After a partial send, a later error or time-out returns the count already sent instead of
// -1.
INT32 do_send(Sock &s, const void *data, INT32 size, INT32 flags, const Endpoint *to) {
    if (size < 0) return fail(lw::kEinval, &s);
    if (!data && size > 0) return fail(lw::kEfault, &s);
    if (dead_stream(s)) return fail(lw::kEconnreset, &s);
    // An established connection goes on until the network drops it; new
    // traffic (datagrams) needs packet data.
    if (!s.stream_live && !data_path_up()) return fail(lw::kEhostunreach, &s);
    const bool nowait = s.nonblocking || (flags & lw::kMsgDontwait);
    const char *p = static_cast<const char *>(data);
    long done = 0;
    for (;;) {
        int err = 0;
        const long r = host_send(s.hfd, p + done, static_cast<std::size_t>(size - done), flags, to, err);
        if (r >= 0) {
            done += r;
            if (done == size || s.type != lw::kSockStream || nowait) return static_cast<INT32>(done);
            continue;
        }
        // The host says EPIPE for a stream that never connected too.
        if (err == lw::kEpipe && s.type == lw::kSockStream && !s.stream_live && !s.shut_wr) err = lw::kEnotconn;
        if (err != lw::kEagain || nowait) return done > 0 ? static_cast<INT32>(done) : fail(err, &s);
        if (!wait_ready(s, false, s.snd_ms, err)) return done > 0 ? static_cast<INT32>(done) : fail(err, &s);
    }
}

INT32 do_recv(Sock &s, void *buf, INT32 size, INT32 flags, Endpoint *from) {
    if (size < 0) return fail(lw::kEinval, &s);
    if (!buf && size > 0) return fail(lw::kEfault, &s);
    // Re-arms read events first, even when the call then fails.
    s.armed_read = true;
    if (dead_stream(s)) return fail(lw::kEconnreset, &s);
    const bool nowait = s.nonblocking || (flags & lw::kMsgDontwait);
    // With MSG_WAITALL a stream keeps reading until size bytes arrive, except under MSG_PEEK,
    // which reads without consuming.
    const bool all = (flags & lw::kMsgWaitall) && s.type == lw::kSockStream && !(flags & lw::kMsgPeek);
    char *p = static_cast<char *>(buf);
    long done = 0;
    for (;;) {
        int err = 0;
        const long r = host_recv(s.hfd, p + done, static_cast<std::size_t>(size - done), flags, from, err);
        if (r == 0) return static_cast<INT32>(done);  // the peer closed
        if (r > 0) {
            done += r;
            if (!all || done == size) return static_cast<INT32>(done);
            continue;
        }
        if (err != lw::kEagain || nowait) return done > 0 ? static_cast<INT32>(done) : fail(err, &s);
        if (!wait_ready(s, true, s.rcv_ms, err)) return done > 0 ? static_cast<INT32>(done) : fail(err, &s);
    }
}

INT32 tcpip_send(INT32 fd, const void *data, INT32 size, INT32 flags) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    return do_send(*s, data, size, flags, nullptr);
}

INT32 tcpip_sendto(INT32 fd, const void *data, INT32 size, INT32 flags, const KVsockAddr *to, UINT32 tolen) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!to) return do_send(*s, data, size, flags, nullptr);
    Endpoint e;
    const int err = endpoint_from_module(to, tolen, e);
    if (err) return fail(err, s.get());
    // For a stream the address is checked for form but not passed on; the connection's peer is
    // used.
    return do_send(*s, data, size, flags, s->type == lw::kSockStream ? nullptr : &e);
}

INT32 tcpip_recv(INT32 fd, void *buf, INT32 size, INT32 flags) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    return do_recv(*s, buf, size, flags, nullptr);
}

INT32 tcpip_recvfrom(INT32 fd, void *buf, INT32 size, INT32 flags, KVsockAddr *from, UINT32 *fromlen) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    Endpoint e;
    const INT32 r = do_recv(*s, buf, size, flags, &e);
    if (r >= 0 && from && fromlen) {
        // For a stream the peer comes from the connection rather than from the receive.
        if (s->type == lw::kSockStream) {
            int err = 0;
            host_peername(s->hfd, e, err);
        }
        endpoint_to_module(e, from, fromlen);
    }
    return r;
}

INT32 tcpip_shutdown(INT32 fd, INT32 how) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    int err = 0;
    if (host_shutdown(s->hfd, how, err) != 0) return fail(err, s.get());
    // Recorded so that do_send keeps EPIPE after a shutdown instead of turning it into ENOTCONN.
    if (how == lw::kShutWr || how == lw::kShutRdwr) s->shut_wr = true;
    return 0;
}

INT32 name_of(INT32 fd, KVsockAddr *addr, UINT32 *len, bool peer) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!addr || !len) return fail(lw::kEfault, s.get());
    Endpoint e;
    int err = 0;
    if ((peer ? host_peername(s->hfd, e, err) : host_sockname(s->hfd, e, err)) != 0) return fail(err, s.get());
    endpoint_to_module(e, addr, len);
    return 0;
}

INT32 tcpip_getsockname(INT32 fd, KVsockAddr *addr, UINT32 *len) { return name_of(fd, addr, len, false); }
INT32 tcpip_getpeername(INT32 fd, KVsockAddr *addr, UINT32 *len) { return name_of(fd, addr, len, true); }

bool is_timeout_option(INT32 level, INT32 name) {
    return level == lw::kSolSocket && (name == lw::kSoRcvtimeo || name == lw::kSoSndtimeo);
}

INT32 tcpip_getsockopt(INT32 fd, INT32 level, INT32 name, void *value, UINT32 *len) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!value || !len) return fail(lw::kEfault, s.get());
    if (is_timeout_option(level, name)) {
        if (*len < sizeof(KVtimeval)) return fail(lw::kEinval, s.get());
        // Time-outs live in the Sock, not on the host socket, because the waits here enforce them.
        // For example, 2500 ms gives tv_sec 2 and tv_usec 500000.
        const std::uint32_t ms = name == lw::kSoRcvtimeo ? s->rcv_ms : s->snd_ms;
        KVtimeval tv;
        tv.tv_sec = static_cast<INT32>(ms / 1000);
        tv.tv_usec = static_cast<INT32>(ms % 1000 * 1000);
        std::memcpy(value, &tv, sizeof tv);
        *len = sizeof tv;
        return 0;
    }
    if (*len < sizeof(int)) return fail(lw::kEinval, s.get());
    int v = 0;
    if (level == lw::kSolSocket && name == lw::kSoError) {
        // A dropped stream reports ECONNRESET; otherwise the host's pending error is returned.
        v = dead_stream(*s) ? lw::kEconnreset : host_pending_error(s->hfd);
    } else {
        int err = 0;
        if (host_getsockopt_int(s->hfd, level, name, v, err) != 0) return fail(err, s.get());
    }
    std::memcpy(value, &v, sizeof v);
    *len = sizeof v;
    return 0;
}

INT32 tcpip_setsockopt(INT32 fd, INT32 level, INT32 name, const void *value, UINT32 len) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!value) return fail(lw::kEfault, s.get());
    if (is_timeout_option(level, name)) {
        std::int64_t ms;
        if (len >= sizeof(KVtimeval)) {
            KVtimeval tv;
            std::memcpy(&tv, value, sizeof tv);
            if (tv.tv_sec < 0 || tv.tv_usec < 0 || tv.tv_usec >= 1000000) return fail(lw::kEinval, s.get());
            // Rounds up to whole milliseconds, so tv_usec 1 gives 1 ms rather than 0, which would
            // mean no time-out.
            ms = static_cast<std::int64_t>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
        } else if (len == sizeof(int)) {  // milliseconds, as the stack's alternative build takes them
            int v;
            std::memcpy(&v, value, sizeof v);
            if (v < 0) return fail(lw::kEinval, s.get());
            ms = v;
        } else {
            return fail(lw::kEinval, s.get());
        }
        // Clamped to 0x7fffffff.
        const std::uint32_t clamped = static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 0x7fffffff));
        (name == lw::kSoRcvtimeo ? s->rcv_ms : s->snd_ms) = clamped;
        return 0;
    }
    if (len < sizeof(int)) return fail(lw::kEinval, s.get());
    int v;
    std::memcpy(&v, value, sizeof v);
    int err = 0;
    if (host_setsockopt_int(s->hfd, level, name, v, err) != 0) return fail(err, s.get());
    return 0;
}

INT32 tcpip_ioctlsocket(INT32 fd, INT32 cmd, void *arg) {
    auto s = get(fd);
    if (!s) return fail(lw::kEbadf);
    if (!arg) return fail(lw::kEinval, s.get());
    const std::uint32_t c = static_cast<std::uint32_t>(cmd);
    if (c == lw::kFionbio) {
        u32_t on;
        std::memcpy(&on, arg, sizeof on);
        // Only decides whether calls here wait; the host socket stays non-blocking either way.
        s->nonblocking = on != 0;
        return 0;
    }
    if (c == lw::kFionread) {
        int err = 0;
        const int n = host_bytes_readable(s->hfd, err);
        if (n < 0) return fail(err, s.get());
        std::memcpy(arg, &n, sizeof n);
        return 0;
    }
    return fail(lw::kEinval, s.get());
}

INT32 tcpip_select(INT32 nfds, KVfdSet *readset, KVfdSet *writeset, KVfdSet *exceptset, KVtimeval *timeout) {
    if (nfds < 0) return fail(lw::kEinval);
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0 || timeout->tv_usec >= 1000000))
        return fail(lw::kEinval);
    // One entry (and one poll item) per descriptor, whatever the sets it is in.
    struct Want {
        std::shared_ptr<Sock> s;
        bool in[3] = {false, false, false};  // read, write, exception
        bool ready[3] = {false, false, false};
    };
    std::vector<Want> wants;
    KVfdSet *sets[3] = {readset, writeset, exceptset};
    // Descriptors at or above kFdSetBits are not looked at.
    const int bits = std::min<INT32>(nfds, kFdSetBits);
    for (int fd = 0; fd < bits; ++fd) {
        Want w;
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            w.in[k] = sets[k] && fdset_isset(*sets[k], fd);
            any = any || w.in[k];
        }
        if (!any) continue;
        // Any set bit naming an empty slot fails the whole call with EBADF before any wait.
        if (!(w.s = get(fd))) return fail(lw::kEbadf);
        wants.push_back(std::move(w));
    }
    auto look = [&](int slice_ms, const HostWait *outside) -> int {  // number of bits ready, -1 error
        bool early = false;  // a socket the network reset, or closed meanwhile: a call on it returns at once
        std::vector<PollItem> items(wants.size());
        for (std::size_t i = 0; i < wants.size(); ++i) {
            items[i].hfd = wants[i].s->hfd;
            items[i].want_read = wants[i].in[0];
            items[i].want_write = wants[i].in[1];
            early = early || dead_stream(*wants[i].s) || wants[i].s->closed;
        }
        int err = 0;
        // early makes the poll return at once, so a gone socket is reported without waiting out a
        // slice.
        if (!items.empty() && host_poll(items.data(), items.size(), outside, early ? 0 : slice_ms, err) < 0) {
            tl_errno = err;
            return -1;
        }
        // With nothing to poll, sleeps the slice so the loop still paces itself.
        if (items.empty() && slice_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
        int count = 0;
        for (std::size_t i = 0; i < wants.size(); ++i) {
            Want &w = wants[i];
            const Sock &s = *w.s;
            const bool gone = dead_stream(s) || s.closed;
            // A reset or closed socket counts as readable and writable, so the application's next
            // call on it returns the error. Only a host failure or a reset marks an exception.
            w.ready[0] = w.in[0] && (gone || items[i].readable);
            w.ready[1] = w.in[1] && (gone || items[i].writable);
            w.ready[2] = w.in[2] && (items[i].failed || dead_stream(s));
            // Counts ready bits, not descriptors: a socket ready for both read and write adds 2.
            count += w.ready[0] + w.ready[1] + w.ready[2];
        }
        return count;
    };
    int count = 0;
    const bool wait_forever = timeout == nullptr;
    // Rounded up to milliseconds as in setsockopt. A null timeout means wait for ever, which is 0
    // for HostWait.
    const std::uint32_t ms =
        wait_forever
            ? 0
            : static_cast<std::uint32_t>(std::min<std::int64_t>(
                  static_cast<std::int64_t>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000, 0x7fffffff));
    if (!wait_forever && ms == 0) {
        // A zero timeout makes one poll that does not wait.
        count = look(0, nullptr);
    } else if (wants.empty() && in_task()) {
        // Nothing to watch: a sleep in simulated time, or a wait for ever that
        // only the task's deletion ends (and that the deadlock report names
        // when nothing else can happen).
        WaitList nothing("select on no socket");
        // Rounds up to whole ticks: for example, 25 ms with 10 ms ticks waits 3 ticks.
        wait(nothing, wait_forever ? kForever : (ms + tick_ms() - 1) / tick_ms());
        count = 0;
    } else if (!in_task()) {
        // Platform context never waits, whatever the timeout.
        count = look(0, nullptr);
    } else {
        bool timed_out = false;
        HostWait outside("select", wait_forever ? 0 : ms, kTimeOutRest);
        for (;;) {
            if (outside.released()) {
                tl_errno = lw::kEintr;
                count = -1;
                break;
            }
            int slice = 0;
            if (!outside.next_slice(kSliceMs, slice)) {
                // When the time runs out, one last zero-time look decides the result; timed_out is
                // set only if it finds nothing.
                count = look(0, nullptr);
                timed_out = count == 0;
                break;
            }
            count = look(slice, &outside);
            if (count != 0) break;
        }
        outside.back();  // a task deleted meanwhile ends here
        if (timed_out) outside.finish();
    }
    // On error the sets are left as the caller passed them.
    if (count < 0) return -1;
    // The sets are cleared and refilled with the ready bits only. Since ready[k] requires in[k], a
    // bit is set only in a set that was given.
    for (KVfdSet *set : sets) {
        if (set) std::memset(set, 0, sizeof *set);
    }
    for (const Want &w : wants) {
        for (int k = 0; k < 3; ++k)
            if (w.ready[k]) fdset_set(*sets[k], w.s->fd);
    }
    return count;
}

INT32 tcpip_get_errno() { return tl_errno; }

INT32 tcpip_get_socket_errno(int fd) {
    auto s = get(fd);
    // Returns EBADF as the value itself, not -1 with errno.
    if (!s) return lw::kEbadf;
    return s->last_err;
}

// A name lookup.  A task waits for it outside, the host's resolver working
// on a thread of its own so that the wait can be released; platform context
// (which never waits) resolves in place.
int lookup(const char *node, const char *service, int socktype, int protocol, int flags, std::vector<Found> &found,
    std::string &canon) {
    if (!in_task()) return host_lookup(node, service, socktype, protocol, flags, found, canon);
    HostLookup job(node, service, socktype, protocol, flags);
    bool done = false;
    // No time-out: only release, the job finishing, or a poll error ends the wait.
    HostWait outside("name lookup", 0);
    for (;;) {
        if (job.done()) {
            done = true;
            break;
        }
        if (outside.released()) break;
        PollItem it;
        it.hfd = job.done_fd();
        it.want_read = true;
        int err = 0;
        // Polls the job's completion descriptor in slices, so a release is noticed.
        if (host_poll(&it, 1, &outside, kSliceMs, err) < 0) break;
    }
    outside.back();  // a task deleted meanwhile ends here
    // A release or a poll error gives EAI_FAIL.
    return done ? job.result(found, canon) : lw::kEaiFail;
}

KVhostent *tcpip_gethostbyname(const INT8 *name) {
    const char *n = reinterpret_cast<const char *>(name);
    if (!n) {
        tl_errno = lw::kEinval;
        return nullptr;
    }
    std::vector<Found> found;
    UINT8 ip[4];
    // A dotted-quad literal is answered without a lookup, even when the data path is down.
    if (parse_ipv4_strict(n, ip)) {
        Found f;
        std::memcpy(f.at.ip, ip, 4);
        found.push_back(f);
    } else {
        // A failed lookup: the error number says why, as for connect (no
        // packet data) and getaddrinfo (the EAI_ code of the lookup).
        if (!data_path_up()) {
            tl_errno = lw::kEhostunreach;
            return nullptr;
        }
        std::string canon;
        const int r = lookup(n, nullptr, lw::kSockStream, 0, 0, found, canon);
        if (r != 0) {
            tl_errno = r;
            return nullptr;
        }
    }
    // The result is the one shared g_hostent, which the next call from any task overwrites.
    return fill_hostent(g_hostent, n, found);
}

int getaddrinfo_any(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    if (!res) return lw::kEaiFail;
    *res = nullptr;
    if (!node && !service) return lw::kEaiNoname;
    int family = lw::kAfUnspec, socktype = 0, protocol = 0, flags = 0;
    if (hints) {
        family = hints->ai_family;
        socktype = hints->ai_socktype;
        protocol = hints->ai_protocol;
        flags = hints->ai_flags;
    }
    // Only the unspecified and IPv4 families are accepted.
    if (family != lw::kAfUnspec && family != lw::kAfInet) return lw::kEaiFamily;
    UINT8 ip[4];
    // A numeric node, or a service alone, still goes through lookup but does not need the data
    // path.
    const bool needs_network = node && !parse_ipv4_strict(node, ip);
    if (needs_network && (flags & lw::kAiNumerichost)) return lw::kEaiNoname;
    if (needs_network && !data_path_up()) return lw::kEaiFail;
    std::vector<Found> found;
    std::string canon;
    const int r = lookup(node, service, socktype, protocol, flags, found, canon);
    if (r != 0) return r;
    // Allocated with heap_alloc, so tcpip_freeaddrinfo releases it with the matching heap_free.
    struct addrinfo *list = build_addrinfo(found, canon, family, heap_alloc, heap_free);
    if (!list) return lw::kEaiMemory;
    *res = list;
    return 0;
}

int tcpip_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    return getaddrinfo_any(node, service, hints, res);
}

int tcpip_getaddrinfo_with_pcid(
    const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res, u8_t) {
    // The extra argument is unused; this entry point resolves exactly as tcpip_getaddrinfo does.
    return getaddrinfo_any(node, service, hints, res);
}

void tcpip_freeaddrinfo(struct addrinfo *list) { free_addrinfo(list, heap_free); }

INT16 tcpip_htons(UINT16 v) { return static_cast<INT16>(swap16(v)); }
// The same swap as tcpip_htons, since swapping twice restores the value.
INT16 tcpip_ntohs(UINT16 v) { return static_cast<INT16>(swap16(v)); }
UINT32 tcpip_htonl(UINT32 v) { return swap32(v); }

UINT32 tcpip_inet_addr(const INT8 *text) {
    UINT32 v;
    return parse_ipv4(reinterpret_cast<const char *>(text), v) ? v : lw::kInaddrNone;
}

INT8 *tcpip_inet_ntoa(UINT32 addr) {
    UINT8 b[4];
    // Formats the bytes in memory order. The returned buffer is shared, and each call overwrites
    // it.
    std::memcpy(b, &addr, 4);
    format_ipv4(b, g_ntoa);
    return reinterpret_cast<INT8 *>(g_ntoa);
}

INT8 *tcpip_inet_ntop(INT32 af, const void *src, INT8 *dst, UINT32 size) {
    if (af != lw::kAfInet) {
        tl_errno = lw::kEafnosupport;
        return nullptr;
    }
    if (!src || !dst) {
        tl_errno = lw::kEfault;
        return nullptr;
    }
    char text[16];
    format_ipv4(static_cast<const UINT8 *>(src), text);
    if (std::strlen(text) + 1 > size) {
        tl_errno = lw::kEnospc;
        return nullptr;
    }
    std::memcpy(dst, text, std::strlen(text) + 1);
    return dst;
}

INT32 tcpip_inet_pton(INT32 af, const void *src, void *dst) {
    if (af != lw::kAfInet) {
        tl_errno = lw::kEafnosupport;
        return -1;
    }
    // Null pointers and text that fails strict parsing give 0, while other families give -1 with
    // EAFNOSUPPORT.
    if (!src || !dst) return 0;
    UINT8 ip[4];
    if (!parse_ipv4_strict(static_cast<const char *>(src), ip)) return 0;
    std::memcpy(dst, ip, 4);
    return 1;
}

void install() {
    SIM_SET(kAPI_TcpipGetErrno, tcpip_get_errno);
    SIM_SET(kAPI_TcpipSocket, tcpip_socket);
    SIM_SET(kAPI_TcpipBind, tcpip_bind);
    SIM_SET(kAPI_TcpipListen, tcpip_listen);
    SIM_SET(kAPI_TcpipAccept, tcpip_accept);
    SIM_SET(kAPI_TcpipConnect, tcpip_connect);
    SIM_SET(kAPI_TcpipSend, tcpip_send);
    SIM_SET(kAPI_TcpipRecv, tcpip_recv);
    SIM_SET(kAPI_TcpipSendto, tcpip_sendto);
    SIM_SET(kAPI_TcpipRecvfrom, tcpip_recvfrom);
    SIM_SET(kAPI_TcpipClose, tcpip_close);
    SIM_SET(kAPI_TcpipShutdown, tcpip_shutdown);
    SIM_SET(kAPI_TcpipGetsockname, tcpip_getsockname);
    SIM_SET(kAPI_TcpipGetpeername, tcpip_getpeername);
    SIM_SET(kAPI_TcpipGetsockopt, tcpip_getsockopt);
    SIM_SET(kAPI_TcpipSetsockopt, tcpip_setsockopt);
    SIM_SET(kAPI_TcpipIoctlsocket, tcpip_ioctlsocket);
    SIM_SET(kAPI_TcpipGethostbyname, tcpip_gethostbyname);
    SIM_SET(kAPI_TcpipSelect, tcpip_select);
    SIM_SET_PLAIN(kAPI_TcpipInet_addr, tcpip_inet_addr);
    SIM_SET_PLAIN(kAPI_TcpipHtons, tcpip_htons);
    SIM_SET_PLAIN(kAPI_TcpipNtohs, tcpip_ntohs);
    SIM_SET_PLAIN(kAPI_TcpipInet_ntoa, tcpip_inet_ntoa);
    SIM_SET_PLAIN(kAPI_TcpipInet_ntop, tcpip_inet_ntop);
    SIM_SET(kAPI_TcpipGetSocketErrno, tcpip_get_socket_errno);
    SIM_SET_PLAIN(kAPI_TcpipHtonl, tcpip_htonl);
    SIM_SET(kAPI_TcpipGetaddrinfo, tcpip_getaddrinfo);
    SIM_SET(kAPI_TcpipGetaddrinfo_with_pcid, tcpip_getaddrinfo_with_pcid);
    SIM_SET(kAPI_TcpipFreeaddrinfo, tcpip_freeaddrinfo);
    SIM_SET(kAPI_TcpipSocket_with_callback, tcpip_socket_with_callback);
    SIM_SET_PLAIN(kAPI_TcpipInet_pton, tcpip_inet_pton);
}

void defaults() {
    // Stops the watcher before the table is replaced, so it never polls Socks being released.
    // Assigning State{} drops the table's references, and each host socket closes with its last
    // reference.
    stop_watcher();
    std::lock_guard<std::mutex> lk(g_mu);
    g_state = State{};
}

void end() {
    // Closes and reports what the application left open, then stops the watcher.
    close_all("that the application left open");
    stop_watcher();
}

void on_reset() { close_all("of the previous boot"); }

std::vector<void (*)()> g_down_listeners;  // on_data_path_down, kept across sessions

}  // namespace

int host_descriptor(int fd, bool &connected) {
    connected = false;
    if (fd < 0 || fd >= kMaxSockets) return -1;
    std::lock_guard<std::mutex> lk(g_mu);
    const std::shared_ptr<Sock> &s = g_socks[fd];
    if (!s) return -1;
    // connected is true only for a stream that connected, tried to, or was accepted, and is
    // neither listening nor reset. An out-of-range or empty descriptor returns -1.
    connected = s->type == lw::kSockStream && s->stream_live && !s->listening && !s->reset;
    return s->hfd;
}

void on_data_path_down(void (*fn)()) {
    // Ignores null and duplicate listeners.
    if (fn && std::find(g_down_listeners.begin(), g_down_listeners.end(), fn) == g_down_listeners.end())
        g_down_listeners.push_back(fn);
}

void drop_connections() {
    std::vector<std::shared_ptr<Sock>> hit;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (auto &s : g_socks) {
            // Each live, non-listening stream is reset once; an already reset one is skipped, so
            // its callback gets a single error event. Listeners and datagram sockets stay usable.
            if (s && s->stream_live && !s->listening && !s->reset) {
                s->reset = true;
                s->last_err = lw::kEconnreset;
                if (s->cb) hit.push_back(s);
            }
        }
    }
    // Posted after g_mu is released. The callbacks run later in platform context, while the
    // listeners below run at once on the caller's thread.
    for (auto &s : hit) {
        post([s] {
            if (!s->closed && s->cb) s->cb(s->fd, kEvtError, 0);
        });
    }
    for (void (*fn)() : g_down_listeners) fn();
}

}  // namespace net

extern const Unit unit_sockets;
const Unit unit_sockets = {
    .name = "sockets",
    .defaults = net::defaults,
    .install = net::install,
    .end = net::end,
    .on_reset = net::on_reset,
};

}  // namespace kavron::sim
