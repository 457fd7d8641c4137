// Short messages as the network carries them (3GPP TS 23.040 TPDUs, TS 23.038
// alphabets), without the kernel: plain C++, no kit header, no host header.
//
// Text is UTF-8 on this side.  A text goes out in the GSM 7-bit default
// alphabet (with its extension table: ^ { } \ [ ~ ] | and the euro sign take
// two septets) when every character has a code there, otherwise in UCS-2
// (UTF-16 big-endian, characters beyond the BMP as surrogate pairs).
#ifndef KAVRON_SIM_SMS_PDU_H
#define KAVRON_SIM_SMS_PDU_H

#include <cstdint>
#include <string>
#include <vector>

namespace kavron::sim::sms {

using Bytes = std::vector<std::uint8_t>;

enum Coding { kGsm7 = 0, kData8 = 1, kUcs2 = 2 };

// One message, either way.  `udh` is the user-data header without its
// length octet (empty when none); the concatenation element (IEI 0 or 8) is
// also read into concat_*.
struct Message {
    bool deliver = false;    // SMS-DELIVER (to the device) or SMS-SUBMIT (from it)
    std::string smsc;        // "+4917..." or "" (the default)
    std::string address;     // originator (deliver) or destination (submit)
    std::uint8_t first = 0;  // first octet as found or to write
    std::uint8_t mr = 0;     // TP-MR (submit)
    std::uint8_t pid = 0;
    std::uint8_t dcs = 0;
    std::uint8_t scts[7] = {};   // TP-SCTS (deliver), semi-octets as sent
    bool status_report = false;  // TP-SRR (submit) / TP-SRI (deliver)
    Coding coding = kGsm7;
    Bytes udh;
    std::string text;  // UTF-8 (GSM 7-bit, UCS-2), or the octets (8-bit)
    int concat_ref = -1, concat_part = 0, concat_parts = 0;
};

// UTF-8 -> septets of the default alphabet (escape 0x1B before an extension
// character).  false: a character with no code there, or bad UTF-8.
bool to_gsm7(const std::string &utf8, Bytes &septets);
// septets -> UTF-8.  false: an escape with nothing known after it is read as
// the standard says (a space for a lone 0x1B at the end, the base character
// otherwise), so this only fails for values above 0x7F.
bool from_gsm7(const Bytes &septets, std::string &utf8);
// UTF-8 <-> UCS-2 octets (big-endian).
bool to_ucs2(const std::string &utf8, Bytes &octets);
bool from_ucs2(const Bytes &octets, std::string &utf8);
// Packs septets after `fill` zero bits (0..6) and back.
Bytes pack7(const Bytes &septets, int fill = 0);
Bytes unpack7(const Bytes &octets, std::size_t count, int fill = 0);

std::string to_hex(const Bytes &b);
bool from_hex(const std::string &hex, Bytes &out);

// Whole TPDUs, with the service-centre address field in front as AT+CMGS /
// +CMGR carry them in PDU mode ("00": the default centre).
Bytes encode(const Message &m);
// false with `why` for anything malformed: lengths that overrun, an unknown
// message type, a reserved coding, bad semi-octets.
bool decode(const Bytes &pdu, bool deliver, Message &out, std::string &why);

// A text cut into the messages it takes: one when it fits (160 septets or 70
// UCS-2 characters), otherwise parts of 153 septets / 67 characters, each
// with the 8-bit concatenation header (IEI 0) of reference `ref`.  A part
// never ends between an escape and its character, nor inside a surrogate pair.
std::vector<Message> split_text(const std::string &utf8, const Message &base, std::uint8_t ref);

// TPDU length in octets (without the service-centre field), as +CMGS counts it.
std::size_t tpdu_length(const Bytes &pdu);

}  // namespace kavron::sim::sms

#endif
