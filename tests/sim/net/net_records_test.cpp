// The module's socket records at the boundary: addresses, descriptor sets,
// address-information lists and host entries, address text.
#include "net_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace net = kavron::sim::net;

namespace {

// The module's sockaddr_in for 192.168.1.20:8080, written out byte by byte.
const UINT8 kSockAddr[16] = {16, 2, 0x1f, 0x90, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(SockAddr, ReadsTheModulesLayout) {
    KVsockAddr sa;
    std::memcpy(&sa, kSockAddr, 16);
    net::Endpoint e;
    // The call returns 0 on success and a module error number otherwise. The port arrives in
    // network order and must come back as host-order 8080.
    ASSERT_EQ(0, net::endpoint_from_module(&sa, 16, e));
    EXPECT_EQ(8080, e.port);
    EXPECT_EQ(0, std::memcmp(e.ip, "\xc0\xa8\x01\x14", 4));
}

TEST(SockAddr, RefusesWhatIsNotAnIpv4Address) {
    KVsockAddr sa;
    std::memcpy(&sa, kSockAddr, 16);
    net::Endpoint e;
    EXPECT_EQ(14, net::endpoint_from_module(nullptr, 16, e));  // EFAULT
    // A length one byte short of the 16-byte layout is refused before the family is looked at.
    EXPECT_EQ(22, net::endpoint_from_module(&sa, 15, e));      // EINVAL
    sa.sa_family = 10;                                         // AF_INET6 does not fit 16 bytes
    EXPECT_EQ(97, net::endpoint_from_module(&sa, 16, e));      // EAFNOSUPPORT
}

TEST(SockAddr, WritesTheModulesLayoutAndCutsAShortBuffer) {
    net::Endpoint e;
    std::memcpy(e.ip, "\xc0\xa8\x01\x14", 4);
    e.port = 8080;
    UINT8 out[20];
    std::memset(out, 0xEE, sizeof out);
    UINT32 len = 16;
    // len is in and out. With room for exactly 16 bytes, all 16 are written and byte 16 keeps its
    // 0xEE fill.
    net::endpoint_to_module(e, reinterpret_cast<KVsockAddr *>(out), &len);
    EXPECT_EQ(16u, len);
    EXPECT_EQ(0, std::memcmp(out, kSockAddr, 16));
    EXPECT_EQ(0xEE, out[16]);

    std::memset(out, 0xEE, sizeof out);
    // With only 4 bytes of room, just 4 bytes are copied and the byte after them stays untouched.
    len = 4;
    net::endpoint_to_module(e, reinterpret_cast<KVsockAddr *>(out), &len);
    EXPECT_EQ(16u, len);  // the full length, as the socket calls report it
    EXPECT_EQ(0, std::memcmp(out, kSockAddr, 4));
    EXPECT_EQ(0xEE, out[4]);
}

TEST(FdSet, BitNOfTheSetIsDescriptorN) {
    KVfdSet s{};
    // Descriptor n is bit n%8 of byte n/8, lowest bit first. So 9 is bit 1 of byte 1 (0x02), and
    // 255 is bit 7 of byte 31 (0x80).
    net::fdset_set(s, 0);
    net::fdset_set(s, 9);
    net::fdset_set(s, 255);
    net::fdset_set(s, 256);  // outside the set: ignored
    net::fdset_set(s, -1);
    EXPECT_EQ(0x01, s.fd_bits[0]);
    EXPECT_EQ(0x02, s.fd_bits[1]);
    EXPECT_EQ(0x80, s.fd_bits[31]);
    // An nfds larger than the set is limited to the set's 256 descriptors.
    EXPECT_EQ((std::vector<int>{0, 9, 255}), net::fdset_members(&s, 1000));
    EXPECT_EQ((std::vector<int>{0}), net::fdset_members(&s, 9));  // nfds: descriptors below it
    // A null set yields no members rather than being dereferenced.
    EXPECT_TRUE(net::fdset_members(nullptr, 10).empty());
}

// g_live records every block counting_alloc hands out, so a test can check that each one was
// freed. g_fail_after: -1 never fails, 0 fails every request, and a positive n lets n more
// allocations succeed before failing.
std::set<void *> g_live;
int g_fail_after = -1;
void *counting_alloc(std::size_t n) {
    if (g_fail_after == 0) return nullptr;
    if (g_fail_after > 0) --g_fail_after;
    void *p = std::malloc(n);
    g_live.insert(p);
    return p;
}
void counting_free(void *p) {
    // Erasing exactly one entry proves the pointer came from counting_alloc and had not already
    // been freed.
    ASSERT_EQ(1u, g_live.erase(p)) << "freed a block that was not allocated";
    std::free(p);
}

// The two results share port 80 but differ in address, socktype and protocol, so each list entry
// can be told apart.
std::vector<net::Found> two_results() {
    net::Found a, b;
    std::memcpy(a.at.ip, "\x7f\x00\x00\x01", 4);
    a.at.port = 80;
    a.socktype = 1;
    a.protocol = 6;
    std::memcpy(b.at.ip, "\x0a\x00\x00\x02", 4);
    b.at.port = 80;
    b.socktype = 2;
    b.protocol = 17;
    return {a, b};
}

TEST(Addrinfo, ListInPlatformMemoryFreedEntryByEntry) {
    g_fail_after = -1;
    // The canonical name goes only on the first entry; the second's ai_canonname is checked to be
    // null.
    struct addrinfo *list = net::build_addrinfo(two_results(), "example.test", 0, counting_alloc, counting_free);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2u, g_live.size());
    EXPECT_EQ(2, list->ai_family);
    EXPECT_EQ(1, list->ai_socktype);
    EXPECT_EQ(6, list->ai_protocol);
    EXPECT_EQ(16u, list->ai_addrlen);
    const UINT8 first[8] = {16, 2, 0, 80, 127, 0, 0, 1};
    // The first 8 bytes are compared: length 16, family 2, port 80 in network order, then the
    // first result's address.
    EXPECT_EQ(0, std::memcmp(list->ai_addr, first, 8));
    ASSERT_NE(nullptr, list->ai_canonname);
    EXPECT_STREQ("example.test", list->ai_canonname);
    ASSERT_NE(nullptr, list->ai_next);
    EXPECT_EQ(2, list->ai_next->ai_socktype);
    EXPECT_EQ(nullptr, list->ai_next->ai_canonname);
    EXPECT_EQ(nullptr, list->ai_next->ai_next);
    // free_addrinfo must release every block build_addrinfo allocated, leaving g_live empty.
    net::free_addrinfo(list, counting_free);
    EXPECT_TRUE(g_live.empty());
}

TEST(Addrinfo, AFailedAllocationLeavesNothingBehind) {
    // The first allocation succeeds and the second fails. build_addrinfo must then free the first
    // block itself and return null.
    g_fail_after = 1;
    EXPECT_EQ(nullptr, net::build_addrinfo(two_results(), "", 0, counting_alloc, counting_free));
    EXPECT_TRUE(g_live.empty());
    // The counter is reset so that later tests allocate normally.
    g_fail_after = -1;
}

TEST(Hostent, AddressesWithoutDuplicatesNullTerminated) {
    net::HostEntry h;
    auto found = two_results();
    // A copy of the first result is appended, so the address list must drop the repeat and still
    // end after two addresses.
    found.push_back(found[0]);
    KVhostent *e = net::fill_hostent(h, "localhost", found);
    EXPECT_STREQ("localhost", reinterpret_cast<const char *>(e->h_name));
    EXPECT_EQ(2, e->h_addrtype);
    EXPECT_EQ(4, e->h_length);
    ASSERT_NE(nullptr, e->h_aliases);
    // The alias list is present but empty: its first element is the terminating null.
    EXPECT_EQ(nullptr, e->h_aliases[0]);
    ASSERT_NE(nullptr, e->h_addr_list[0]);
    EXPECT_EQ(0, std::memcmp(e->h_addr_list[0], "\x7f\x00\x00\x01", 4));
    EXPECT_EQ(0, std::memcmp(e->h_addr_list[1], "\x0a\x00\x00\x02", 4));
    EXPECT_EQ(nullptr, e->h_addr_list[2]);
}

// bytes gives the expected memory layout of the parsed value, in network order.
struct AtonCase {
    const char *text;
    bool ok;
    UINT8 bytes[4];
};

// The cases follow inet_addr forms. "0x7f.1" is hex 127, with the last part filling 24 bits, so
// 127.0.0.1. In "10.0.258" the last part fills 16 bits, and 258 = 1*256+2. "017" is octal 15,
// which makes "08" an invalid octal part.
TEST(AddressText, InetAddrForms) {
    const AtonCase cases[] = {
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"0x7f.1", true, {127, 0, 0, 1}},
        {"10.0.258", true, {10, 0, 1, 2}},
        {"017.0.0.1", true, {15, 0, 0, 1}},
        {"4294967295", true, {255, 255, 255, 255}},
        {"1.2.3.256", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2", false, {}},
        {"08.1.1.1", false, {}},
        {"", false, {}},
        {"a.b.c.d", false, {}},
        {"1.2.3.4x", false, {}},
    };
    for (const AtonCase &c : cases) {
        UINT32 v = 0;
        EXPECT_EQ(c.ok, net::parse_ipv4(c.text, v)) << c.text;
        if (c.ok) {
            // The value's memory is compared, so parse_ipv4 must store the address in network
            // order.
            EXPECT_EQ(0, std::memcmp(&v, c.bytes, 4)) << c.text;
        }
    }
}

TEST(AddressText, PtonIsStrictDottedDecimal) {
    UINT8 b[4];
    EXPECT_TRUE(net::parse_ipv4_strict("10.64.0.2", b));
    EXPECT_EQ(0, std::memcmp(b, "\x0a\x40\x00\x02", 4));
    // Strict parsing takes exactly four decimal parts of 0 to 255 with nothing after them: no hex,
    // no short forms, no trailing space.
    for (const char *bad : {"0x7f.0.0.1", "10.64.0", "10.64.0.2 ", "1.2.3.1000", "1.2.3.4.5", ""}) {
        EXPECT_FALSE(net::parse_ipv4_strict(bad, b)) << bad;
    }
    // 16 chars hold the longest dotted form (15 characters) plus its terminating null.
    char text[16];
    const UINT8 ip[4] = {255, 255, 255, 255};
    net::format_ipv4(ip, text);
    EXPECT_STREQ("255.255.255.255", text);
}

TEST(ByteOrder, NetworkOrderIsBigEndian) {
    const UINT16 s = net::swap16(0x1234);
    // The memory bytes are compared, so the most significant byte must come first whatever the
    // host's order.
    EXPECT_EQ(0, std::memcmp(&s, "\x12\x34", 2));
    const UINT32 l = net::swap32(0x12345678u);
    EXPECT_EQ(0, std::memcmp(&l, "\x12\x34\x56\x78", 4));
}

}  // namespace
