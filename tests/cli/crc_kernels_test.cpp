// Every checksum kernel built into the tool, against the definition of the
// checksum computed one bit at a time, over known values, every short size,
// random large sizes, odd alignments and arbitrary splits of a stream.
#include "crc_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kavron::crc::Variant;

// The definition: for each bit, least significant first, shift the register
// right and add the reversed polynomial when a one falls out.
std::uint32_t definition(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    while (n-- > 0) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

std::vector<unsigned char> random_bytes(std::mt19937_64 &rng, std::size_t n) {
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

std::vector<const Variant *> all_variants() {
    std::size_t count = 0;
    const Variant *v = kavron::crc::variants(&count);
    std::vector<const Variant *> all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(&v[i]);
    return all;
}

class Kernel : public ::testing::TestWithParam<const Variant *> {
protected:
    void SetUp() override {
        if (!GetParam()->runnable()) GTEST_SKIP() << GetParam()->name << " needs what this processor lacks";
    }
    std::uint32_t run(std::uint32_t crc, const unsigned char *p, std::size_t n) const {
        return GetParam()->kernel(crc, p, n);
    }
};

struct Known {
    std::string bytes;
    std::uint32_t start;
    std::uint32_t expected;
};

TEST_P(Kernel, KnownValues) {
    const Known cases[] = {
        {"123456789", 0xFFFFFFFFu, 0x340BC6D9u},
        {"abc", 0xFFFFFFFFu, 0xCADBBE3Du},
        {"", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"", 0x12345678u, 0x12345678u},
        // One byte from a zero register reads one entry of the byte table.
        {std::string(1, '\x01'), 0u, 0x77073096u},
        {std::string(1, '\x80'), 0u, 0xEDB88320u},
        {std::string(1, '\xFF'), 0u, 0x2D02EF8Du},
    };
    for (const Known &c : cases) {
        const auto *p = reinterpret_cast<const unsigned char *>(c.bytes.data());
        EXPECT_EQ(run(c.start, p, c.bytes.size()), c.expected) << '"' << c.bytes << '"';
    }
}

TEST_P(Kernel, ZerosInOneCallOrTwo) {
    const std::vector<unsigned char> zeros(1024, 0);
    const std::uint32_t whole = run(0xFFFFFFFFu, zeros.data(), 1024);
    EXPECT_EQ(run(run(0xFFFFFFFFu, zeros.data(), 512), zeros.data() + 512, 512), whole);
    EXPECT_EQ(whole, definition(0xFFFFFFFFu, zeros.data(), 1024));
}

// Every size up to a few vector rounds, so that each way into and out of the
// folding loops is taken, at several alignments and random start registers.
TEST_P(Kernel, EveryShortSizeAndAlignment) {
    std::mt19937_64 rng(1);
    const auto buffer = random_bytes(rng, 1200 + 64);
    for (std::size_t n = 0; n <= 1200; ++n) {
        for (std::size_t offset : {0, 1, 7, 13, 32, 63}) {
            const auto start = static_cast<std::uint32_t>(rng());
            const unsigned char *p = buffer.data() + offset;
            ASSERT_EQ(run(start, p, n), definition(start, p, n)) << "size " << n << " offset " << offset;
        }
    }
}

// Sizes up to 4 MiB; the expected values are computed once for all kernels.
struct LargeCase {
    std::size_t offset, size;
    std::uint32_t start, expected;
};

const std::vector<unsigned char> &large_buffer() {
    static const std::vector<unsigned char> buffer = [] {
        std::mt19937_64 rng(2);
        return random_bytes(rng, (4u << 20) + 64);
    }();
    return buffer;
}

const std::vector<LargeCase> &large_cases() {
    static const std::vector<LargeCase> cases = [] {
        std::mt19937_64 rng(4);
        std::vector<LargeCase> v;
        for (int i = 0; i < 10; ++i) {
            LargeCase c{rng() % 64, rng() % (4u << 20), static_cast<std::uint32_t>(rng()), 0};
            c.expected = definition(c.start, large_buffer().data() + c.offset, c.size);
            v.push_back(c);
        }
        return v;
    }();
    return cases;
}

TEST_P(Kernel, RandomLargeSizes) {
    for (const LargeCase &c : large_cases())
        ASSERT_EQ(run(c.start, large_buffer().data() + c.offset, c.size), c.expected)
            << "size " << c.size << " offset " << c.offset;
}

// Calls over consecutive pieces give the result of one call over the whole.
TEST_P(Kernel, AnySplitOfAStream) {
    std::mt19937_64 rng(3);
    const auto buffer = random_bytes(rng, 300000);
    const std::uint32_t whole = definition(0xFFFFFFFFu, buffer.data(), buffer.size());
    for (int round = 0; round < 50; ++round) {
        std::uint32_t crc = 0xFFFFFFFFu;
        std::size_t at = 0;
        std::string pieces;
        while (at < buffer.size()) {
            // Mostly short pieces, some long ones.
            const std::size_t most = (rng() % 4 == 0) ? 70000 : 300;
            const std::size_t n = std::min<std::size_t>(rng() % most, buffer.size() - at);
            crc = run(crc, buffer.data() + at, n);
            at += n;
            pieces += std::to_string(n) + ' ';
        }
        ASSERT_EQ(crc, whole) << "pieces " << pieces;
    }
}

std::string variant_name(const ::testing::TestParamInfo<const Variant *> &info) {
    std::string name = info.param->name;
    for (char &c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Kernel, ::testing::ValuesIn(all_variants()), variant_name);

TEST(KernelChoice, PortableKernelsComeFirst) {
    const auto all = all_variants();
    ASSERT_GE(all.size(), 2u);
    EXPECT_STREQ(all[0]->name, "bytewise");
    EXPECT_STREQ(all[1]->name, "slice16");
}

TEST(KernelChoice, FastestIsRunnableAndUsesTheHardware) {
    const Variant &best = kavron::crc::fastest();
    ASSERT_TRUE(best.runnable());
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"))
        EXPECT_STREQ(best.name, "vpclmul");
    else if (__builtin_cpu_supports("pclmul"))
        EXPECT_STREQ(best.name, "pclmul");
    else
        EXPECT_STREQ(best.name, "slice16");
#elif defined(__aarch64__)
    EXPECT_TRUE(std::string(best.name) == "armv8-crc" || std::string(best.name) == "slice16");
#else
    EXPECT_STREQ(best.name, "slice16");
#endif
}

}  // namespace
