// A NOR partition in a host file: erased reads 0xFF, erase by aligned sector
// or block, programming only clears bits, out-of-range refused untouched.
// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "flash_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using kavron::sim::NorPartition;

namespace {

// Each test gets a fresh temporary directory and a 128 KiB partition file in it. The first test
// shows that open leaves a new file filled with 0xFF.
class NorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavron-nor-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure, and the ASSERT
        // then stops SetUp before any path is built.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/part.bin";
        std::string error;
        ASSERT_TRUE(nor_.open(path_, 128 * 1024, error)) << error;
    }
    void TearDown() override {
        nor_.close();
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    // Reads the host file straight from disk, so tests compare its exact bytes without going
    // through NorPartition's own read.
    std::string file() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_, path_;
    NorPartition nor_;
};

TEST_F(NorTest, StartsErasedAndProgramsByClearingBits) {
    EXPECT_EQ(file(), std::string(128 * 1024, '\xFF'));
    bool overwrote = true;
    const unsigned char a[] = {0x0F, 0xF0, 0x55};
    // Every byte is written over 0xFF, so only bits are cleared and overwrote comes back false.
    ASSERT_TRUE(nor_.program(100, a, 3, overwrote));
    EXPECT_FALSE(overwrote);
    const unsigned char b[] = {0xFF, 0x3C, 0xAA};
    // The stored result is the AND of old and new: 0x0F&0xFF=0x0F, 0xF0&0x3C=0x30, 0x55&0xAA=0x00.
    // overwrote is set because 0x3C and 0xAA have bits at 1 where the stored byte has 0.
    ASSERT_TRUE(nor_.program(100, b, 3, overwrote));
    EXPECT_TRUE(overwrote) << "0xAA over 0x55 wants bits back to 1";
    unsigned char got[3];
    ASSERT_TRUE(nor_.read(100, got, 3));
    EXPECT_EQ(got[0], 0x0F);
    EXPECT_EQ(got[1], 0x30);
    EXPECT_EQ(got[2], 0x00);
    // Clearing more bits of programmed data is what NOR allows: no warning.
    const unsigned char c[] = {0x0E};
    ASSERT_TRUE(nor_.program(100, c, 1, overwrote));
    EXPECT_FALSE(overwrote);
    // Three bytes programmed at 100 end at 103; the later one-byte program at 100 does not move
    // it.
    EXPECT_EQ(nor_.data_end(), 103u);
}

TEST_F(NorTest, EraseWorksOnWholeAlignedSectorsAndBlocks) {
    std::vector<unsigned char> zeros(128 * 1024, 0);
    bool overwrote = false;
    // Zeros everywhere first, so any erased region shows up as 0xFF among zeros.
    ASSERT_TRUE(nor_.program(0, zeros.data(), static_cast<std::uint32_t>(zeros.size()), overwrote));
    // Only the second sector, bytes 4096 to 8191, returns to 0xFF; the sectors on either side stay
    // zero.
    ASSERT_TRUE(nor_.erase(4096, 4096, NorPartition::kSector));
    std::string f = file();
    EXPECT_EQ(f.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_EQ(f.substr(4096, 4096), std::string(4096, '\xFF'));
    EXPECT_EQ(f.substr(8192, 4096), std::string(4096, '\0'));
    ASSERT_TRUE(nor_.erase(65536, 65536, NorPartition::kBlock));
    f = file();
    EXPECT_EQ(f.substr(65536), std::string(65536, '\xFF'));
    // Byte 65535 is the last byte before the erased block, so the block erase stayed within its
    // bounds.
    EXPECT_EQ(f[65535], '\0');
    const std::string before = file();
    struct Case {
        std::uint32_t off, len, unit;
    } refused[] = {
        {100, 4096, NorPartition::kSector},         // not aligned
        {0, 100, NorPartition::kSector},            // not whole sectors
        {4096, 65536, NorPartition::kBlock},        // block not aligned
        {0, 4096, NorPartition::kBlock},            // less than a block
        {128 * 1024, 4096, NorPartition::kSector},  // past the end
        {0, 256 * 1024, NorPartition::kSector},     // longer than the partition
        {0xFFFFF000u, 0x2000, NorPartition::kSector},
    };
    // In the last case off+len taken in 32 bits wraps to 0x1000, a range that looks valid. Every
    // case here must still be refused.
    for (const Case &c : refused) EXPECT_FALSE(nor_.erase(c.off, c.len, c.unit)) << c.off << "+" << c.len;
    // A refused erase leaves every byte of the file as it was.
    EXPECT_EQ(file(), before);
}

TEST_F(NorTest, OutOfRangeIsRefusedWithoutTouchingTheFile) {
    unsigned char buf[16] = {};
    bool overwrote = false;
    const std::string before = file();
    // The request runs 8 bytes past the end, and none of it may be written.
    EXPECT_FALSE(nor_.program(128 * 1024 - 8, buf, 16, overwrote));
    // 0xFFFFFFF0+0x20 wraps to 0x10 in 32 bits.
    EXPECT_FALSE(nor_.program(0xFFFFFFF0u, buf, 0x20, overwrote));
    EXPECT_FALSE(nor_.read(128 * 1024 - 8, buf, 16));
    EXPECT_FALSE(nor_.read(0, nullptr, 16));
    EXPECT_EQ(file(), before);
    // 128 KiB-16 plus 16 ends exactly at the partition's end.
    EXPECT_TRUE(nor_.read(128 * 1024 - 16, buf, 16)) << "the last bytes are in range";
}

TEST_F(NorTest, ContentsSurviveReopeningAndTheFileGrowsErased) {
    bool overwrote = false;
    ASSERT_TRUE(nor_.program(5, "kept", 4, overwrote));
    nor_.close();
    std::string error;
    // Reopening at twice the size keeps the old bytes and pads the new half with 0xFF.
    ASSERT_TRUE(nor_.open(path_, 256 * 1024, error)) << error;
    char got[4];
    ASSERT_TRUE(nor_.read(5, got, 4));
    EXPECT_EQ(std::string(got, 4), "kept");
    EXPECT_EQ(file().size(), 256u * 1024);
    EXPECT_EQ(file().substr(128 * 1024), std::string(128 * 1024, '\xFF'));
    // 1000 is not a multiple of the 4096-byte sector.
    EXPECT_FALSE(nor_.open(path_, 1000, error)) << "not whole sectors";
}

}  // namespace
