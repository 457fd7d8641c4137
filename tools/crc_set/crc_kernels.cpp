// Portable checksum kernels and the choice of the fastest one.
#include "crc_kernels.h"

#include "crc_tables.h"

namespace kavron::crc {

using detail::kSlice;

// Reference kernel, one table lookup per byte; with len zero it returns crc unchanged.
std::uint32_t bytewise(std::uint32_t crc, const unsigned char *data, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) crc = detail::byte_step(crc, data[i]);
    return crc;
}

// Slicing-by-16: sixteen independent lookups per step instead of a chain of
// sixteen dependent ones.
std::uint32_t slice16(std::uint32_t crc, const unsigned char *p, std::size_t len) {
    const auto &t = kSlice.row;
    while (len >= 16) {
        // Only the first word absorbs the register, because the 32-bit register overlaps just the
        // first four bytes of the block.
        const std::uint32_t a = crc ^ detail::load32le(p), b = detail::load32le(p + 4), c = detail::load32le(p + 8),
                            d = detail::load32le(p + 12);
        // The byte at block position i reads row 15 - i, so the first byte of a uses row 15 and
        // the last byte of d uses row 0.
        crc = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^
              t[11][b & 0xFFu] ^ t[10][(b >> 8) & 0xFFu] ^ t[9][(b >> 16) & 0xFFu] ^ t[8][b >> 24] ^ t[7][c & 0xFFu] ^
              t[6][(c >> 8) & 0xFFu] ^ t[5][(c >> 16) & 0xFFu] ^ t[4][c >> 24] ^ t[3][d & 0xFFu] ^
              t[2][(d >> 8) & 0xFFu] ^ t[1][(d >> 16) & 0xFFu] ^ t[0][d >> 24];
        p += 16;
        len -= 16;
    }
    // The 0 to 15 leftover bytes go through short_run; for len 37, two blocks take 32 bytes, then
    // 5 go byte by byte.
    return detail::short_run(crc, p, len);
}

namespace {

bool always() { return true; }

// Kept slowest first, since fastest() picks the runnable entry nearest the end.
const Variant kVariants[] = {
    {"bytewise", bytewise, always},
    {"slice16", slice16, always},
#ifdef KAVRON_CRC_X86_FOLDING
    {"pclmul", detail::pclmul, detail::has_pclmul},
    {"vpclmul", detail::vpclmul, detail::has_vpclmul},
#endif
#ifdef KAVRON_CRC_ARMV8
    {"armv8-crc", detail::armv8_crc, detail::has_armv8_crc},
#endif
};

constexpr std::size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

}  // namespace

const Variant *variants(std::size_t *count) {
    *count = kVariantCount;
    return kVariants;
}

const Variant &fastest() {
    // Counts i from kVariantCount - 1 down to 0 without unsigned wrap-around.
    for (std::size_t i = kVariantCount; i-- > 0;)
        if (kVariants[i].runnable()) return kVariants[i];
    return kVariants[0];
}

}  // namespace kavron::crc
