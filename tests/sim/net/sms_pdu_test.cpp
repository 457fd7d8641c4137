// Short-message PDUs against examples published independently of this code:
// the SMS-DELIVER and SMS-SUBMIT examples of the widely used "SMS and the PDU
// format" guide (dreamfabric), the "How are you?" packing of the GSM 03.38
// tutorials, and headers written out by hand from TS 23.040 9.2.3.24.1.
#include "sms_pdu.h"

#include <gtest/gtest.h>

namespace sms = kavron::sim::sms;

namespace {

sms::Bytes hex(const char *h) {
    sms::Bytes b;
    EXPECT_TRUE(sms::from_hex(h, b)) << h;
    return b;
}

TEST(SmsPdu, SeptetPackingOfPublishedTexts) {
    struct Case {
        const char *text;
        const char *packed;
    } cases[] = {
        {"hellohello", "E8329BFD4697D9EC37"},
        {"How are you?", "C8F71D14969741F977FD07"},
    };
    for (const Case &c : cases) {
        sms::Bytes septets;
        ASSERT_TRUE(sms::to_gsm7(c.text, septets));
        EXPECT_EQ(c.packed, sms::to_hex(sms::pack7(septets))) << c.text;
        std::string back;
        ASSERT_TRUE(sms::from_gsm7(sms::unpack7(hex(c.packed), septets.size()), back));
        EXPECT_EQ(c.text, back);
    }
}

TEST(SmsPdu, DecodesThePublishedDeliver) {
    sms::Message m;
    std::string why;
    ASSERT_TRUE(
        sms::decode(hex("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37"), true, m, why))
        << why;
    EXPECT_EQ("+27381000015", m.smsc);
    EXPECT_EQ("27838890001", m.address);
    EXPECT_EQ("hellohello", m.text);
    EXPECT_EQ(sms::kGsm7, m.coding);
    EXPECT_EQ(0x99, m.scts[0]);  // 1999, as semi-octets
}

TEST(SmsPdu, EncodesAndDecodesThePublishedSubmit) {
    const char *published = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    sms::Message m;
    std::string why;
    ASSERT_TRUE(sms::decode(hex(published), false, m, why)) << why;
    EXPECT_EQ("+46708251358", m.address);
    EXPECT_EQ("hellohello", m.text);
    EXPECT_EQ(0, m.mr);
    EXPECT_FALSE(m.status_report);
    EXPECT_EQ(0x10, m.first & 0x18);  // relative validity period
    // Our encoder writes the same message with its own validity period (24 h,
    // 0xA7 in place of the example's 0xAA); everything else is the example's.
    sms::Message out;
    out.address = "+46708251358";
    out.text = "hellohello";
    out.first = 0x10;
    EXPECT_EQ("0011000B916407281553F80000A70AE8329BFD4697D9EC37", sms::to_hex(sms::encode(out)));
}

TEST(SmsPdu, ExtensionTableCharactersTakeTwoSeptets) {
    sms::Bytes s;
    ASSERT_TRUE(sms::to_gsm7("[\xE2\x82\xAC]", s));  // [€]
    EXPECT_EQ((sms::Bytes{0x1B, 0x3C, 0x1B, 0x65, 0x1B, 0x3E}), s);
    std::string back;
    ASSERT_TRUE(sms::from_gsm7(s, back));
    EXPECT_EQ("[\xE2\x82\xAC]", back);
    EXPECT_FALSE(sms::to_gsm7("\xD0\x96", s));  // Cyrillic: not in the alphabet
}

TEST(SmsPdu, Ucs2UserData) {
    // SMS-DELIVER from +49170123456 in UCS-2 ("\u0416a\u20AC"), written out by
    // hand: address 0B 91 9471103254F6, DCS 08, time stamp, UDL 6.
    const char *pdu =
        "00040B919471103254F6000862211241000000"
        "06"
        "04160061"
        "20AC";
    sms::Message m;
    std::string why;
    ASSERT_TRUE(sms::decode(hex(pdu), true, m, why)) << why;
    EXPECT_EQ("+49170123456", m.address);
    EXPECT_EQ(
        "\xD0\x96"
        "a\xE2\x82\xAC",
        m.text);
    EXPECT_EQ(sms::kUcs2, m.coding);
    // UDL 6 where 8 octets follow
    EXPECT_FALSE(sms::decode(hex("00040B919471103254F6000862211241000000"
                                 "06"
                                 "0416006120AC"
                                 "0000"),
        true, m, why));
}

TEST(SmsPdu, ConcatenationHeaderAndFillBits) {
    // TS 23.040 9.2.3.24.1: IEI 00, length 03, reference, parts, this part.
    // The header with its length octet is 48 bits: one fill bit brings the
    // text to the septet boundary 49, and UDL counts 7 septets for it.
    sms::Message m;
    m.address = "+491701234567";
    m.text = "Hi";
    m.udh = {0x00, 0x03, 0xCC, 0x02, 0x01};
    const sms::Bytes pdu = sms::encode(m);
    sms::Message back;
    std::string why;
    ASSERT_TRUE(sms::decode(pdu, false, back, why)) << why;
    EXPECT_EQ("Hi", back.text);
    EXPECT_EQ(0xCC, back.concat_ref);
    EXPECT_EQ(2, back.concat_parts);
    EXPECT_EQ(1, back.concat_part);
    // By hand: UDL 9 (7 + 2 septets), the header, then 0x48 after one zero
    // bit (0x90) and 0x69 in the next seven bits (0x69).
    EXPECT_EQ("09050003CC02019069", sms::to_hex(sms::Bytes(pdu.end() - 9, pdu.end())));
}

TEST(SmsPdu, LongTextsSplitAt153SeptetsOr67Characters) {
    sms::Message base;
    base.address = "+491701234567";
    EXPECT_EQ(1u, sms::split_text(std::string(160, 'a'), base, 7).size());
    auto parts = sms::split_text(std::string(161, 'a'), base, 7);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(153u, parts[0].text.size());
    EXPECT_EQ(8u, parts[1].text.size());
    // an escape pair never straddles two parts
    parts = sms::split_text(std::string(152, 'a') + "{" + std::string(10, 'b'), base, 7);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(std::string(152, 'a'), parts[0].text);
    std::string ucs;
    for (int i = 0; i < 71; ++i) ucs += "\xD0\x96";
    parts = sms::split_text(ucs, base, 9);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(sms::kUcs2, parts[0].coding);
    EXPECT_EQ(67u * 2, parts[0].text.size());
    // each part decodes to its text with the concatenation header
    for (const auto &p : parts) {
        sms::Message d;
        std::string why;
        ASSERT_TRUE(sms::decode(sms::encode(p), false, d, why)) << why;
        EXPECT_EQ(p.text, d.text);
        EXPECT_EQ(9, d.concat_ref);
    }
}

TEST(SmsPdu, MalformedPdusAreRefused) {
    const char *bad[] = {
        "",                                                    // nothing
        "00",                                                  // no TPDU
        "0711000B916407281553F80000AA0AE8329BFD4697D9EC37",    // SMSC length overruns
        "0010000B916407281553F80000AA0AE8329BFD4697D9EC37",    // SMS-DELIVER where a SUBMIT is wanted
        "0011000B916407281553F8000CAA0AE8329BFD4697D9EC37",    // reserved alphabet
        "0011000B916407281553F80000AA0BE8329BFD4697D9EC37",    // UDL says 11 septets, 10 follow
        "0011000B91640728",                                    // cut inside the address
        "0051000B916407281553F80000AA0A09E8329BFD4697D9EC37",  // header length past the data
    };
    for (const char *h : bad) {
        sms::Bytes b;
        sms::from_hex(h, b);
        sms::Message m;
        std::string why;
        EXPECT_FALSE(sms::decode(b, false, m, why)) << h;
        EXPECT_FALSE(why.empty()) << h;
    }
    sms::Bytes b;
    EXPECT_FALSE(sms::from_hex("0G", b));
    EXPECT_FALSE(sms::from_hex("001", b));
}

}  // namespace
