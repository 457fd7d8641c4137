// Short-message TPDUs and alphabets (see sms_pdu.h).
#include "sms_pdu.h"

namespace kavron::sim::sms {
namespace {

// The default alphabet (TS 23.038 6.2.1): code -> Unicode.  0x1B is the escape.
const std::uint16_t kAlphabet[128] = {0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00C7,
    0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5, 0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025,
    0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x00A1, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1,
    0x00DC, 0x00A7, 0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079,
    0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0};

// The extension table (TS 23.038 6.2.1.1): code after the escape -> Unicode.
struct Ext {
    std::uint8_t code;
    std::uint16_t ch;
};
const Ext kGsm7Ext[] = {{0x0A, 0x000C}, {0x14, 0x005E}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C}, {0x3C, 0x005B},
    {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC}};
constexpr std::uint8_t kEscape = 0x1B;

bool utf8_decode(const std::string &s, std::vector<std::uint32_t> &out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int more;
        if (c < 0x80) {
            cp = c;
            more = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            more = 3;
        } else
            return false;
        if (i + static_cast<std::size_t>(more) >= s.size() + (more == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += 1 + more;
    }
    return true;
}

void utf8_put(std::uint32_t cp, std::string &out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Address field (TS 23.040 9.1.2.5): length in semi-octets, type, digits.
void put_address(const std::string &a, Bytes &out) {
    // Writes the length octet as the count of digits left after an optional leading '+' is
    // stripped, then the type (0x91 with '+', 0x81 otherwise), then two digits per octet with the
    // first digit in the low nibble. For example, "+123" becomes 03 91 21 F3: an odd count puts F
    // in the last high nibble.
    std::string digits = a;
    std::uint8_t type = 0x81;
    if (!digits.empty() && digits[0] == '+') {
        digits.erase(0, 1);
        type = 0x91;
    }
    out.push_back(static_cast<std::uint8_t>(digits.size()));
    out.push_back(type);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Maps '*' to A and '#' to B. Any other character is taken as c - '0' with no check.
        auto nib = [](char c) -> std::uint8_t {
            return c == '*' ? 0xA : c == '#' ? 0xB : static_cast<std::uint8_t>(c - '0');
        };
        const std::uint8_t lo = nib(digits[i]);
        const std::uint8_t hi = i + 1 < digits.size() ? nib(digits[i + 1]) : 0xF;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
}

// Reads count digits from packed nibbles, low nibble first, and appends them to out. Nibbles A to
// E give '*', '#', 'a', 'b' and 'c'. An F filler is accepted only as the very last digit and is
// not appended; anywhere earlier it fails the call. For example, 21 F3 with count 4 gives "123".
bool semi_octets(const std::uint8_t *p, std::size_t count, std::string &out) {
    static const char kDigits[] = "0123456789*#abc";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t n = i % 2 == 0 ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
        if (n == 0xF) return i + 1 == count;
        out += kDigits[n];
    }
    return true;
}

// The service-centre field: length in octets (type included), or 0.
bool get_smsc(const Bytes &b, std::size_t &at, std::string &out, std::string &why) {
    // Reads from at and advances at past the field. Here the length n counts the type octet too,
    // so n - 1 octets carry (n - 1) * 2 semi-octets, of which the last may be the F filler. Only
    // type 0x91 puts a '+' in front.
    if (at >= b.size()) return why = "empty PDU", false;
    const std::size_t n = b[at++];
    // A zero length means the default centre: out stays as it was, and at now points at the TPDU's
    // first octet.
    if (n == 0) return true;
    if (at + n > b.size() || n < 1) return why = "service-centre address runs past the end", false;
    const std::uint8_t type = b[at];
    if (type == 0x91) out = "+";
    if (!semi_octets(&b[at + 1], (n - 1) * 2, out)) return why = "bad digits in the service-centre address", false;
    at += n;
    return true;
}

bool get_address(const Bytes &b, std::size_t &at, std::string &out, std::string &why) {
    if (at + 2 > b.size()) return why = "address runs past the end", false;
    // Unlike the service-centre field, this length counts digits. The octet count is therefore
    // (digits + 1) / 2: for example, 11 digits take 6 octets. More than 20 digits is refused.
    const std::size_t digits = b[at];
    const std::uint8_t type = b[at + 1];
    const std::size_t octets = (digits + 1) / 2;
    if (digits > 20 || at + 2 + octets > b.size()) return why = "address runs past the end", false;
    // For an alphanumeric address the length counts semi-octets of packed septets, so digits * 4 /
    // 7 gives the septet count. For example, 14 semi-octets are 56 bits, which is 8 septets.
    if ((type & 0x70) == 0x50) {  // alphanumeric: packed septets
        Bytes packed(b.begin() + static_cast<long>(at + 2), b.begin() + static_cast<long>(at + 2 + octets));
        from_gsm7(unpack7(packed, digits * 4 / 7), out);
    } else {
        if (type == 0x91) out = "+";
        if (!semi_octets(&b[at + 2], digits, out)) return why = "bad digits in the address", false;
    }
    at += 2 + octets;
    return true;
}

// Maps a TP-DCS octet to a Coding. In groups 0 to 7, bit 5 set (compressed) fails, and bits 3-2
// pick 0 GSM 7, 1 8-bit or 2 UCS-2, while 3 fails. For example, 0x08 gives (0x08 >> 2) & 3 = 2,
// which is kUcs2. Groups 8 to B fail, C and D are 7-bit, E is UCS-2, and F picks 8-bit by bit 2.
bool coding_of(std::uint8_t dcs, Coding &c) {
    const std::uint8_t group = dcs >> 4;
    if (group <= 0x7) {                // general data coding (and marked for deletion)
        if (dcs & 0x20) return false;  // compressed
        const std::uint8_t a = (dcs >> 2) & 3;
        if (a == 3) return false;
        c = a == 0 ? kGsm7 : a == 1 ? kData8 : kUcs2;
        return true;
    }
    if (group == 0xC || group == 0xD) {
        c = kGsm7;
        return true;
    }
    if (group == 0xE) {
        c = kUcs2;
        return true;
    }
    if (group == 0xF) {
        c = (dcs & 4) ? kData8 : kGsm7;
        return true;
    }
    return false;
}

}  // namespace

// Tries the base table first, skipping the escape slot, so a character found there takes one
// septet. Only when it is absent is the extension table tried, which gives 0x1B then the code: for
// example, "€" becomes 1B 65. On failure, septets keeps whatever was converted before the failing
// character.
bool to_gsm7(const std::string &utf8, Bytes &septets) {
    septets.clear();
    std::vector<std::uint32_t> cps;
    if (!utf8_decode(utf8, cps)) return false;
    for (std::uint32_t cp : cps) {
        bool found = false;
        for (int i = 0; i < 128 && !found; ++i) {
            if (i != kEscape && kAlphabet[i] == cp) {
                septets.push_back(static_cast<std::uint8_t>(i));
                found = true;
            }
        }
        for (const Ext &e : kGsm7Ext) {
            if (!found && e.ch == cp) {
                septets.push_back(kEscape);
                septets.push_back(e.code);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Appends to utf8 without clearing it, so callers pass the string they want extended.
bool from_gsm7(const Bytes &septets, std::string &utf8) {
    for (std::size_t i = 0; i < septets.size(); ++i) {
        const std::uint8_t c = septets[i];
        if (c > 0x7F) return false;
        if (c != kEscape) {
            utf8_put(kAlphabet[c], utf8);
            continue;
        }
        if (i + 1 == septets.size()) {
            utf8_put(0x20, utf8);
            break;
        }
        const std::uint8_t e = septets[++i];
        if (e > 0x7F) return false;
        // An escape followed by a code not in the extension table yields that code's base
        // character. For example, 1B 41 gives 'A', while 1B 65 matches an extension entry and
        // gives U+20AC.
        std::uint32_t cp = kAlphabet[e];
        for (const Ext &x : kGsm7Ext) {
            if (x.code == e) cp = x.ch;
        }
        utf8_put(cp, utf8);
    }
    return true;
}

bool to_ucs2(const std::string &utf8, Bytes &octets) {
    octets.clear();
    std::vector<std::uint32_t> cps;
    if (!utf8_decode(utf8, cps)) return false;
    auto put = [&](std::uint32_t u) {
        octets.push_back(static_cast<std::uint8_t>(u >> 8));
        octets.push_back(static_cast<std::uint8_t>(u));
    };
    for (std::uint32_t cp : cps) {
        // Characters above U+FFFF become a surrogate pair. For example, U+1F600 - 0x10000 =
        // 0xF600, which gives high 0xD800 | 0x3D = D83D and low 0xDC00 | 0x200 = DE00.
        if (cp < 0x10000) {
            put(cp);
        } else {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        }
    }
    return true;
}

bool from_ucs2(const Bytes &o, std::string &utf8) {
    // Only an odd octet count fails the call. Unpaired surrogates do not fail it; they become
    // U+FFFD instead.
    if (o.size() % 2) return false;
    for (std::size_t i = 0; i < o.size(); i += 2) {
        std::uint32_t u = static_cast<std::uint32_t>(o[i] << 8 | o[i + 1]);
        // A high surrogate joins the following unit only when that unit is a low surrogate.
        // Otherwise the high one alone becomes U+FFFD, and the next unit is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < o.size()) {
            const std::uint32_t l = static_cast<std::uint32_t>(o[i + 2] << 8 | o[i + 3]);
            if (l >= 0xDC00 && l <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
                i += 2;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        utf8_put(u, utf8);
    }
    return true;
}

// Shifts each septet into an accumulator starting at bit fill, least significant bit first, and
// emits every full octet. A final partial octet is emitted with zero high bits. For example, 0x68
// and 0x69 with fill 0 give 0x68 | 0x69 << 7 = 0x34E8, so the output is E8 then 34.
Bytes pack7(const Bytes &septets, int fill) {
    Bytes out;
    unsigned acc = 0;
    int bits = fill;
    for (std::uint8_t s : septets) {
        acc |= static_cast<unsigned>(s & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

// Septet k starts at bit fill + 7k. When shift is 2 to 7 the septet straddles two octets, so the
// low bits of the next octet supply its top. For example, E8 34 at k = 1 gives 0xE8 >> 7 | 0x34 <<
// 1 = 0x69. The loop stops early when the octets run out, so fewer than count septets may come
// back.
Bytes unpack7(const Bytes &octets, std::size_t count, int fill) {
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t bit = static_cast<std::size_t>(fill) + k * 7;
        const std::size_t i = bit / 8;
        const unsigned shift = bit % 8;
        if (i >= octets.size()) break;
        unsigned v = octets[i] >> shift;
        if (shift > 1 && i + 1 < octets.size()) v |= static_cast<unsigned>(octets[i + 1]) << (8 - shift);
        out.push_back(static_cast<std::uint8_t>(v & 0x7F));
    }
    return out;
}

// Writes two uppercase hex digits per byte, high nibble first.
std::string to_hex(const Bytes &b) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t c : b) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s;
}

// Accepts hex digits in either case. An odd length or any other character fails the call, leaving
// out with the bytes decoded so far.
bool from_hex(const std::string &hex, Bytes &out) {
    out.clear();
    if (hex.size() % 2) return false;
    auto v = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int h = v(hex[i]), l = v(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<std::uint8_t>(h << 4 | l));
    }
    return true;
}

// Writes the fields in wire order: service-centre field, first octet, TP-MR (submit only),
// address, PID, DCS, then the time stamp (deliver) or a relative validity period (submit), and
// last UDL and the user data.
Bytes encode(const Message &m) {
    Bytes out;
    if (m.smsc.empty()) {
        out.push_back(0);
    } else {
        // put_address leads with a digit count, which this field replaces with an octet count. For
        // example, "+4917" gives 04 91 94 71 and is written as 03 91 94 71.
        Bytes a;
        put_address(m.smsc, a);
        out.push_back(static_cast<std::uint8_t>(a.size() - 1));  // octets after the length, type included
        out.insert(out.end(), a.begin() + 1, a.end());
    }
    // The two low bits are the message type: 0 for DELIVER, 1 for SUBMIT. decode checks these same
    // bits.
    std::uint8_t first = m.deliver ? 0x00 : 0x01;
    if (!m.deliver) first |= m.first & 0x18;  // the validity-period format as given
    if (m.status_report) first |= 0x20;
    if (!m.udh.empty()) first |= 0x40;
    if (m.deliver) first |= 0x04;  // TP-MMS: no more messages waiting
    out.push_back(first);
    if (!m.deliver) out.push_back(m.mr);
    put_address(m.address, out);
    out.push_back(m.pid);
    std::uint8_t dcs = m.dcs;
    // A zero dcs is derived from coding. Any other value is written as given, even if it disagrees
    // with coding.
    if (dcs == 0) dcs = m.coding == kUcs2 ? 0x08 : m.coding == kData8 ? 0x04 : 0x00;
    out.push_back(dcs);
    if (m.deliver)
        out.insert(out.end(), m.scts, m.scts + 7);
    else if ((first & 0x18) == 0x10)
        out.push_back(0xA7);  // relative: 24 hours
    Bytes ud;
    std::size_t udl = 0;
    Bytes header;
    if (!m.udh.empty()) {
        header.push_back(static_cast<std::uint8_t>(m.udh.size()));
        header.insert(header.end(), m.udh.begin(), m.udh.end());
    }
    if (m.coding == kGsm7) {
        Bytes septets;
        to_gsm7(m.text, septets);
        // The header is whole octets, but for 7-bit text UDL counts septets, so fill bits pad the
        // header to a septet boundary. For example, a 6-octet header is 48 bits: fill = (7 - 48 %
        // 7) % 7 = 1, which gives (48 + 1) / 7 = 7 septets. 153 text septets then make UDL 160.
        const std::size_t header_bits = header.size() * 8;
        const int fill = static_cast<int>((7 - header_bits % 7) % 7);
        udl = (header_bits + static_cast<std::size_t>(fill)) / 7 + septets.size();
        ud = header;
        const Bytes packed = pack7(septets, fill);
        ud.insert(ud.end(), packed.begin(), packed.end());
    } else {
        Bytes body;
        if (m.coding == kUcs2)
            to_ucs2(m.text, body);
        else
            body.assign(m.text.begin(), m.text.end());
        ud = header;
        ud.insert(ud.end(), body.begin(), body.end());
        // For 8-bit and UCS-2 data, UDL counts octets with the header included.
        udl = ud.size();
    }
    out.push_back(static_cast<std::uint8_t>(udl));
    out.insert(out.end(), ud.begin(), ud.end());
    return out;
}

bool decode(const Bytes &b, bool deliver, Message &m, std::string &why) {
    // Resets m, then moves at forward one field at a time. Each failure returns false with why set
    // and leaves m partly filled.
    m = Message{};
    m.deliver = deliver;
    std::size_t at = 0;
    if (!get_smsc(b, at, m.smsc, why)) return false;
    if (at >= b.size()) return why = "no message after the service-centre address", false;
    const std::uint8_t first = b[at++];
    m.first = first;
    const std::uint8_t mti = first & 3;
    // The message-type bits must match the direction the caller expects.
    if (mti != (deliver ? 0 : 1)) return why = deliver ? "not an SMS-DELIVER" : "not an SMS-SUBMIT", false;
    m.status_report = (first & 0x20) != 0;
    if (!deliver) {
        if (at >= b.size()) return why = "ends before the message reference", false;
        m.mr = b[at++];
    }
    if (!get_address(b, at, m.address, why)) return false;
    if (at + 2 > b.size()) return why = "ends before the coding", false;
    m.pid = b[at++];
    m.dcs = b[at++];
    if (!coding_of(m.dcs, m.coding)) return why = "unsupported data coding scheme", false;
    if (deliver) {
        if (at + 7 > b.size()) return why = "ends inside the time stamp", false;
        std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 7), m.scts);
        at += 7;
    } else {
        // A submit's validity period is skipped rather than stored: VPF 0 has none, VPF 2 one
        // octet, and VPF 1 or 3 seven octets. The bounds are checked again at the UDL read.
        const std::uint8_t vpf = (first >> 3) & 3;
        at += vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
    }
    if (at >= b.size()) return why = "ends before the user-data length", false;
    const std::size_t udl = b[at++];
    const Bytes ud(b.begin() + static_cast<long>(at), b.end());
    // A 7-bit UDL counts septets, so the octet count rounds up: for example, (160 * 7 + 7) / 8 =
    // 140. The user data must end exactly at the end of the PDU.
    const std::size_t ud_octets = m.coding == kGsm7 ? (udl * 7 + 7) / 8 : udl;
    if (ud_octets != ud.size()) return why = "the user-data length does not match the user data", false;
    if (m.coding == kGsm7 ? udl > 160 : udl > 140) return why = "user data longer than a message holds", false;
    std::size_t header_octets = 0;
    if (first & 0x40) {
        if (ud.empty() || 1u + ud[0] > ud.size()) return why = "the user-data header runs past the user data", false;
        header_octets = 1u + ud[0];
        m.udh.assign(ud.begin() + 1, ud.begin() + static_cast<long>(header_octets));
        // Walks the header elements as IEI, length, data, and fails on an element that overruns
        // the header. Only IEI 0 with 3 octets (8-bit reference) and IEI 8 with 4 octets (16-bit
        // reference) fill concat_*, and a later one overwrites an earlier one.
        for (std::size_t i = 0; i + 2 <= m.udh.size();) {
            const std::uint8_t iei = m.udh[i], len = m.udh[i + 1];
            if (i + 2 + len > m.udh.size()) return why = "a header element runs past the header", false;
            if (iei == 0 && len == 3) {
                m.concat_ref = m.udh[i + 2];
                m.concat_parts = m.udh[i + 3];
                m.concat_part = m.udh[i + 4];
            } else if (iei == 8 && len == 4) {
                m.concat_ref = m.udh[i + 2] << 8 | m.udh[i + 3];
                m.concat_parts = m.udh[i + 4];
                m.concat_part = m.udh[i + 5];
            }
            i += 2u + len;
        }
    }
    if (m.coding == kGsm7) {
        // Header septets round up, matching encode. For example, 6 octets give (48 + 6) / 7 = 7
        // septets and fill = 49 - 48 = 1 bit.
        const std::size_t header_septets = (header_octets * 8 + 6) / 7;
        if (header_septets > udl) return why = "the user-data header is longer than the user data", false;
        const int fill = static_cast<int>(header_septets * 7 - header_octets * 8);
        const Bytes rest(ud.begin() + static_cast<long>(header_octets), ud.end());
        if (!from_gsm7(unpack7(rest, udl - header_septets, fill), m.text)) return why = "bad septets", false;
    } else {
        const Bytes rest(ud.begin() + static_cast<long>(header_octets), ud.end());
        if (m.coding == kUcs2) {
            if (!from_ucs2(rest, m.text)) return why = "odd number of octets in UCS-2 text", false;
        } else {
            m.text.assign(rest.begin(), rest.end());
        }
    }
    return true;
}

std::vector<Message> split_text(const std::string &utf8, const Message &base, std::uint8_t ref) {
    std::vector<Message> out;
    Bytes septets;
    std::vector<std::uint32_t> cps;
    utf8_decode(utf8, cps);
    // The alphabet is chosen once for the whole text: one character without a GSM code makes every
    // part UCS-2.
    const bool gsm = to_gsm7(utf8, septets);
    // cost of each character in septets or UCS-2 units
    std::vector<std::size_t> cost;
    for (std::uint32_t cp : cps) {
        if (gsm) {
            Bytes one;
            std::string s;
            utf8_put(cp, s);
            // Converting each character alone gives its cost, so an extension character counts 2
            // septets.
            to_gsm7(s, one);
            cost.push_back(one.size());
        } else {
            cost.push_back(cp >= 0x10000 ? 2 : 1);
        }
    }
    std::size_t total = 0;
    for (std::size_t c : cost) total += c;
    // 153 and 67 leave room for the 6-octet concatenation header, which takes 7 septets or 3 UCS-2
    // units: 160 - 7 and 70 - 3.
    const std::size_t single = gsm ? 160 : 70, part = gsm ? 153 : 67;
    std::vector<std::string> texts;
    if (total <= single) {
        texts.push_back(utf8);
    } else {
        std::string cur;
        std::size_t used = 0;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            // Fills each part greedily and starts a new one when the next character would exceed
            // part. For example, 200 plain GSM characters split as 153 + 47.
            if (used + cost[i] > part) {
                texts.push_back(cur);
                cur.clear();
                used = 0;
            }
            utf8_put(cps[i], cur);
            used += cost[i];
        }
        texts.push_back(cur);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Message m = base;
        m.coding = gsm ? kGsm7 : kUcs2;
        m.dcs = gsm ? 0x00 : 0x08;
        m.text = texts[i];
        if (texts.size() > 1) {
            // The header is stored without its length octet, which encode adds. Parts are numbered
            // from 1.
            m.udh = {0x00, 0x03, ref, static_cast<std::uint8_t>(texts.size()), static_cast<std::uint8_t>(i + 1)};
            m.concat_ref = ref;
            m.concat_parts = static_cast<int>(texts.size());
            m.concat_part = static_cast<int>(i + 1);
        }
        out.push_back(m);
    }
    return out;
}

// Subtracts the length octet and the pdu[0] service-centre octets it announces. For example, a
// 28-octet PDU starting 07 gives 28 - 1 - 7 = 20.
std::size_t tpdu_length(const Bytes &pdu) { return pdu.empty() ? 0 : pdu.size() - 1 - pdu[0]; }

}  // namespace kavron::sim::sms
