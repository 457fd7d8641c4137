// Checksum kernels of the packaging tool in GB/s (10^9 bytes per second), at
// 4 KiB, 1 MiB and 64 MiB, against zlib's crc32 and ISA-L's crc32_gzip_refl.
// The 64 MiB buffer does not fit in any cache: that size measures memory.
#include "crc_kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#ifdef BENCH_WITH_ZLIB
#include <zlib.h>
#endif
#ifdef BENCH_WITH_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using Checksum = std::uint32_t (*)(std::uint32_t, const unsigned char *, std::size_t);

const std::vector<unsigned char> &buffer() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(64u << 20);
        std::mt19937_64 rng(6);
        for (auto &b : v) b = static_cast<unsigned char>(rng());
        return v;
    }();
    return data;
}

// The library functions, written as kernels of our checksum (the complement
// of theirs), so that every row computes the same value.
#ifdef BENCH_WITH_ZLIB
std::uint32_t zlib_crc(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    return ~static_cast<std::uint32_t>(crc32_z(~crc, p, n));
}
#endif
#ifdef BENCH_WITH_ISAL
std::uint32_t isal_crc(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    return ~crc32_gzip_refl(~crc, p, n);
}
#endif

void measure(benchmark::State &state, Checksum fn) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const unsigned char *p = buffer().data();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state) {
        crc = fn(crc, p, size);
        benchmark::DoNotOptimize(crc);
    }
    state.counters["GB/s"] = benchmark::Counter(
        static_cast<double>(size) * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void add(const std::string &name, Checksum fn) {
    // Every contender must agree with the reference before it is timed.
    const unsigned char nine[] = "123456789";
    if (fn(0xFFFFFFFFu, nine, 9) != 0x340BC6D9u ||
        fn(0xFFFFFFFFu, buffer().data(), 1u << 20) != kavron::crc::bytewise(0xFFFFFFFFu, buffer().data(), 1u << 20)) {
        std::fprintf(stderr, "%s disagrees with the reference; not measured\n", name.c_str());
        return;
    }
    benchmark::RegisterBenchmark(name.c_str(), measure, fn)
        ->Arg(4 << 10)
        ->Arg(1 << 20)
        ->Arg(64 << 20)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t count = 0;
    const kavron::crc::Variant *v = kavron::crc::variants(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (v[i].runnable()) add(v[i].name, v[i].kernel);
#ifdef BENCH_WITH_ZLIB
    add("zlib", zlib_crc);
#endif
#ifdef BENCH_WITH_ISAL
    add("isal", isal_crc);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
