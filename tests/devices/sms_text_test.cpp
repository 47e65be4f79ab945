/*
 * Pins the hex strings that the SMS encoders produce for addresses, text and the whole message,
 * and the errors they give for numbers they refuse. BuildSmsPdu joins the destination field and
 * the UCS-2 text, while the centre's address is encoded apart from it by EncodePduPhone. The two
 * address fields differ in what their length octet counts.
 */
#include "devices/sms_text.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(SmsPdu, WorkedExampleByteForByte)
{
    // The destination's 0B is its count of 11 digits; the centre's 07 below counts octets, one for
    // 91 and six for the digits. Both swap the digits in pairs and pad the odd last one with F, so
    // the final 0 becomes F0.
    const TSmsPduResult destination = EncodePduPhone11(u"+01234567890");
    ASSERT_TRUE(destination.ok());
    EXPECT_EQ(destination.pdu, QStringLiteral("0B911032547698F0"));

    const TSmsPduResult centre = EncodePduPhone(u"01234567890");
    ASSERT_TRUE(centre.ok());
    EXPECT_EQ(centre.pdu, QStringLiteral("07911032547698F0"));

    EXPECT_EQ(WideToUcs2Hex(u"abc"), QStringLiteral("006100620063"));

    const TSmsPduResult tpdu = BuildSmsPdu(u"+01234567890", u"abc");
    ASSERT_TRUE(tpdu.ok()) << tpdu.error.toStdString();
    EXPECT_EQ(tpdu.pdu, QStringLiteral("01000B911032547698F0000806006100620063"));
    // 38 hex digits make 19 octets: 12 up to and including the coding octet 08, the length 06 and
    // 6 of text.
    EXPECT_EQ(TpduOctets(tpdu.pdu), 19);
}

TEST(SmsPdu, EmptyMessageHasZeroLengthAndNoUserData)
{
    const TSmsPduResult tpdu = BuildSmsPdu(u"+79001234567", u"");
    ASSERT_TRUE(tpdu.ok());
    EXPECT_EQ(tpdu.pdu, QStringLiteral("01000B919700214365F7000800"));
    EXPECT_EQ(TpduOctets(tpdu.pdu), 13);
}

TEST(SmsPdu, UserDataLengthCountsTwoOctetsPerUnit)
{
    const QString longest(kMaxUcs2Units, QChar(u'Ж'));
    const TSmsPduResult tpdu = BuildSmsPdu(u"+79001234567", longest);
    ASSERT_TRUE(tpdu.ok());
    // 70 units: 140 octets, announced as 8C.
    EXPECT_EQ(tpdu.pdu.mid(24, 2), QStringLiteral("8C"));
    // 26 hex digits up to and including the length octet, then four per unit: 26 + 280 = 306
    // digits, or 13 + 140 = 153 octets.
    EXPECT_EQ(tpdu.pdu.size(), 26 + 4 * kMaxUcs2Units);
    EXPECT_EQ(TpduOctets(tpdu.pdu), 13 + 2 * kMaxUcs2Units);
}

TEST(SmsPdu, CentreAddressField)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "00"},
        {"79001234567", "07919700214365F7"},
        {"790012345678", "0791970021436587"},  // even count: no filler, same length octet
        {"1234", "03912143"},                  // pairs swapped, not reversed as a whole
        {"1", "0291F1"},
    };
    for (const auto& [number, field] : cases) {
        const TSmsPduResult result = EncodePduPhone(QString::fromLatin1(number));
        ASSERT_TRUE(result.ok()) << number;
        EXPECT_EQ(result.pdu, QString::fromLatin1(field)) << number;
    }
}

TEST(SmsPdu, CentreWithAnythingButDigitsIsRefused)
{
    // The centre takes bare digits, so even the leading plus that a destination requires is
    // refused.
    for (const char* number : {"+79001234567", "7900 123", "79O0", "7-900"}) {
        const TSmsPduResult result = EncodePduPhone(QString::fromLatin1(number));
        EXPECT_FALSE(result.ok()) << number;
        EXPECT_TRUE(result.pdu.isEmpty()) << number;
        EXPECT_EQ(result.error,
                  QStringLiteral("Номер SMS-центра должен состоять только из цифр: ") +
                      QString::fromLatin1(number));
    }
}

TEST(SmsPdu, DestinationOtherThanPlusAndElevenDigitsIsRefused)
{
    // Four of these have the right length of 12 characters and fail on content alone:
    // 879001234567, +7900123456a, the one with a blank and the one with two pluses.
    for (const char* number : {"+7900123456", "+790012345678", "79001234567", "879001234567",
                               "+7900123456a", "+7900 234567", "", "+", "++7900123456"}) {
        const QString text = QString::fromLatin1(number);
        const QString error =
            QStringLiteral("Номер телефона должен быть в виде +XXXXXXXXXXX (11 цифр): ") + text;

        const TSmsPduResult field = EncodePduPhone11(text);
        EXPECT_FALSE(field.ok()) << number;
        EXPECT_TRUE(field.pdu.isEmpty()) << number;
        EXPECT_EQ(field.error, error);

        // The address error comes through BuildSmsPdu unchanged, with no half-built message beside
        // it.
        const TSmsPduResult tpdu = BuildSmsPdu(text, u"abc");
        EXPECT_FALSE(tpdu.ok()) << number;
        EXPECT_TRUE(tpdu.pdu.isEmpty()) << number;
        EXPECT_EQ(tpdu.error, error);
    }
}

TEST(SmsPdu, Ucs2IsUpperCaseHighByteFirst)
{
    EXPECT_EQ(WideToUcs2Hex(u""), QString());
    EXPECT_EQ(WideToUcs2Hex(u"я"), QStringLiteral("044F"));
    EXPECT_EQ(WideToUcs2Hex(u"Пожар 1"), QStringLiteral("041F043E04360430044000200031"));
    // U+1F525 arrives as its surrogate pair and is written as both units.
    EXPECT_EQ(WideToUcs2Hex(QString::fromUtf8("\xF0\x9F\x94\xA5")), QStringLiteral("D83DDD25"));
}

}  // namespace
}  // namespace norva
