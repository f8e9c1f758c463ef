// SPDX-License-Identifier: MIT
// The field readers: what each text reads as, and where the result is the
// standard conversion's (atoi, sscanf "%02X", sscanf "%lX" on the first
// n - 1 characters) and where a decision departs from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "field_readers.h"

namespace vantrel::test {
namespace {

enum class Reader { Decimal, HexByte, HexLong };

struct ReaderCase {
    Reader reader;
    QString text;
    int size;
    long long expected;
    bool standard;  // the standard conversion gives the same
};

long long Read(const ReaderCase& c) {
    switch (c.reader) {
        case Reader::Decimal: return ReadDecimalField(c.text, c.size);
        case Reader::HexByte: return ReadHexByteField(c.text, c.size);
        case Reader::HexLong: return ReadHexLongField(c.text, c.size);
    }
    return -1;
}

// The standard conversion on the first n - 1 characters; a hexadecimal
// conversion that assigns nothing leaves the zero it started from.
long long Standard(const ReaderCase& c) {
    const QByteArray narrow = c.text.left(c.size - 1).toLatin1();
    switch (c.reader) {
        case Reader::Decimal: return std::atoi(narrow.constData());
        case Reader::HexByte: {
            unsigned value = 0;
            std::sscanf(narrow.constData(), "%02X", &value);
            return value & 0xFF;
        }
        case Reader::HexLong: {
            unsigned long value = 0;
            std::sscanf(narrow.constData(), "%lX", &value);
            return static_cast<uint32_t>(value);
        }
    }
    return -1;
}

using enum Reader;
constexpr bool kStandard = true;
constexpr bool kDecision = false;

const ReaderCase kCases[] = {
    // Board, port and the message's decimal fields.
    {Decimal, "0", 10, 0, kStandard},
    {Decimal, "2", 10, 2, kStandard},
    {Decimal, "300", 10, 300, kStandard},
    {Decimal, "abc", 10, 0, kStandard},
    {Decimal, "", 10, 0, kStandard},
    {Decimal, "  -12x", 10, -12, kStandard},
    {Decimal, "+7", 5, 7, kStandard},
    {Decimal, "- 5", 5, 0, kStandard},
    {Decimal, "12 34", 10, 12, kStandard},
    {Decimal, "1234567890", 10, 123456789, kStandard},
    {Decimal, "-999999999", 10, -99999999, kStandard},
    {Decimal, "12345", 5, 1234, kStandard},
    {Decimal, "256", 5, 256, kStandard},
    {Decimal, "-1", 5, -1, kStandard},
    {Decimal, "\t\n9", 5, 9, kStandard},
    // Data and acceptance bytes: two characters at most after white space.
    {HexByte, "1FF", 5, 0x1F, kStandard},
    {HexByte, " f", 5, 0x0F, kStandard},
    {HexByte, "-1", 5, 0xFF, kStandard},
    {HexByte, "-F", 5, 0xF1, kStandard},
    {HexByte, "+f", 5, 0x0F, kStandard},
    {HexByte, "ff", 5, 0xFF, kStandard},
    {HexByte, "A5", 10, 0xA5, kStandard},
    {HexByte, "100", 10, 0x10, kStandard},
    {HexByte, "   7", 5, 0x07, kStandard},
    {HexByte, "    7", 5, 0, kStandard},  // the 7 is the fifth character
    {HexByte, "0x5", 5, 0, kStandard},    // the prefix fills the width
    {HexByte, "g1", 5, 0, kStandard},
    {HexByte, "", 10, 0, kStandard},
    {HexByte, "-", 5, 0, kStandard},
    // The identifier: prefix, sign, nine characters, saturation.
    {HexLong, "7ff", 10, 0x7FF, kStandard},
    {HexLong, "0x7ff", 10, 0x7FF, kStandard},
    {HexLong, " 0X1ABCDEF0", 10, 0x1ABCDE, kStandard},
    {HexLong, "1FFFFFFF", 10, 0x1FFFFFFF, kStandard},
    {HexLong, "FFFFFFFF", 10, 0xFFFFFFFF, kStandard},
    {HexLong, "-1", 10, 0xFFFFFFFF, kStandard},
    {HexLong, "-7ff", 10, 0xFFFFF801, kStandard},
    {HexLong, "-FFFFFFFF", 10, 1, kStandard},
    {HexLong, "12g", 10, 0x12, kStandard},
    {HexLong, "0x", 10, 0, kStandard},
    {HexLong, "0xg", 10, 0, kStandard},
    {HexLong, "123456789", 10, 0xFFFFFFFF, kDecision},
    {HexLong, "1234567890", 10, 0xFFFFFFFF, kDecision},
    {HexLong, "xyz", 10, 0, kStandard},
    {HexLong, "", 10, 0, kStandard},
    // Texts beyond ASCII: Latin-1 has an 8-bit form, the rest none.
    {Decimal, QString::fromUtf8("5\u00e9"), 10, 5, kDecision},
    {Decimal, QString::fromUtf8("5\u20ac"), 10, 0, kDecision},
    {Decimal, QString::fromUtf8("123456789\u20ac"), 10, 123456789, kDecision},
    {Decimal, QString::fromUtf8("\uff11\uff12"), 10, 0, kDecision},
    {HexByte, QString::fromUtf8("1\u4e2d"), 5, 0, kDecision},
    {HexByte, QString::fromUtf8("\u00a0f"), 5, 0, kDecision},
    {HexLong, QString::fromUtf8("7ff\U0001F600"), 10, 0, kDecision},
    {HexLong, QString::fromUtf8("7\u00ff"), 10, 7, kDecision},
    // A C string ends at its first NUL.
    {Decimal, QString::fromLatin1("1\0002", 3), 10, 1, kDecision},
    {HexLong, QString::fromLatin1("\0007ff", 4), 10, 0, kDecision},
};

TEST(FieldReaders, ReadEachTextAsTheTableSays) {
    for (const ReaderCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "reader " << static_cast<int>(c.reader) << ", text \""
                                        << c.text.toStdString() << "\", size " << c.size);
        EXPECT_EQ(Read(c), c.expected);
        if (c.standard) {
            EXPECT_EQ(Standard(c), c.expected) << "the standard conversion differs";
        }
    }
}

}  // namespace
}  // namespace vantrel::test
