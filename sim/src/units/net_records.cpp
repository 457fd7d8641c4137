// The module's socket records at the boundary (see net_records.h).
#include "net_records.h"

#include "net_numbers.h"

#include <cstdio>
#include <cstring>

namespace kavron::sim::net {

// Converts between host and network (big-endian) order: a big-endian host gets v back unchanged,
// any other host gets the two bytes swapped, so 0x1234 becomes 0x3412.
UINT16 swap16(UINT16 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return static_cast<UINT16>((v >> 8) | (v << 8));
#endif
}

// The 32-bit counterpart of swap16: on a little-endian host 0x11223344 becomes 0x44332211.
UINT32 swap32(UINT32 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap32(v);
#endif
}

// The checks run in the order null, length, family, so the first one that fails decides the error
// number returned.
int endpoint_from_module(const KVsockAddr *sa, UINT32 len, Endpoint &out) {
    if (!sa) return lw::kEfault;
    if (len < kSockAddrInLen) return lw::kEinval;
    if (sa->sa_family != lw::kAfInet) return lw::kEafnosupport;
    // The port is read big-endian from the first two data bytes: 0x1F then 0x90 give 8080. The
    // four address bytes are copied as they are and stay in network order.
    out.port = static_cast<std::uint16_t>((sa->sa_data[0] << 8) | sa->sa_data[1]);
    std::memcpy(out.ip, &sa->sa_data[2], 4);
    return 0;
}

// The whole record is built before anything is written, so a short buffer receives a prefix of a
// complete address. A null sa or len writes nothing at all.
void endpoint_to_module(const Endpoint &e, KVsockAddr *sa, UINT32 *len) {
    KVsockAddr full{};
    full.sa_len = kSockAddrInLen;
    full.sa_family = lw::kAfInet;
    full.sa_data[0] = static_cast<UINT8>(e.port >> 8);
    full.sa_data[1] = static_cast<UINT8>(e.port & 0xff);
    std::memcpy(&full.sa_data[2], e.ip, 4);
    if (!sa || !len) return;
    // The copy is the smaller of *len and the record's size. *len is then set to 16 in every case,
    // so a caller with a short buffer can see how much it needed.
    const UINT32 n = *len < sizeof full ? *len : static_cast<UINT32>(sizeof full);
    std::memcpy(sa, &full, n);
    *len = kSockAddrInLen;
}

// Descriptor fd is bit fd % 8 of byte fd / 8, so 10 is bit 2 of byte 1. A negative or too-large
// descriptor reads as not set.
bool fdset_isset(const KVfdSet &s, int fd) {
    return fd >= 0 && fd < kFdSetBits && (s.fd_bits[fd / 8] & (1u << (fd % 8))) != 0;
}

// A descriptor outside the set's range is ignored without any error.
void fdset_set(KVfdSet &s, int fd) {
    if (fd >= 0 && fd < kFdSetBits) s.fd_bits[fd / 8] = static_cast<UINT8>(s.fd_bits[fd / 8] | (1u << (fd % 8)));
}

// nfds is clamped so no bit beyond the set is read. The members come out in ascending order.
std::vector<int> fdset_members(const KVfdSet *s, int nfds) {
    std::vector<int> out;
    if (!s) return out;
    if (nfds > kFdSetBits) nfds = kFdSetBits;
    for (int fd = 0; fd < nfds; ++fd) {
        if (fdset_isset(*s, fd)) out.push_back(fd);
    }
    return out;
}

namespace {
// One allocation holds the entry, its address and its name, and name is extended past the struct's
// end. info is the first member, so the block and its addrinfo share one address, which
// free_addrinfo relies on.
struct AddrinfoBlock {
    struct addrinfo info;
    struct sockaddr addr;
    char name[1];  // canonical name, as long as needed
};
}  // namespace

struct addrinfo *build_addrinfo(
    const std::vector<Found> &found, const std::string &canonical, int family, AllocFn alloc, FreeFn release) {
    struct addrinfo *head = nullptr, **tail = &head;
    bool first = true;
    for (const Found &f : found) {
        // Only the first entry carries the canonical name, with its terminating NUL. Every other
        // entry, and the first when the name is empty, keeps a one-byte name area.
        const std::size_t name_len = first && !canonical.empty() ? canonical.size() + 1 : 0;
        // With canonical "host", the first block is offsetof(name) + 5 bytes and each later block
        // is offsetof(name) + 1.
        const std::size_t size = offsetof(AddrinfoBlock, name) + (name_len ? name_len : 1);
        auto *b = static_cast<AddrinfoBlock *>(alloc(size));
        // The entries linked so far are reachable from head, so they are all released before null
        // is returned.
        if (!b) {
            free_addrinfo(head, release);
            return nullptr;
        }
        // Zeroing leaves ai_next and ai_canonname null, and zeroes the address bytes that follow
        // the IPv4 address.
        std::memset(b, 0, size);
        b->addr.sa_len = kSockAddrInLen;
        b->addr.sa_family = lw::kAfInet;
        b->addr.sa_data[0] = static_cast<u8_t>(f.at.port >> 8);
        b->addr.sa_data[1] = static_cast<u8_t>(f.at.port & 0xff);
        std::memcpy(&b->addr.sa_data[2], f.at.ip, 4);
        // Results are IPv4 only, so an unspecified family is reported as AF_INET. Any other family
        // passes through as the caller gave it.
        b->info.ai_family = family == lw::kAfUnspec ? lw::kAfInet : family;
        b->info.ai_socktype = f.socktype;
        b->info.ai_protocol = f.protocol;
        b->info.ai_addrlen = kSockAddrInLen;
        b->info.ai_addr = &b->addr;
        if (name_len) {
            std::memcpy(b->name, canonical.c_str(), name_len);
            b->info.ai_canonname = b->name;
        }
        *tail = &b->info;
        tail = &b->info.ai_next;
        first = false;
    }
    return head;
}

// ai_next is read before release because the entry's memory goes with its block. A null list does
// nothing.
void free_addrinfo(struct addrinfo *list, FreeFn release) {
    while (list) {
        struct addrinfo *next = list->ai_next;
        release(list);  // the entry is the start of its block
        list = next;
    }
}

// h is reset first, so nothing from an earlier lookup survives. The returned pointers point into
// h. The name is cut by snprintf to fit the 256-byte buffer.
KVhostent *fill_hostent(HostEntry &h, const char *name, const std::vector<Found> &found) {
    h = HostEntry{};
    std::snprintf(h.name, sizeof h.name, "%s", name);
    std::size_t n = 0;
    for (const Found &f : found) {
        bool seen = false;
        for (std::size_t i = 0; i < n; ++i) seen = seen || std::memcmp(h.addrs[i], f.at.ip, 4) == 0;
        if (seen) continue;
        // At most 8 addresses are stored. addr_list has 9 slots, so the slot after the last
        // address stays null and ends the list. aliases is a single null slot, an empty list.
        if (n == sizeof h.addrs / sizeof h.addrs[0]) break;
        std::memcpy(h.addrs[n], f.at.ip, 4);
        h.addr_list[n] = reinterpret_cast<INT8 *>(h.addrs[n]);
        ++n;
    }
    h.entry.h_name = reinterpret_cast<INT8 *>(h.name);
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = lw::kAfInet;
    h.entry.h_length = 4;
    h.entry.h_addr_list = h.addr_list;
    return &h.entry;
}

namespace {
// Reads one part in inet_aton style and advances p past it. A leading 0 means octal and 0x means
// hexadecimal, so "0x1A" gives 26 and "017" gives 15. "08" fails on digit 8, and a lone "0" gives
// 0.
bool parse_part(const char *&p, UINT32 &v) {
    UINT32 base = 10;
    if (*p == '0') {
        base = 8;
        ++p;
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
            if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        } else if (*p < '0' || *p > '9') {
            v = 0;
            return true;
        }
    } else if (*p < '0' || *p > '9') {
        return false;
    }
    unsigned long long acc = 0;
    for (;; ++p) {
        const char c = *p;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (d >= base) return false;
        acc = acc * base + d;
        // acc is at most 0xFFFFFFFF before each step and base is at most 16, so the 64-bit product
        // cannot overflow before this check.
        if (acc > 0xFFFFFFFFull) return false;
    }
    v = static_cast<UINT32>(acc);
    return true;
}
}  // namespace

// Reads up to four parts separated by dots. A fifth part fails, and anything after whitespace at
// the end is ignored.
bool parse_ipv4(const char *text, UINT32 &network_order) {
    if (!text) return false;
    UINT32 parts[4];
    int n = 0;
    const char *p = text;
    for (;;) {
        if (n == 4 || !parse_part(p, parts[n])) return false;
        ++n;
        if (*p == '.') {
            ++p;
            continue;
        }
        break;
    }
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return false;
    UINT32 host;
    switch (n) {
        case 1: host = parts[0]; break;
        case 2:
            if (parts[0] > 0xff || parts[1] > 0xffffff) return false;
            host = parts[0] << 24 | parts[1];
            break;
        case 3:
            if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return false;
            host = parts[0] << 24 | parts[1] << 16 | parts[2];
            break;
        default:
            if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xff || parts[3] > 0xff) return false;
            host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
            break;
    }
    // The bytes are stored most significant first, so the UINT32 holds the address in network
    // order on any host.
    const UINT8 bytes[4] = {static_cast<UINT8>(host >> 24), static_cast<UINT8>(host >> 16),
        static_cast<UINT8>(host >> 8), static_cast<UINT8>(host)};
    std::memcpy(&network_order, bytes, 4);
    return true;
}

// Takes exactly four decimal parts, dots between them and nothing after. Leading zeros are decimal
// here, so "010" is 10. On failure, out may already be partly written.
bool parse_ipv4_strict(const char *text, UINT8 out[4]) {
    if (!text) return false;
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            // More than three digits fails even when the value is small, so "0001" is rejected.
            if (++digits > 3 || v > 255) return false;
        }
        out[i] = static_cast<UINT8>(v);
        if (i < 3 && *p++ != '.') return false;
    }
    return *p == '\0';
}

void format_ipv4(const UINT8 ip[4], char out[16]) { std::snprintf(out, 16, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]); }

}  // namespace kavron::sim::net
