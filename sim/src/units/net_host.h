// The host half of the sockets unit: the host's sockets behind plain
// integers.  Every function takes and gives the module's numbering
// (net_numbers.h): families, types, option names, flags and error numbers are
// translated here, in the one unit that includes the host's socket headers.
//
// Host sockets are always non-blocking; waiting is the caller's business
// (host_poll), so that a task that waits can give up the processor and can
// be woken by the network timeline.
#ifndef KAVRON_SIM_NET_HOST_H
#define KAVRON_SIM_NET_HOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavron::sim {
class HostWait;  // frame.h
}

namespace kavron::sim::net {

// An IPv4 endpoint: the address in network byte order as the four bytes of
// the dotted form, the port in host order.
struct Endpoint {
    std::uint8_t ip[4] = {0, 0, 0, 0};
    std::uint16_t port = 0;
};

// All functions: on failure -1 and `err` set to the module's error number.
int host_socket(int family, int type, int protocol, int &err);
void host_close(int hfd);
int host_bind(int hfd, const Endpoint &at, int &err);
int host_listen(int hfd, int backlog, int &err);
int host_accept(int hfd, Endpoint *peer, int &err);       // new host descriptor, non-blocking
int host_connect(int hfd, const Endpoint &to, int &err);  // EINPROGRESS when under way
int host_pending_error(int hfd);                          // SO_ERROR as a module error number, 0 none
long host_send(int hfd, const void *data, std::size_t n, int flags, const Endpoint *to, int &err);
long host_recv(int hfd, void *data, std::size_t n, int flags, Endpoint *from, int &err);
int host_shutdown(int hfd, int how, int &err);
int host_sockname(int hfd, Endpoint &out, int &err);
int host_peername(int hfd, Endpoint &out, int &err);
int host_bytes_readable(int hfd, int &err);
// Integer-valued options (level and name in the module's numbering).
int host_setsockopt_int(int hfd, int level, int name, int value, int &err);
int host_getsockopt_int(int hfd, int level, int name, int &value, int &err);

struct PollItem {
    int hfd = -1;
    bool want_read = false, want_write = false;
    bool readable = false, writable = false, failed = false;  // results
};
// Waits up to timeout_ms (0: just look, negative: forever) in real time.
// Returns the number of items with a result, 0 on time-out, -1 on error.
int host_poll(PollItem *items, std::size_t n, int timeout_ms, int &err);
// The same inside a task's wait outside: the wait's release descriptors are
// polled beside `items` (a null wait: none).
int host_poll(PollItem *items, std::size_t n, const HostWait *wait, int timeout_ms, int &err);

struct Found {
    Endpoint at;
    int socktype = 0;  // module numbering
    int protocol = 0;
};
// Resolves through the host (IPv4 only).  Returns 0 or an EAI_ value of the
// module's stack; `found` in the host resolver's order.
int host_lookup(const char *node, const char *service, int socktype, int protocol, int flags, std::vector<Found> &found,
    std::string &canonical);

// A lookup (as host_lookup) on a host thread of its own, so that the task
// that waits for it can stop waiting at any time: poll done_fd() for
// reading (-1 when the host gave no descriptor: look at done() now and
// then), then take the result.  Dropping the handle before the lookup is
// done leaves the thread to finish alone (the host's resolver cannot be
// interrupted).
class HostLookup {
public:
    struct Job;
    HostLookup(const char *node, const char *service, int socktype, int protocol, int flags);
    int done_fd() const;
    bool done() const;
    // The lookup's result (host_lookup's), once done_fd() is readable.
    int result(std::vector<Found> &found, std::string &canonical);

private:
    std::shared_ptr<Job> job_;
};

// Error number translation, exposed for the tests.
int module_errno_from_host(int host_errno);

}  // namespace kavron::sim::net

#endif
