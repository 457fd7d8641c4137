// The NMEA log reader alone: epochs by the sentences' times, talkers read
// alike, other sentences replayed unread, and what is not a log refused.
#include "nmea.h"

#include <gtest/gtest.h>

#include <string>

namespace kavron::sim::nmea {
namespace {

// Parses the whole text into a fresh Log; a refusal fails the test with the parser's message but
// still returns the log as parse_log left it.
Log read(const std::string &text) {
    Log log;
    std::string error;
    EXPECT_TRUE(parse_log(text, log, error)) << error;
    return log;
}

TEST(NmeaLog, EpochsFollowTheTimesAcrossMidnight) {
    const Log log = read(
        "$GPTXT,01,01,02,ANTSTATUS=OK*3B\n"  // before any time: the first epoch
        "$GPGGA,235959.5,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*50\n"
        "$PUBX,00,235959.50,4807.038,N*65\n"  // proprietary: replayed, not read
        "\n# the next second, past midnight\n"
        "$GNRMC,000000.5,A,4807.040,N,01131.010,E,000.0,000.0,240394,,,A*71\n"
        "$GPGGA,000001,,,,,0,00,,,M,,M,,*67\n"
        "$GPZDA,000001.00,24,03,1994,00,00*67\n");
    // One epoch per distinct sentence time: 23:59:59.5, 00:00:00.5 and 00:00:01. Sentences before
    // the first time join the first epoch, and blank and '#' lines start no epoch.
    ASSERT_EQ(3u, log.epochs.size());
    // Six '$' lines are counted; the blank line and the comment line are not sentences.
    EXPECT_EQ(6, log.sentences);
    EXPECT_EQ(0u, log.epochs[0].offset_ms);
    // The clock wraps at midnight, yet offsets keep rising: 00:00:00.5 comes 1000 ms after
    // 23:59:59.5, and 00:00:01 comes 1500 ms after it.
    EXPECT_EQ(1000u, log.epochs[1].offset_ms);
    EXPECT_EQ(1500u, log.epochs[2].offset_ms);
    ASSERT_EQ(3u, log.epochs[0].sentences.size());
    EXPECT_EQ("TXT", log.epochs[0].sentences[0].type);
    EXPECT_EQ("PUBX", log.epochs[0].sentences[2].type);
    EXPECT_EQ(3, log.epochs[0].sentences[2].line);
    EXPECT_TRUE(log.epochs[0].fix.valid);
    EXPECT_EQ("545.4", log.epochs[0].fix.altitude);
    EXPECT_EQ("4807.040", log.epochs[1].fix.lat);
    EXPECT_EQ("240394", log.epochs[1].fix.date);
    EXPECT_FALSE(log.epochs[2].fix.valid);  // GGA quality 0
    // The last epoch holds no RMC, yet it must show the same date as the RMC epoch before it.
    EXPECT_EQ("240394", log.epochs[2].fix.date);
}

TEST(NmeaLog, SatellitesInViewByConstellation) {
    // All three GSV sentences carry no time, so they fall in one epoch, and each talker's count
    // goes to its own constellation: GP is GPS, BD is BeiDou, GA is Galileo. No GLONASS talker
    // appears, so that count stays 0.
    const Log log = read(
        "$GPGSV,1,1,02,01,40,083,46,02,17,308,41*7D\n"
        "$BDGSV,1,1,01,201,40,083,46*67\n"
        "$GAGSV,1,1,01,301,40,083,46*66\n");
    ASSERT_EQ(1u, log.epochs.size());
    const Fix &f = log.epochs[0].fix;
    EXPECT_EQ(2, f.in_view_gps);
    EXPECT_EQ(1, f.in_view_beidou);
    EXPECT_EQ(1, f.in_view_galileo);
    EXPECT_EQ(0, f.in_view_glonass);
}

TEST(NmeaLog, BadChecksumsAreCountedAndSkipped) {
    // The first sentence's checksum does not match its body, so it is counted in bad_checksums and
    // left out of sentences; the run as a whole still parses.
    const Log log = read("$GPGSV,1,1,02,01,40,083,46,02,17,308,41*7C\n$GPTXT,01,01,02,ANTSTATUS=OK*3b\n");
    EXPECT_EQ(1, log.bad_checksums);
    EXPECT_EQ(1, log.sentences);  // lower-case hexadecimal is a good checksum
}

TEST(NmeaLog, WhatIsNotASentenceIsRefusedWithItsLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"$GPTXT,01,01,02,ANTSTATUS=OK*3B\nhello\n", "line 2: not an NMEA sentence"},
        {"$GPTXT,01,01,02,ANTSTATUS=OK\n", "line 1: not an NMEA sentence"},
        {"$GPTXT,01,01,02,ANTSTATUS=OK*3G\n", "line 1: the checksum is not two hexadecimal digits"},
        {"!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\n", "line 1: not an NMEA sentence"},
        {"$GPTXT,01,01,$2,ANTSTATUS=OK*3B\n", "line 1: not an NMEA sentence (a character"},
    };
    for (const auto &c : cases) {
        Log log;
        std::string error;
        EXPECT_FALSE(parse_log(c.text, log, error)) << c.text;
        // The error must begin with the expected text (found at index 0); for the
        // unexpected-character case only the prefix is fixed.
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}

}  // namespace
}  // namespace kavron::sim::nmea
