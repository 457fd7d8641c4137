// The script of a serial port and the record of what the application wrote.
#include "serial_script.h"
#include "timeline.h"

#include <gtest/gtest.h>

using namespace kavron::sim;

namespace {

TEST(SerialScript, ArrivalsInTimeOrderWithTheirBytes) {
    std::vector<SerialArrival> arrivals;
    std::string error;
    ASSERT_TRUE(
        parse_serial_script("# a modem's console\n"
                            "at 2s \"AT+CSQ\\r\\n\"\n"
                            "\n"
                            "  at 250ms \"a b\\tc\"   # early\n"
                            "at 2s \"\\x00\\xFF\\\\\\\"\"\n"
                            "at 2500ms \"\\x01\\x02\"\n"
                            "at 1min \"\\u00e9\\u20ac\"\n",
            arrivals, error))
        << error;
    // Seven lines of text give five arrivals, because a comment line or a blank line yields none.
    ASSERT_EQ(arrivals.size(), 5u);
    EXPECT_EQ(arrivals[0].at_ms, 250u);
    EXPECT_EQ(arrivals[0].bytes, "a b\tc");
    EXPECT_EQ(arrivals[0].line, 4);
    EXPECT_EQ(arrivals[1].at_ms, 2000u);
    EXPECT_EQ(arrivals[1].bytes, "AT+CSQ\r\n");
    EXPECT_EQ(arrivals[2].at_ms, 2000u) << "same time: file order";
    EXPECT_EQ(arrivals[2].bytes, std::string("\0\xff\\\"", 4));
    EXPECT_EQ(arrivals[3].at_ms, 2500u);
    EXPECT_EQ(arrivals[3].bytes, "\x01\x02");
    // 1min is 60 × 1000 = 60000 ms.
    EXPECT_EQ(arrivals[4].at_ms, 60000u);
    EXPECT_EQ(arrivals[4].bytes, "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(arrivals[4].line, 7);
}

// A '#' ends the text even inside quotes, so "AT#1" reads as a text without its closing quote, and
// the message suggests \x23 instead.
TEST(SerialScript, ErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"at 1s AT", "line 1: the bytes are a text in double quotes"},
        {"\nat 1 \"AT\"", "line 2: bad time \"1\""},
        {"at 1s \"AT", "line 1: text without its closing \""},
        {"at 1s \"AT#1\"", "line 1: text without its closing \" (a '#' in a text is written \\x23)"},
        {"at 1s \"\\q\"", "line 1: unknown escape \\q"},
        {"at 1s \"\\x4\"", "line 1: \\x needs two hex digits"},
        {"at 1s \"\\ud800\"", "line 1: \\u needs four hex digits"},
        {"at 1s \"\"", "line 1: an empty text"},
        {"at 1s \"A\" \"B\"", "line 1: expected at TIME \"TEXT\""},
        {"at 1s", "line 1: expected at TIME \"TEXT\""},
        {"at \"1s\" \"A\"", "line 1: expected at TIME \"TEXT\""},
        {"when 1s \"A\"", "line 1: expected at TIME \"TEXT\""},
        {"at 1s \"A\"\nat 2s \"B\" now", "line 2: expected at TIME \"TEXT\""},
    };
    for (const Case &c : cases) {
        std::vector<SerialArrival> arrivals;
        std::string error;
        EXPECT_FALSE(parse_serial_script(c.text, arrivals, error)) << c.text;
        // rfind(prefix, 0) == 0 holds only when the error begins with the expected text, so a
        // message may carry more after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
}

// What the record writes, the script reads back: every byte, and the time.
TEST(SerialScript, RecordReadsBackAsTheSameBytesAtTheSameTime) {
    std::string all;
    // The string holds all 256 byte values once each, in order.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string line = serial_record_line(3600005, all.data(), all.size());
    EXPECT_EQ(line.rfind("at 3600005ms \"\\x00\\x01", 0), 0u) << line;
    EXPECT_EQ(line.find('#'), std::string::npos) << "a '#' would start a comment";
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    std::vector<SerialArrival> arrivals;
    std::string error;
    // Two record lines are joined with the later time first. Parsing sorts them, so the 7ms line
    // comes back first, with its quotes and CR LF intact.
    ASSERT_TRUE(parse_serial_script(line + serial_record_line(7, "say \"hi\"\r\n", 10), arrivals, error)) << error;
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].at_ms, 7u);
    EXPECT_EQ(arrivals[0].bytes, "say \"hi\"\r\n");
    EXPECT_EQ(arrivals[1].at_ms, 3600005u);
    EXPECT_EQ(arrivals[1].bytes, all);
    // Printable bytes are written as they are, while \r and \n get their short escapes.
    EXPECT_EQ(serial_record_line(0, "AT\r\n", 4), "at 0ms \"AT\\r\\n\"\n");
}

}  // namespace
