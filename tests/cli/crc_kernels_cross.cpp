// The checksum kernels of another architecture, built with its cross compiler
// and run under user-mode emulation: every kernel built there against the
// checksum's bitwise definition.  A plain program (no GoogleTest for the
// foreign target); exit status 0 when all agree.
#include "crc_kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::uint32_t definition(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    while (n-- > 0) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

int failures = 0;

void check(
    const kavron::crc::Variant &v, std::uint32_t start, const unsigned char *p, std::size_t n, const char *what) {
    const std::uint32_t want = definition(start, p, n), got = v.kernel(start, p, n);
    if (got != want && failures++ < 20)
        std::printf("%s: %s, %zu bytes at offset %zu: %08x, expected %08x\n", v.name, what, n,
            static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p) % 64), got, want);
}

}  // namespace

int main(int argc, char **argv) {
    // The names of the kernels that must be there and runnable.
    std::size_t count = 0;
    const kavron::crc::Variant *variants = kavron::crc::variants(&count);
    for (int i = 1; i < argc; ++i) {
        bool found = false;
        for (std::size_t k = 0; k < count; ++k)
            found = found || (std::strcmp(variants[k].name, argv[i]) == 0 && variants[k].runnable());
        if (!found) {
            std::printf("kernel %s missing or not runnable\n", argv[i]);
            ++failures;
        }
    }

    std::mt19937_64 rng(5);
    std::vector<unsigned char> buffer((1u << 20) + 64);
    for (auto &b : buffer) b = static_cast<unsigned char>(rng());
    const unsigned char nine[] = "123456789";

    for (std::size_t k = 0; k < count; ++k) {
        const auto &v = variants[k];
        if (!v.runnable()) continue;
        if (v.kernel(0xFFFFFFFFu, nine, 9) != 0x340BC6D9u) {
            std::printf("%s: \"123456789\" gives %08x\n", v.name, v.kernel(0xFFFFFFFFu, nine, 9));
            ++failures;
        }
        for (std::size_t n = 0; n <= 600; ++n)
            for (std::size_t offset : {0, 1, 5, 8, 13})
                check(v, static_cast<std::uint32_t>(rng()), buffer.data() + offset, n, "short");
        for (int i = 0; i < 6; ++i)
            check(v, static_cast<std::uint32_t>(rng()), buffer.data() + rng() % 64, rng() % (1u << 20), "large");
        std::printf("%s checked\n", v.name);
    }
    return failures == 0 ? 0 : 1;
}
