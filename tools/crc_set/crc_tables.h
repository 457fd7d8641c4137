// Tables and helpers shared by the checksum kernels (internal to them).
#ifndef KAVRON_TOOLS_CRC_TABLES_H
#define KAVRON_TOOLS_CRC_TABLES_H

#include <cstddef>
#include <cstdint>

namespace kavron::crc::detail {

// The reflected polynomial: bit 31 - k of the register holds the coefficient
// of x^k, so multiplying by x is a right shift.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Slicing tables, built by the compiler.  Row 0 is the classic byte table:
// the register after one byte b from a zero register.  Row k is the register
// after byte b followed by k zero bytes, so one step over n bytes reads row
// n - 1 - i for the byte at position i.
struct SliceTables {
    std::uint32_t row[16][256];
};

constexpr SliceTables make_slice_tables() {
    SliceTables s{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        s.row[0][i] = c;
    }
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i) s.row[k][i] = (s.row[k - 1][i] >> 8) ^ s.row[0][s.row[k - 1][i] & 0xFFu];
    return s;
}

inline constexpr SliceTables kSlice = make_slice_tables();

// x^n mod P in the register's reflected form (x^0 is 0x80000000).  The
// folding multipliers are such powers; computing them here keeps them
// honest for any fold distance.
constexpr std::uint32_t x_pow_mod(unsigned n) {
    std::uint32_t r = 0x80000000u;
    while (n-- > 0) r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
    return r;
}

inline std::uint32_t load32le(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint32_t byte_step(std::uint32_t crc, unsigned char b) {
    return kSlice.row[0][(crc ^ b) & 0xFFu] ^ (crc >> 8);
}

// The register after eight bytes whose little-endian value is v.
inline std::uint32_t eight_bytes(std::uint32_t crc, std::uint64_t v) {
    const std::uint32_t a = crc ^ std::uint32_t(v), b = std::uint32_t(v >> 32);
    const auto &t = kSlice.row;
    return t[7][a & 0xFFu] ^ t[6][(a >> 8) & 0xFFu] ^ t[5][(a >> 16) & 0xFFu] ^ t[4][a >> 24] ^ t[3][b & 0xFFu] ^
           t[2][(b >> 8) & 0xFFu] ^ t[1][(b >> 16) & 0xFFu] ^ t[0][b >> 24];
}

// Heads and tails shorter than a vector: one eight-byte step, then bytes.
inline std::uint32_t short_run(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    if (n >= 8) {
        crc = eight_bytes(crc, std::uint64_t(load32le(p)) | std::uint64_t(load32le(p + 4)) << 32);
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = byte_step(crc, *p++);
    return crc;
}

#if defined(__x86_64__)
std::uint32_t pclmul(std::uint32_t crc, const unsigned char *data, std::size_t len);
std::uint32_t vpclmul(std::uint32_t crc, const unsigned char *data, std::size_t len);
bool has_pclmul();
bool has_vpclmul();
#define KAVRON_CRC_X86_FOLDING 1
#endif

#if defined(__aarch64__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
std::uint32_t armv8_crc(std::uint32_t crc, const unsigned char *data, std::size_t len);
bool has_armv8_crc();
#define KAVRON_CRC_ARMV8 1
#endif

}  // namespace kavron::crc::detail

#endif
