// Carry-less multiplication folding on x86-64: PCLMULQDQ on 128-bit lanes,
// VPCLMULQDQ on four lanes at once where AVX-512 is present.  Both are
// compiled with function target attributes and only called after the
// processor has been asked, so the program needs no global -m flags.
//
// How folding works, in the reflected form used throughout: a 128-bit lane
// loaded from memory holds a polynomial whose highest coefficient is bit 0
// of the first byte, so its low quadword H carries the degrees 127..64 and
// its high quadword L the degrees 63..0.  Moving the lane T bits further
// along the stream multiplies it by x^T, and modulo P
//
//   (H x^64 + L) x^T  =  H (x^(T+64) mod P) + L (x^T mod P).
//
// A carry-less product of a quadword with a 32-bit constant kept in the low
// half of a quadword comes out multiplied by x^33 in this form, so the two
// multipliers stored are x^(T+31) mod P for H and x^(T-33) mod P for L.  Each
// product fits in 128 bits, and the sum is a lane that is congruent to the
// folded one; the next block of the stream is simply added to it.
//
// The register given by the caller is added to the first 32 bits of the
// stream, which is what the table loop does too.  At the end one lane A is
// left, and the register is (A x^32) mod P: two more folds by x^64 bring A
// down to 64 bits, and one eight-byte table step gives the register.
#include "crc_tables.h"

#ifdef KAVRON_CRC_X86_FOLDING

#include <immintrin.h>

namespace kavron::crc::detail {

namespace {

#define KV_PCLMUL __attribute__((target("pclmul")))
#define KV_VPCLMUL __attribute__((target("pclmul,avx512f,vpclmulqdq")))

// Multipliers that fold a lane forward by a number of bits (see above),
// computed by the compiler.
struct Multipliers {
    long long high, low;
};

constexpr Multipliers fold_by(unsigned bits) { return {x_pow_mod(bits + 31), x_pow_mod(bits - 33)}; }

constexpr Multipliers kBy128 = fold_by(128), kBy256 = fold_by(256), kBy384 = fold_by(384), kBy512 = fold_by(512),
                      kBy2048 = fold_by(2048);

// x^63 mod P: with the 32-bit shift below it turns H x^64 into 96 bits.
constexpr long long kReduce = x_pow_mod(63);

KV_PCLMUL inline __m128i multipliers(Multipliers m) { return _mm_set_epi64x(m.low, m.high); }

KV_PCLMUL inline __m128i fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

KV_PCLMUL inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The register for one lane A: (A x^32) mod P.
KV_PCLMUL inline std::uint32_t reduce_lane(__m128i a) {
    const __m128i k = _mm_set_epi64x(0, kReduce);
    const __m128i zero = _mm_setzero_si128();
    // H x^64 + L  ->  G, at most 96 bits (bits 32..127 of the lane).
    __m128i g = _mm_xor_si128(_mm_slli_si128(_mm_clmulepi64_si128(a, k, 0x00), 4), _mm_unpackhi_epi64(zero, a));
    // G's top 32 bits times x^64  ->  D, at most 64 bits (the high quadword).
    __m128i d = _mm_xor_si128(_mm_slli_si128(_mm_clmulepi64_si128(g, k, 0x00), 4), _mm_unpackhi_epi64(zero, g));
    const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
    return eight_bytes(0, v);
}

KV_VPCLMUL inline __m512i fold4(__m512i lanes, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(
        _mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11), next, 0x96);
}

KV_VPCLMUL inline __m512i load64(const unsigned char *p) { return _mm512_loadu_si512(p); }

// The masked forms: the plain ones start from an undefined register, which
// GCC 12 reports as maybe-uninitialized.
template <int I>
KV_VPCLMUL inline __m128i lane(__m512i v) {
    return _mm512_maskz_extracti32x4_epi32(0xF, v, I);
}

KV_VPCLMUL inline __m512i broadcast_multipliers(Multipliers m) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, multipliers(m));
}

}  // namespace

KV_PCLMUL std::uint32_t pclmul(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    if (n < 16) return short_run(crc, p, n);
    __m128i a = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 16;
    n -= 16;
    const __m128i k128 = multipliers(kBy128);
    if (n >= 48) {
        // Four lanes in flight hide the latency of the multiplier.
        __m128i b = load16(p), c = load16(p + 16), d = load16(p + 32);
        p += 48;
        n -= 48;
        const __m128i k512 = multipliers(kBy512);
        while (n >= 64) {
            a = _mm_xor_si128(fold(a, k512), load16(p));
            b = _mm_xor_si128(fold(b, k512), load16(p + 16));
            c = _mm_xor_si128(fold(c, k512), load16(p + 32));
            d = _mm_xor_si128(fold(d, k512), load16(p + 48));
            p += 64;
            n -= 64;
        }
        b = _mm_xor_si128(fold(a, k128), b);
        c = _mm_xor_si128(fold(b, k128), c);
        a = _mm_xor_si128(fold(c, k128), d);
    }
    while (n >= 16) {
        a = _mm_xor_si128(fold(a, k128), load16(p));
        p += 16;
        n -= 16;
    }
    return short_run(reduce_lane(a), p, n);
}

KV_VPCLMUL std::uint32_t vpclmul(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    if (n < 64) return pclmul(crc, p, n);
    __m512i w = _mm512_xor_si512(load64(p), _mm512_maskz_set1_epi32(1, static_cast<int>(crc)));
    p += 64;
    n -= 64;
    const __m512i k512 = broadcast_multipliers(kBy512);
    if (n >= 192) {
        // Sixteen lanes in flight, 256 bytes per round.
        __m512i x = load64(p), y = load64(p + 64), z = load64(p + 128);
        p += 192;
        n -= 192;
        const __m512i k2048 = broadcast_multipliers(kBy2048);
        while (n >= 256) {
            // Ask for the data 4 KiB ahead: streams out of memory run about a
            // tenth faster, and a prefetch never faults past the end.
            const char *ahead = reinterpret_cast<const char *>(p) + 4096;
            _mm_prefetch(ahead, _MM_HINT_T0);
            _mm_prefetch(ahead + 64, _MM_HINT_T0);
            _mm_prefetch(ahead + 128, _MM_HINT_T0);
            _mm_prefetch(ahead + 192, _MM_HINT_T0);
            w = fold4(w, k2048, load64(p));
            x = fold4(x, k2048, load64(p + 64));
            y = fold4(y, k2048, load64(p + 128));
            z = fold4(z, k2048, load64(p + 192));
            p += 256;
            n -= 256;
        }
        x = fold4(w, k512, x);
        y = fold4(x, k512, y);
        w = fold4(y, k512, z);
    }
    while (n >= 64) {
        w = fold4(w, k512, load64(p));
        p += 64;
        n -= 64;
    }
    // The four lanes of w into one: the first three move forward by 384, 256
    // and 128 bits onto the last.
    const __m512i kTail =
        _mm512_set_epi64(0, 0, kBy128.low, kBy128.high, kBy256.low, kBy256.high, kBy384.low, kBy384.high);
    const __m512i moved =
        _mm512_xor_si512(_mm512_clmulepi64_epi128(w, kTail, 0x00), _mm512_clmulepi64_epi128(w, kTail, 0x11));
    __m128i a = _mm_xor_si128(_mm_xor_si128(lane<0>(moved), lane<1>(moved)), _mm_xor_si128(lane<2>(moved), lane<3>(w)));
    const __m128i k128 = multipliers(kBy128);
    while (n >= 16) {
        a = _mm_xor_si128(fold(a, k128), load16(p));
        p += 16;
        n -= 16;
    }
    return short_run(reduce_lane(a), p, n);
}

bool has_pclmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

bool has_vpclmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace kavron::crc::detail

#endif
