// The CRC32 instructions of ARMv8 (CRC32B/CRC32X).  They implement this very
// polynomial in the reflected form, with no inversion of their own, so they
// update the register exactly as the table loop does, eight bytes at a time.
#include "crc_tables.h"

#ifdef KAVRON_CRC_ARMV8

#include <arm_acle.h>
#include <cstring>

#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kavron::crc::detail {

__attribute__((target("+crc"))) std::uint32_t armv8_crc(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    while (n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7u) != 0) {
        crc = __crc32b(crc, *p++);
        --n;
    }
    // Three independent streams would hide the instruction's latency, but
    // joining them needs a multiplication by x^n; one stream already runs at
    // several bytes per cycle.
    while (n >= 32) {
        std::uint64_t v[4];
        std::memcpy(v, p, sizeof v);
        crc = __crc32d(crc, v[0]);
        crc = __crc32d(crc, v[1]);
        crc = __crc32d(crc, v[2]);
        crc = __crc32d(crc, v[3]);
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        crc = __crc32d(crc, v);
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = __crc32b(crc, *p++);
    return crc;
}

bool has_armv8_crc() {
#if defined(__ARM_FEATURE_CRC32)
    return true;
#elif defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#else
    return false;
#endif
}

}  // namespace kavron::crc::detail

#endif
