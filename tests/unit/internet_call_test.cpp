// Calls through bound entry points whose records or narrow results are
// passed in ways the procedure-call standard makes easy to get wrong: a
// 776-byte record by value (mostly on the stack), a 204-byte record returned
// by value (through a hidden result address), and a signed 16-bit result from
// an unsigned 16-bit argument.  Each fake below has the platform function's
// own type; the test puts it in the slot, calls through the entry point, and
// checks that everything arrives unchanged.
#include <cstring>

#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;

constexpr unsigned kFtpsLoginSlot = 367;
constexpr unsigned kSslGetContextIdMsgSlot = 425;
constexpr unsigned kTcpipHtonsSlot = 319;
constexpr unsigned kTcpipNtohsSlot = 320;

// Fills a buffer with a pattern that differs from byte to byte and from
// buffer to buffer, and that never repeats within 256 bytes.
template <typename Byte, std::size_t N>
void fill_pattern(Byte (&buf)[N], unsigned seed) {
    for (std::size_t i = 0; i < N; ++i) buf[i] = static_cast<Byte>((i * 7u + seed) & 0xffu);
}

// --- kAPI_FtpsLogin: KVftpsLoginMsg by value -------------------------------

KVftpsLoginMsg g_login_seen;
unsigned g_login_calls;

KV_FTPS_RETURNCODE fake_ftps_login(KVftpsLoginMsg msg) {
    g_login_seen = msg;
    ++g_login_calls;
    // A result that needs the enumeration's second byte.
    return KV_FTPS_RESULT_SERVER_CONN_TIMEOUT_ERROR;
}

TEST_F(BoundTable, FtpsLoginReceivesTheWholeLoginRecordByValue) {
    table_[kFtpsLoginSlot] = reinterpret_cast<void *>(&fake_ftps_login);
    bind();

    KVftpsLoginMsg msg;
    std::memset(&msg, 0, sizeof msg);
    fill_pattern(msg.host, 0x11);
    fill_pattern(msg.username, 0x22);
    fill_pattern(msg.password, 0x33);
    msg.port = -2121;
    msg.serverType = 0xa5;
    std::memset(&g_login_seen, 0, sizeof g_login_seen);
    g_login_calls = 0;

    const KV_FTPS_RETURNCODE rc = kAPI_FtpsLogin(msg);

    EXPECT_EQ(g_login_calls, 1u);
    EXPECT_EQ(rc, KV_FTPS_RESULT_SERVER_CONN_TIMEOUT_ERROR);
    EXPECT_EQ(static_cast<int>(rc), 421);
    EXPECT_EQ(std::memcmp(g_login_seen.host, msg.host, sizeof msg.host), 0);
    EXPECT_EQ(std::memcmp(g_login_seen.username, msg.username, sizeof msg.username), 0);
    EXPECT_EQ(std::memcmp(g_login_seen.password, msg.password, sizeof msg.password), 0);
    EXPECT_EQ(g_login_seen.port, -2121);
    EXPECT_EQ(g_login_seen.serverType, 0xa5);
}

// --- kAPI_SslGetContextIdMsg: KVsslContent returned by value ---------------

int g_ssl_context_asked;

KVsslContent expected_ssl_content() {
    KVsslContent c;
    std::memset(&c, 0, sizeof c);
    c.err = 0xa1b2c3d4u;
    c.ssl_version = 0x04;
    fill_pattern(c.ca_cert_path, 0x40);
    fill_pattern(c.client_cert_path, 0x50);
    fill_pattern(c.client_key_path, 0x60);
    c.enable_SNI = 0x01;
    c.auth_mode = 0x02;
    c.ignore_local_time = 0xfe;
    c.negotiate_time = 0xbeef;  // above 32767: must not come back sign-extended or cut
    return c;
}

KVsslContent fake_ssl_get_context(int context_id) {
    g_ssl_context_asked = context_id;
    return expected_ssl_content();
}

TEST_F(BoundTable, SslGetContextIdMsgReturnsTheWholeRecordByValue) {
    table_[kSslGetContextIdMsgSlot] = reinterpret_cast<void *>(&fake_ssl_get_context);
    bind();
    g_ssl_context_asked = 0;

    // The caller's own record is pre-filled with other bytes, so nothing
    // passes unless the platform's result was copied into it.
    KVsslContent got;
    std::memset(&got, 0x5c, sizeof got);
    got = kAPI_SslGetContextIdMsg(-3);
    const KVsslContent want = expected_ssl_content();

    EXPECT_EQ(g_ssl_context_asked, -3);
    EXPECT_EQ(got.err, 0xa1b2c3d4u);
    EXPECT_EQ(got.ssl_version, want.ssl_version);
    EXPECT_EQ(std::memcmp(got.ca_cert_path, want.ca_cert_path, sizeof want.ca_cert_path), 0);
    EXPECT_EQ(std::memcmp(got.client_cert_path, want.client_cert_path, sizeof want.client_cert_path), 0);
    EXPECT_EQ(std::memcmp(got.client_key_path, want.client_key_path, sizeof want.client_key_path), 0);
    EXPECT_EQ(got.enable_SNI, 0x01);
    EXPECT_EQ(got.auth_mode, 0x02);
    EXPECT_EQ(got.ignore_local_time, 0xfe);
    EXPECT_EQ(got.negotiate_time, 0xbeef);
}

// --- kAPI_TcpipHtons and kAPI_TcpipNtohs: UINT16 in, INT16 out -------------

UINT16 g_swap_seen;

// Swaps the bytes as the platform does and hands the result back as INT16.
INT16 fake_byte_swap(UINT16 v) {
    g_swap_seen = v;
    return static_cast<INT16>(static_cast<UINT16>((v << 8) | (v >> 8)));
}

struct SwapCase {
    bool ntohs;  // else htons
    UINT16 argument;
    int result;
};

// The sign is checked on the result as the entry point's type delivers it:
// a 16-bit result declared unsigned can never compare below zero, whatever
// the register holds.
template <typename Result>
void expect_swapped(Result got, const SwapCase &c) {
    const char *name = c.ntohs ? "kAPI_TcpipNtohs" : "kAPI_TcpipHtons";
    EXPECT_EQ(g_swap_seen, c.argument) << name;
    EXPECT_EQ(got < 0, c.result < 0) << name << "(0x" << std::hex << c.argument << ")";
    EXPECT_EQ(got, c.result) << name << "(0x" << std::hex << c.argument << ")";
}

TEST_F(BoundTable, HtonsAndNtohsPassAnUnsignedArgumentAndReturnASignedResult) {
    const SwapCase cases[] = {
        // The argument's top bit set, the result's clear.
        {false, 0x807f, 0x7f80},
        // The result's top bit set: it comes back negative.
        {false, 0xfeff, -2},
        {false, 0x0080, -32768},
        {true, 0xfeff, -2},
        {true, 0x3412, 0x1234},
    };
    table_[kTcpipHtonsSlot] = reinterpret_cast<void *>(&fake_byte_swap);
    table_[kTcpipNtohsSlot] = reinterpret_cast<void *>(&fake_byte_swap);
    bind();
    for (const SwapCase &c : cases) {
        g_swap_seen = 0;
        if (c.ntohs)
            expect_swapped(kAPI_TcpipNtohs(c.argument), c);
        else
            expect_swapped(kAPI_TcpipHtons(c.argument), c);
    }
}

}  // namespace
