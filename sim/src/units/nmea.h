// NMEA 0183 logs as a GNSS receiver replays them (neutral header: std types
// only).  The log is what gpsd's gpsfake reads: one sentence a line, '#'
// starts a comment line, blank lines are skipped.  A sentence is
// "$<address>,<fields>*<hh>": a bad checksum is skipped and counted, as a
// receiver drops a damaged sentence; anything else that is not a sentence
// is an error in the log.
//
// Sentences are grouped into epochs by the UTC time they carry (RMC, GGA,
// GLL, GNS, ZDA); a sentence without a time goes with the time before it.
// An epoch's offset is its time less the first time of the log (a time
// earlier than the one before it has passed midnight).  The talker ids GP,
// GN, GL, GA, BD and GB are read alike; other sentences are replayed as
// they are and do not change the fix.
#ifndef KAVRON_SIM_NMEA_H
#define KAVRON_SIM_NMEA_H

#include <cstdint>
#include <string>
#include <vector>

namespace kavron::sim::nmea {

// The sentence types the receiver's selection knows, by bit of the mask that
// kAPI_GnssNmeaSentenceSet takes; other types are sent whatever the mask.
struct SentenceBit {
    const char *type;
    unsigned bit;
};
extern const SentenceBit kSentenceBits[];
extern const std::size_t kSentenceBitCount;
// The bit of a type ("RMC"), or 0 for a type the selection does not know.
unsigned sentence_bit(const std::string &type);

struct Sentence {
    std::string text;  // as in the log, "$GPRMC,...*hh"
    std::string type;  // "RMC"
    int line = 0;
};

// What the receiver knows after an epoch's sentences, fields as the log
// wrote them (text: "4807.038", "N"), empty when the log did not say.
struct Fix {
    bool valid = false;  // RMC status A, or GGA quality above 0
    std::string utc;     // hhmmss.ss
    std::string date;    // ddmmyy
    std::string lat, ns, lon, ew;
    std::string altitude;         // metres above mean sea level (GGA)
    std::string speed_knots;      // RMC, else VTG
    std::string course;           // RMC, else VTG
    std::string quality;          // GGA fix quality
    std::string satellites_used;  // GGA
    int mode = 1;                 // GSA: 1 no fix, 2 2D, 3 3D
    std::string pdop, hdop, vdop;
    // satellites in view (GSV) by constellation
    int in_view_gps = 0, in_view_glonass = 0, in_view_galileo = 0, in_view_beidou = 0;
};

struct Epoch {
    std::uint64_t offset_ms = 0;
    std::vector<Sentence> sentences;
    Fix fix;
};

struct Log {
    std::vector<Epoch> epochs;
    int bad_checksums = 0;
    int sentences = 0;
};

// false: `error` = "line N: why".
bool parse_log(const std::string &text, Log &out, std::string &error);

// The checksum of the characters between '$' and '*'.
unsigned checksum(const std::string &body);

}  // namespace kavron::sim::nmea

#endif
