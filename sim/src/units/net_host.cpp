// The host half of the sockets unit (see net_host.h).  This file includes the
// host's socket headers and never the kit's.
#include "net_host.h"

#include "frame.h"
#include "net_numbers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kavron::sim::net {
namespace {

// Pairs a host errno with the module's number for the same error.
struct ErrPair {
    int host, module;
};
// Searched linearly, and the first match wins. EAGAIN and EWOULDBLOCK both map to kEagain whether
// or not they are equal on the host.
constexpr ErrPair kErrors[] = {
    {EPERM, lw::kEperm},
    {EINTR, lw::kEintr},
    {EIO, lw::kEio},
    {EBADF, lw::kEbadf},
    {EAGAIN, lw::kEagain},
    {EWOULDBLOCK, lw::kEagain},
    {ENOMEM, lw::kEnomem},
    {EACCES, lw::kEacces},
    {EFAULT, lw::kEfault},
    {EINVAL, lw::kEinval},
    {ENFILE, lw::kEnfile},
    {EMFILE, lw::kEmfile},
    {EPIPE, lw::kEpipe},
    {ENOTSOCK, lw::kEnotsock},
    {EDESTADDRREQ, lw::kEdestaddrreq},
    {EMSGSIZE, lw::kEmsgsize},
    {EPROTOTYPE, lw::kEprototype},
    {ENOPROTOOPT, lw::kEnoprotoopt},
    {EPROTONOSUPPORT, lw::kEprotonosupport},
    {EOPNOTSUPP, lw::kEopnotsupp},
    {EAFNOSUPPORT, lw::kEafnosupport},
    {EADDRINUSE, lw::kEaddrinuse},
    {EADDRNOTAVAIL, lw::kEaddrnotavail},
    {ENETDOWN, lw::kEnetdown},
    {ENETUNREACH, lw::kEnetunreach},
    {ECONNABORTED, lw::kEconnaborted},
    {ECONNRESET, lw::kEconnreset},
    {ENOBUFS, lw::kEnobufs},
    {EISCONN, lw::kEisconn},
    {ENOTCONN, lw::kEnotconn},
    {ETIMEDOUT, lw::kEtimedout},
    {ECONNREFUSED, lw::kEconnrefused},
    {EHOSTUNREACH, lw::kEhostunreach},
    {EALREADY, lw::kEalready},
    {EINPROGRESS, lw::kEinprogress},
};

// Must run straight after the failing call, before anything else can change errno. It returns -1
// so callers can return its result directly.
int fail(int &err) {
    err = module_errno_from_host(errno);
    return -1;
}

// The four IP bytes are copied as stored in Endpoint; only the port is converted with htons.
sockaddr_in to_host(const Endpoint &e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(e.port);
    std::memcpy(&sa.sin_addr.s_addr, e.ip, 4);
    return sa;
}

Endpoint from_host(const sockaddr_in &sa) {
    Endpoint e;
    std::memcpy(e.ip, &sa.sin_addr.s_addr, 4);
    e.port = ntohs(sa.sin_port);
    return e;
}

// MSG_NOSIGNAL is always set, so sending to a closed peer fails with EPIPE instead of raising
// SIGPIPE.
int host_flags(int flags) {
    int out = MSG_NOSIGNAL;
    if (flags & lw::kMsgPeek) out |= MSG_PEEK;
    if (flags & lw::kMsgOob) out |= MSG_OOB;
    if (flags & lw::kMsgMore) out |= MSG_MORE;
    return out;  // waiting flags (WAITALL, DONTWAIT) are the caller's business
}

// Integer options: module (level, name) -> host (level, name).
bool host_option(int level, int name, int &hlevel, int &hname) {
    struct Opt {
        int level, name, hlevel, hname;
    };
    // Searched linearly; a pair that is not listed makes both option calls answer kEnoprotoopt.
    static const Opt kOptions[] = {
        {lw::kSolSocket, lw::kSoReuseaddr, SOL_SOCKET, SO_REUSEADDR},
        {lw::kSolSocket, lw::kSoKeepalive, SOL_SOCKET, SO_KEEPALIVE},
        {lw::kSolSocket, lw::kSoBroadcast, SOL_SOCKET, SO_BROADCAST},
        {lw::kSolSocket, lw::kSoSndbuf, SOL_SOCKET, SO_SNDBUF},
        {lw::kSolSocket, lw::kSoRcvbuf, SOL_SOCKET, SO_RCVBUF},
        {lw::kSolSocket, lw::kSoError, SOL_SOCKET, SO_ERROR},
        {lw::kSolSocket, lw::kSoType, SOL_SOCKET, SO_TYPE},
        {lw::kIpprotoIp, lw::kIpTos, IPPROTO_IP, IP_TOS},
        {lw::kIpprotoIp, lw::kIpTtl, IPPROTO_IP, IP_TTL},
        {lw::kIpprotoTcp, lw::kTcpNodelay, IPPROTO_TCP, TCP_NODELAY},
        {lw::kIpprotoTcp, lw::kTcpKeepidle, IPPROTO_TCP, TCP_KEEPIDLE},
        {lw::kIpprotoTcp, lw::kTcpKeepintvl, IPPROTO_TCP, TCP_KEEPINTVL},
        {lw::kIpprotoTcp, lw::kTcpKeepcnt, IPPROTO_TCP, TCP_KEEPCNT},
    };
    for (const Opt &o : kOptions) {
        if (o.level == level && o.name == name) {
            hlevel = o.hlevel;
            hname = o.hname;
            return true;
        }
    }
    return false;
}

// Only stream and datagram sockets can be created; any other type gives -1.
int host_socktype(int type) {
    switch (type) {
        case lw::kSockStream: return SOCK_STREAM;
        case lw::kSockDgram: return SOCK_DGRAM;
        default: return -1;
    }
}

// Also names raw sockets, since lookups and SO_TYPE can report them; any other type gives 0.
int module_socktype(int type) {
    switch (type) {
        case SOCK_STREAM: return lw::kSockStream;
        case SOCK_DGRAM: return lw::kSockDgram;
        case SOCK_RAW: return lw::kSockRaw;
        default: return 0;
    }
}

int module_protocol(int proto) {
    switch (proto) {
        case IPPROTO_TCP: return lw::kIpprotoTcp;
        case IPPROTO_UDP: return lw::kIpprotoUdp;
        default: return 0;
    }
}

}  // namespace

// 0 stays 0, so host_pending_error can report no error; an unlisted errno becomes kEio.
int module_errno_from_host(int host_errno) {
    if (host_errno == 0) return 0;
    for (const ErrPair &p : kErrors) {
        if (p.host == host_errno) return p.module;
    }
    return lw::kEio;
}

// Only IPv4. The protocol must match the type or be 0: for example, kIpprotoTcp with kSockDgram
// gives kEprotonosupport. Every socket is created non-blocking and close-on-exec, and waiting is
// left to host_poll.
int host_socket(int family, int type, int protocol, int &err) {
    if (family != lw::kAfInet) {
        err = lw::kEafnosupport;
        return -1;
    }
    const int htype = host_socktype(type);
    if (htype < 0) {
        err = lw::kEprotonosupport;
        return -1;
    }
    int hproto = 0;
    if (protocol == lw::kIpprotoTcp && type == lw::kSockStream)
        hproto = IPPROTO_TCP;
    else if (protocol == lw::kIpprotoUdp && type == lw::kSockDgram)
        hproto = IPPROTO_UDP;
    else if (protocol != 0) {
        err = lw::kEprotonosupport;
        return -1;
    }
    const int hfd = ::socket(AF_INET, htype | SOCK_NONBLOCK | SOCK_CLOEXEC, hproto);
    if (hfd < 0) return fail(err);
    return hfd;
}

// Negative descriptors are ignored.
void host_close(int hfd) {
    if (hfd >= 0) ::close(hfd);
}

int host_bind(int hfd, const Endpoint &at, int &err) {
    const sockaddr_in sa = to_host(at);
    if (::bind(hfd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) return fail(err);
    return 0;
}

int host_listen(int hfd, int backlog, int &err) {
    if (::listen(hfd, backlog) != 0) return fail(err);
    return 0;
}

// Accepted sockets are also non-blocking and close-on-exec; peer is optional.
int host_accept(int hfd, Endpoint *peer, int &err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int nfd = ::accept4(hfd, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nfd < 0) return fail(err);
    if (peer) *peer = from_host(sa);
    return nfd;
}

// On these non-blocking sockets a stream connect usually fails with kEinprogress, and
// host_pending_error later reports how it ended.
int host_connect(int hfd, const Endpoint &to, int &err) {
    const sockaddr_in sa = to_host(to);
    if (::connect(hfd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) return fail(err);
    return 0;
}

// Returns a module errno: the pending socket error, or the mapped errno if getsockopt itself
// fails.
int host_pending_error(int hfd) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(hfd, SOL_SOCKET, SO_ERROR, &v, &len) != 0) return module_errno_from_host(errno);
    return module_errno_from_host(v);
}

// With a destination the data goes through sendto; without one it goes through send on a connected
// socket.
long host_send(int hfd, const void *data, std::size_t n, int flags, const Endpoint *to, int &err) {
    ssize_t r;
    if (to) {
        const sockaddr_in sa = to_host(*to);
        r = ::sendto(hfd, data, n, host_flags(flags), reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    } else {
        r = ::send(hfd, data, n, host_flags(flags));
    }
    if (r < 0) return fail(err);
    return static_cast<long>(r);
}

// MSG_NOSIGNAL and MSG_MORE are removed because they only apply to sending. from becomes an empty
// Endpoint when the host returns no full IPv4 address.
long host_recv(int hfd, void *data, std::size_t n, int flags, Endpoint *from, int &err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t r = ::recvfrom(
        hfd, data, n, host_flags(flags) & ~(MSG_NOSIGNAL | MSG_MORE), reinterpret_cast<sockaddr *>(&sa), &len);
    if (r < 0) return fail(err);
    if (from) *from = len >= sizeof sa && sa.sin_family == AF_INET ? from_host(sa) : Endpoint{};
    return static_cast<long>(r);
}

// An unknown how gives kEinval without calling the host.
int host_shutdown(int hfd, int how, int &err) {
    int h;
    switch (how) {
        case lw::kShutRd: h = SHUT_RD; break;
        case lw::kShutWr: h = SHUT_WR; break;
        case lw::kShutRdwr: h = SHUT_RDWR; break;
        default: err = lw::kEinval; return -1;
    }
    if (::shutdown(hfd, h) != 0) return fail(err);
    return 0;
}

int host_sockname(int hfd, Endpoint &out, int &err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(hfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return fail(err);
    out = from_host(sa);
    return 0;
}

int host_peername(int hfd, Endpoint &out, int &err) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(hfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return fail(err);
    out = from_host(sa);
    return 0;
}

// Returns the byte count FIONREAD reports as waiting to be read.
int host_bytes_readable(int hfd, int &err) {
    int n = 0;
    if (::ioctl(hfd, FIONREAD, &n) != 0) return fail(err);
    return n;
}

int host_setsockopt_int(int hfd, int level, int name, int value, int &err) {
    int hl, hn;
    // SO_ERROR and SO_TYPE can only be read, so setting them gives kEnoprotoopt.
    if (!host_option(level, name, hl, hn) || hn == SO_ERROR || hn == SO_TYPE) {
        err = lw::kEnoprotoopt;
        return -1;
    }
    if (::setsockopt(hfd, hl, hn, &value, sizeof value) != 0) return fail(err);
    return 0;
}

int host_getsockopt_int(int hfd, int level, int name, int &value, int &err) {
    int hl, hn;
    if (!host_option(level, name, hl, hn)) {
        err = lw::kEnoprotoopt;
        return -1;
    }
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(hfd, hl, hn, &v, &len) != 0) return fail(err);
    // Values are converted back to module terms. For example, a buffer size set to 4096 is read
    // back from the host as 8192 and returned as 4096.
    if (hl == SOL_SOCKET && hn == SO_ERROR)
        v = module_errno_from_host(v);
    else if (hl == SOL_SOCKET && hn == SO_TYPE)
        v = module_socktype(v);
    else if (hl == SOL_SOCKET && (hn == SO_SNDBUF || hn == SO_RCVBUF))
        v /= 2;  // Linux reports twice the size set
    value = v;
    return 0;
}

// The release descriptors are appended after the caller's items and polled for reading. Only the
// first n items are copied back, but the count includes any release descriptor that fired. So a
// positive result with no item ready means a release.
int host_poll(PollItem *items, std::size_t n, const HostWait *wait, int timeout_ms, int &err) {
    if (wait == nullptr) return host_poll(items, n, timeout_ms, err);
    std::vector<PollItem> all(items, items + n);
    for (int i = 0; i < OutsideWait::kReleaseFds; ++i) {
        PollItem release;
        release.hfd = wait->release_fds()[i];
        release.want_read = true;
        all.push_back(release);
    }
    const int r = host_poll(all.data(), all.size(), timeout_ms, err);
    std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), items);
    return r;
}

// Up to 8 items are polled from a stack array; more use a vector.
int host_poll(PollItem *items, std::size_t n, int timeout_ms, int &err) {
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd *fds = few;
    if (n > sizeof few / sizeof few[0]) {
        many.resize(n);
        fds = many.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        fds[i].fd = items[i].hfd;
        fds[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int r;
    do {
        // An interrupted poll is restarted with the same full timeout.
        r = ::poll(fds, n, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(err);
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const short ev = fds[i].revents;
        // A hang-up or error also counts as readable or writable, but only in the directions the
        // item asked for. failed is set whatever was asked.
        items[i].readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0 && items[i].want_read;
        items[i].writable = (ev & (POLLOUT | POLLERR | POLLHUP)) != 0 && items[i].want_write;
        items[i].failed = (ev & (POLLERR | POLLNVAL)) != 0;
        if (items[i].readable || items[i].writable || items[i].failed) ++count;
    }
    return count;
}

// Asks for IPv4 only; socktype 0 leaves the type open. Returns 0 or a module EAI code. Non-IPv4 or
// short entries are skipped, and an empty result gives kEaiNoname even when getaddrinfo succeeded.
int host_lookup(const char *node, const char *service, int socktype, int protocol, int flags, std::vector<Found> &found,
    std::string &canonical) {
    found.clear();
    canonical.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    if (socktype != 0) {
        hints.ai_socktype = host_socktype(socktype);
        if (hints.ai_socktype < 0) return lw::kEaiService;
    }
    if (protocol == lw::kIpprotoTcp)
        hints.ai_protocol = IPPROTO_TCP;
    else if (protocol == lw::kIpprotoUdp)
        hints.ai_protocol = IPPROTO_UDP;
    if (flags & lw::kAiPassive) hints.ai_flags |= AI_PASSIVE;
    if (flags & lw::kAiCanonname) hints.ai_flags |= AI_CANONNAME;
    if (flags & lw::kAiNumerichost) hints.ai_flags |= AI_NUMERICHOST;
    if (flags & lw::kAiNumericserv) hints.ai_flags |= AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const int r = ::getaddrinfo(node, service, &hints, &res);
    if (r != 0) {
        // Where EAI_NODATA exists it joins EAI_NONAME as kEaiNoname; unlisted codes give kEaiFail.
        switch (r) {
            case EAI_SERVICE: return lw::kEaiService;
            case EAI_MEMORY: return lw::kEaiMemory;
            case EAI_FAMILY: return lw::kEaiFamily;
            case EAI_NONAME:
#ifdef EAI_NODATA
            case EAI_NODATA:
#endif
                return lw::kEaiNoname;
            default: return lw::kEaiFail;
        }
    }
    for (const addrinfo *a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        if (canonical.empty() && a->ai_canonname) canonical = a->ai_canonname;
        Found f;
        f.at = from_host(*reinterpret_cast<const sockaddr_in *>(a->ai_addr));
        f.socktype = module_socktype(a->ai_socktype);
        f.protocol = module_protocol(a->ai_protocol);
        found.push_back(f);
    }
    ::freeaddrinfo(res);
    return found.empty() ? lw::kEaiNoname : 0;
}

// Shared by HostLookup and the detached lookup thread, so whichever lets go last frees it, and its
// eventfd with it.
struct HostLookup::Job {
    std::string node, service;
    bool has_node = false, has_service = false;
    int socktype = 0, protocol = 0, flags = 0;
    std::mutex m;  // the result, between the lookup's thread and the task
    bool finished = false;
    int result = lw::kEaiFail;
    std::vector<Found> found;
    std::string canonical;
    int done = -1;  // an event descriptor, readable once the lookup is done
    ~Job() {
        if (done >= 0) ::close(done);
    }
    // The lookup runs without the lock, and the results are swapped in under it. The eventfd is
    // written afterwards, so anyone polling it finds the results already in place.
    void run() {
        std::vector<Found> f;
        std::string c;
        const int r = host_lookup(has_node ? node.c_str() : nullptr, has_service ? service.c_str() : nullptr, socktype,
            protocol, flags, f, c);
        {
            std::lock_guard<std::mutex> lk(m);
            finished = true;
            result = r;
            found.swap(f);
            canonical.swap(c);
        }
        const std::uint64_t one = 1;
        (void)!::write(done, &one, sizeof one);
    }
};

// The has_ flags keep a null node or service distinct from an empty string.
HostLookup::HostLookup(const char *node, const char *service, int socktype, int protocol, int flags)
    : job_(std::make_shared<Job>()) {
    Job &j = *job_;
    j.has_node = node != nullptr;
    j.has_service = service != nullptr;
    if (node) j.node = node;
    if (service) j.service = service;
    j.socktype = socktype;
    j.protocol = protocol;
    j.flags = flags;
    j.done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        std::shared_ptr<Job> keep = job_;  // the thread's own reference
        // If a thread cannot be created, std::thread throws system_error.
        std::thread([keep] { keep->run(); }).detach();
    } catch (const std::system_error &) {
        // The lookup then runs inside the constructor, so done() is already true when it returns.
        j.run();  // no thread to be had: here and now
    }
}

// Poll this descriptor for reading to wait for the lookup.
int HostLookup::done_fd() const { return job_->done; }

bool HostLookup::done() const {
    std::lock_guard<std::mutex> lk(job_->m);
    return job_->finished;
}

// Copies rather than moves, so it can be called more than once. Before the lookup finishes it
// returns kEaiFail and empty results.
int HostLookup::result(std::vector<Found> &found, std::string &canonical) {
    std::lock_guard<std::mutex> lk(job_->m);
    found = job_->found;
    canonical = job_->canonical;
    return job_->result;
}

}  // namespace kavron::sim::net
