// The clock's text forms and calendar arithmetic, and the pin timeline.
#include "clock_calc.h"
#include "gpio_script.h"

#include <gtest/gtest.h>

using namespace kavron::sim;

namespace {

// Each good text must parse to its milliseconds since 1970-01-01T00:00:00Z. The offset cases all
// name the same instant as the plain 22:07:01 one: 23:07:01 at +01:00 is one hour ahead of UTC,
// and 17:07:01 at -05:00 is five hours behind. A date alone gives midnight UTC, and a time without
// seconds gives second 0.
TEST(ClockText, Iso8601Forms) {
    struct Case {
        const char *text;
        std::int64_t ms;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-03-01T00:00:00Z", 951868800000},
        {"2026-12-13 22:07:01", 1797199621000},
        {"2026-12-13T22:07:01.250Z", 1797199621250},
        {"2026-12-13T23:07:01+01:00", 1797199621000},
        {"2026-12-13T17:07:01-0500", 1797199621000},
        {"2024-02-29", 1709164800000},
        {"2026-12-13T22:07", 1797199620000},
    };
    for (const Case &c : cases) {
        // Starting at -1 makes a parser that returns true without writing its output fail the
        // equality check.
        std::int64_t ms = -1;
        std::string error;
        EXPECT_TRUE(parse_iso8601(c.text, ms, error)) << c.text << ": " << error;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    // A month of 13, a February 29 outside a leap year, hour 24, second 60, text after the Z and
    // an offset of 25 hours are each refused. The last three texts are in range as written but not
    // once the offset is subtracted: 00:30 at +00:31 is 23:59 on the day before 1970.
    for (const char *bad : {"", "2026", "2026-13-01", "2025-02-29", "2026-12-13T24:00:00", "2026-12-13T22:07:01Zjunk",
             "2026-12-13T22:07:60", "13.12.2026", "2026-12-13T22:07:01+25:00",
             // before 1970 or after 9999 once the offset is applied
             "1970-01-01T00:00:00+01:00", "9999-12-31T23:59:59-23:59", "1970-01-01 00:30+00:31"}) {
        std::int64_t ms = 0;
        std::string error;
        EXPECT_FALSE(parse_iso8601(bad, ms, error)) << bad;
        // A refusal must also say why.
        EXPECT_FALSE(error.empty());
    }
}

// The modem form is yy/MM/dd,hh:mm:ss with a zone counted in quarter hours, and ISO 8601 text is
// accepted by the same call.
TEST(ClockText, ModemClockForm) {
    std::int64_t ms = 0;
    std::string error;
    ASSERT_TRUE(parse_clock_text("26/12/13,22:07:01+00", ms, error)) << error;
    EXPECT_EQ(ms, 1797199621000);
    // +04 is 4 × 15 min = 1 h, so 23:07:01 local is 22:07:01 UTC, the same milliseconds as the
    // line above.
    ASSERT_TRUE(parse_clock_text("26/12/13,23:07:01+04", ms, error)) << error;
    EXPECT_EQ(ms, 1797199621000) << "+04 quarter hours is one hour ahead of UTC";
    ASSERT_TRUE(parse_clock_text("2026-12-13T22:07:01Z", ms, error));
    EXPECT_FALSE(parse_clock_text("26/13/13,22:07:01", ms, error));
    // A null text is refused.
    EXPECT_FALSE(parse_clock_text(nullptr, ms, error));
}

// The year counts from 1900 (126 is 2026), the month from 0 (11 is December) and the weekday from
// Sunday as 0; day 0 of the epoch was a Thursday, hence 4.
TEST(ClockText, CivilRoundTripAndWeekday) {
    const Civil c = civil_from_ms(1797199621000);  // Sunday 2026-12-13 22:07:01
    EXPECT_EQ(c.year, 126);
    EXPECT_EQ(c.mon, 11);
    EXPECT_EQ(c.mday, 13);
    EXPECT_EQ(c.hour, 22);
    EXPECT_EQ(c.min, 7);
    EXPECT_EQ(c.sec, 1);
    EXPECT_EQ(c.wday, 0);
    EXPECT_EQ(civil_from_ms(0).wday, 4);
    // The round trips cover the epoch, 951782400000 (one day before the 2000-03-01 case above, so
    // February 29 of a century leap year), the 2024 leap day, and 4102444799000, one second before
    // 2100 began.
    for (std::int64_t ms : {0LL, 951782400000LL, 1709164800000LL, 4102444799000LL}) {
        std::int64_t back = -1;
        ASSERT_TRUE(ms_from_civil(civil_from_ms(ms), back));
        EXPECT_EQ(back, ms);
    }
    std::int64_t out = 0;
    // A day past the month's end is refused rather than rolled into the next month; month 3 is
    // April, counted from 0.
    EXPECT_FALSE(ms_from_civil(Civil{0, 0, 0, 31, 3, 126, 0}, out)) << "April 31st";
}

TEST(PinScript, StepsInTimeOrder) {
    std::vector<PinStep> steps;
    std::string error;
    // Comment lines, blank lines, leading spaces and trailing # comments make no step; 34 is the
    // pin count, so pins 0 to 33 are valid and level 1 means the same as high.
    ASSERT_TRUE(
        parse_gpio_script("# button presses\n"
                          "at 1.5s pin 12 high\n"
                          "\n"
                          "  at 250ms pin 3 1   # early\n"
                          "at 1.5s pin 12 low\n"
                          "at 2min pin 33 0\n"
                          "at 0.0015h pin 0 high\n",
            34, steps, error))
        << error;
    // Six lines of text hold five steps, and they come out sorted by time.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].at_ms, 250u);
    EXPECT_EQ(steps[0].pin, 3u);
    EXPECT_EQ(steps[0].level, 1);
    EXPECT_EQ(steps[1].at_ms, 1500u);
    EXPECT_EQ(steps[1].level, 1);
    EXPECT_EQ(steps[2].at_ms, 1500u);
    EXPECT_EQ(steps[2].level, 0) << "same time: file order";
    // 0.0015 h is 5.4 s, so 5400 ms, ahead of 2min at 120000 ms even though it is the later line.
    EXPECT_EQ(steps[3].at_ms, 5400u);
    EXPECT_EQ(steps[4].at_ms, 120000u);
    EXPECT_EQ(steps[4].line, 6);
}

// Each error starts with "line N: " for the line at fault; rfind(prefix, 0) == 0 tests that the
// error begins with the expected text.
TEST(PinScript, ErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"at 1s pin 12 up", "line 1: bad level"},
        {"\nat 1 pin 12 high", "line 2: bad time"},
        {"at 1s pin 34 high", "line 1: bad pin"},
        {"at 1s pin -1 high", "line 1: bad pin"},
        {"at 1s pin x high", "line 1: bad pin"},
        {"at 1s pin 1", "line 1: expected"},
        {"when 1s pin 1 high", "line 1: expected"},
        {"at s pin 1 high", "line 1: bad time"},
    };
    for (const Case &c : cases) {
        std::vector<PinStep> steps;
        std::string error;
        EXPECT_FALSE(parse_gpio_script(c.text, 34, steps, error)) << c.text;
        // A time without a unit ("at 1") or without a number ("at s") is a bad time. Pin 34 is one
        // past the 34 pins, and -1 and x are not pins. A missing level or a first word other than
        // "at" gives "expected".
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
}

}  // namespace
