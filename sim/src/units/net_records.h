// The module's socket records at the boundary of the sockets unit: addresses
// (KVsockAddr and the address-information sockaddr), descriptor sets, host
// entries and address-information lists, and the address text conversions.
// Module side: includes the kit's headers, never the host's.
#ifndef KAVRON_SIM_NET_RECORDS_H
#define KAVRON_SIM_NET_RECORDS_H

#include "api.h"
#include "net_host.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kavron::sim::net {

// Descriptor sets hold 256 bits: descriptors 0 to 255.
constexpr int kFdSetBits = 8 * static_cast<int>(sizeof(KVfdSet));

// The module's sockaddr_in: length 16, family, port (network order),
// address (network order), 8 zero bytes.
constexpr UINT8 kSockAddrInLen = 16;

// KVsockAddr -> Endpoint.  0, or the error number: EFAULT (null),
// EINVAL (length below 16), EAFNOSUPPORT (not AF_INET).
int endpoint_from_module(const KVsockAddr *sa, UINT32 len, Endpoint &out);
// Endpoint -> KVsockAddr: writes at most *len bytes (as the socket calls
// do: a short buffer gets the address cut), sets *len to 16.
void endpoint_to_module(const Endpoint &e, KVsockAddr *sa, UINT32 *len);

bool fdset_isset(const KVfdSet &s, int fd);
void fdset_set(KVfdSet &s, int fd);
// The descriptors below nfds (at most 256) set in s (null: none).
std::vector<int> fdset_members(const KVfdSet *s, int nfds);

// Address-information lists in platform memory, one block per entry holding
// the addrinfo, its sockaddr and the canonical name; freed entry by entry.
using AllocFn = void *(*)(std::size_t);
using FreeFn = void (*)(void *);
// Returns null when an allocation fails (what was allocated is freed).
struct addrinfo *build_addrinfo(
    const std::vector<Found> &found, const std::string &canonical, int family, AllocFn alloc, FreeFn release);
void free_addrinfo(struct addrinfo *list, FreeFn release);

// The host entry of gethostbyname: the stack keeps one, overwritten by the
// next lookup; the application does not free it.
struct HostEntry {
    KVhostent entry{};
    char name[256]{};
    INT8 *aliases[1]{};
    UINT8 addrs[8][4]{};
    INT8 *addr_list[9]{};
};
KVhostent *fill_hostent(HostEntry &h, const char *name, const std::vector<Found> &found);

// Address text.  inet_aton's forms: a.b.c.d, a.b.c, a.b and a, each part
// decimal, octal (leading 0) or hexadecimal (0x).
bool parse_ipv4(const char *text, UINT32 &network_order);
// Strict dotted decimal, as inet_pton takes it.
bool parse_ipv4_strict(const char *text, UINT8 out[4]);
void format_ipv4(const UINT8 ip[4], char out[16]);

UINT16 swap16(UINT16 v);
UINT32 swap32(UINT32 v);

}  // namespace kavron::sim::net

#endif
