// The one reader of what the user hands the simulator: numbers, byte sizes,
// times, addresses and the lines of the files options name.
#include "user_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavron::sim;

namespace {

// parse_whole(text, min, max, out, why) accepts decimal digits with leading zeros ("0060000" is
// 60000). It refuses signs, spaces, hex, exponents, suffixes, values outside min..max and digit
// strings too long for 64 bits, and it always gives a reason.
TEST(UserInput, WholeNumbersAreDecimalDigitsOnly) {
    std::uint64_t v = 0;
    std::string why;
    ASSERT_TRUE(parse_whole("0060000", 1, 60000, v, why)) << why;
    EXPECT_EQ(60000u, v);
    for (const char *bad :
        {"", "+5", "-5", " 5", "5 ", "0x10", "1e3", "5K", "1.0", "60001", "0", "99999999999999999999999"}) {
        EXPECT_FALSE(parse_whole(bad, 1, 60000, v, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

TEST(UserInput, ByteSizesTakeKMOrGAndNoFraction) {
    struct Case {
        const char *text;
        std::uint64_t bytes;
    } good[] = {{"100", 100}, {"4K", 4096}, {"1m", 1048576}, {"2G", 2147483648ULL}, {"2097152K", 2147483648ULL}};
    for (const Case &c : good) {
        std::uint64_t v = 0;
        std::string why;
        EXPECT_TRUE(parse_byte_size(c.text, 1, 1ULL << 31, v, why)) << c.text << ": " << why;
        EXPECT_EQ(c.bytes, v) << c.text;
    }
    for (const char *bad :
        {"", "K", "1.5M", "+1K", "1KB", "1T", "3G", "2147483649", "0", "18014398509481984K", "1 K"}) {
        std::uint64_t v = 0;
        std::string why;
        EXPECT_FALSE(parse_byte_size(bad, 1, 1ULL << 31, v, why)) << bad;
    }
}

// parse_time(text, default_unit, ms, seconds, why) takes the units ms, s, min and h, and uses
// default_unit when the text has none. For example, 0.0015h is 0.0015 × 3600 = 5.4 s, or 5400 ms.
// Milliseconds are rounded half up, while the seconds keep the exact fraction.
TEST(UserInput, TimesTakeAFractionAndAUnitUpToTheLongest) {
    struct Case {
        const char *text, *default_unit;
        std::uint64_t ms;
        double seconds;
    } good[] = {
        {"1.5s", nullptr, 1500, 1.5},
        {"2000ms", nullptr, 2000, 2.0},
        {"0.0015h", nullptr, 5400, 5.4},
        {"1.5min", nullptr, 90000, 90.0},
        {"0.0004", "s", 0, 0.0004},       // rounded to 0 ms, the seconds kept
        {"0.0005s", nullptr, 1, 0.0005},  // half a millisecond rounds up
        {"2.5", "s", 2500, 2.5},
        {"1000000000s", nullptr, kMaxTimeMs, 1e9},
    };
    for (const Case &c : good) {
        // The ms and s start at values no case expects, so each check proves parse_time wrote
        // them.
        std::uint64_t ms = 7;
        double s = -1;
        std::string why;
        EXPECT_TRUE(parse_time(c.text, c.default_unit, ms, &s, why)) << c.text << ": " << why;
        EXPECT_EQ(c.ms, ms) << c.text;
        EXPECT_DOUBLE_EQ(c.seconds, s) << c.text;
    }
    struct Bad {
        const char *text, *default_unit, *why;
    } bad[] = {
        {"1.5", nullptr, "not a time"},  // a unit is required without a default
        {".5s", nullptr, "not a time"},
        {"1.s", nullptr, "not a time"},
        {"+1s", nullptr, "not a time"},
        {"1e3s", nullptr, "not a time"},
        {"0x1p3", "s", "not a time"},
        {"1K", "s", "not a time"},
        {"1 s", nullptr, "not a time"},
        {"1sec", nullptr, "not a time"},
        {"1000000000.001s", nullptr, "longer than the longest time"},
        {"277778h", nullptr, "longer than the longest time"},
        {"5124095576031h", nullptr, "longer than the longest time"},
        {"99999999999999999999999999ms", nullptr, "longer than the longest time"},
    };
    for (const Bad &c : bad) {
        std::uint64_t ms = 0;
        std::string why;
        EXPECT_FALSE(parse_time(c.text, c.default_unit, ms, nullptr, why)) << c.text;
        // Each reason must begin with the expected text.
        EXPECT_EQ(0u, why.find(c.why)) << c.text << ": " << why;
    }
}

// Each of the four parts is decimal 0–255 with at most three digits, leading zeros allowed.
// format_dotted_ipv4 writes the parts without those zeros.
TEST(UserInput, AddressesAreDottedDecimal) {
    std::uint8_t a[4] = {};
    ASSERT_TRUE(parse_dotted_ipv4("010.064.000.002", a));
    EXPECT_EQ("10.64.0.2", format_dotted_ipv4(a));
    ASSERT_TRUE(parse_dotted_ipv4("255.255.255.255", a));
    EXPECT_EQ("255.255.255.255", format_dotted_ipv4(a));
    for (const char *bad :
        {"", "1.2.3", "1.2.3.4.5", "1.2.3.256", "0001.2.3.4", "0x1.2.3.4", "1..2.3", "1.2.3.4 ", "-1.2.3.4"})
        EXPECT_FALSE(parse_dotted_ipv4(bad, a)) << bad;
}

TEST(UserInput, MessagesShowControlBytesEscaped) {
    // Control bytes and 0x7f come out as \x with two lowercase hex digits, inside double quotes,
    // while printable bytes such as '[' and the space stay as they are.
    EXPECT_EQ("\"a\\x00b\\x1b[\\x7f\\x0a\"", quoted(std::string("a\0b\x1b[\x7f\n", 7)));
    EXPECT_EQ("\"Desk Telecom\"", quoted("Desk Telecom"));
}

TEST(UserInput, LinesLoseCommentsBlankLinesAndSpaceAndCarryTheirNumbers) {
    std::vector<std::pair<int, std::string>> seen;
    std::string error;
    // Comments after '#', surrounding spaces, tabs and CR are dropped, and lines left empty are
    // skipped. The rest reach the callback with their 1-based line numbers, including a last line
    // without a newline.
    ASSERT_TRUE(read_lines(
        "# head\r\n\n  operator = Desk Telecom # our lab\r\n\t# indented\n \r\nlast#no newline",
        [&](int n, const std::string &line, std::string &) {
        seen.emplace_back(n, line);
        return true;
        },
        error))
        << error;
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{3, "operator = Desk Telecom"}, {6, "last"}}), seen);

    // A callback returning false stops the reading, and its reason is prefixed with "line N: ".
    auto refuse_second = [](int n, const std::string &, std::string &why) {
        why = "no";
        return n != 2;
    };
    EXPECT_FALSE(read_lines("a\nb\n", refuse_second, error));
    EXPECT_EQ("line 2: no", error);
    // A NUL byte is refused even inside a comment line.
    EXPECT_FALSE(read_lines(
        std::string("a\n# x\0y\n", 8), [](int, const std::string &, std::string &) { return true; }, error));
    EXPECT_EQ("line 2: a NUL byte (not a text file)", error);
}

}  // namespace
