// SPDX-License-Identifier: MIT
// The text a dump writes for a frame and its time, as can-utils writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "lib.h"

namespace telmira::test {
namespace {

// One frame and the three texts it must give. The payload is not part of a row: the fixture's
// Message() puts the same eight bytes in every frame, so dlc alone decides how many of them the
// texts may show.
struct FrameCase {
    const char* name;
    uint32_t id;
    bool extended, remote;
    uint8_t dlc;
    const char* compact;  // format_frame
    const char* column;   // format_long_frame, not indented
    // The ID is right-aligned to eight characters: a three-digit standard ID gets five leading
    // spaces, while an extended ID fills the width and reads the same as column.
    const char* indented;
};

// A remote frame shows its length after the R only when it is not zero: 7FF#R for 0, 12345678#R6
// for 6. A DLC of 12 is printed as [8] with eight bytes, the size of Data.
const FrameCase kFrameCases[] = {
    {"StandardWithData", 0x123, false, false, 4, "123#DEADBEEF", "123   [4]  DE AD BE EF",
     "     123   [4]  DE AD BE EF"},
    {"SmallStandardKeepsThreeDigits", 0x00A, false, false, 1, "00A#DE", "00A   [1]  DE", "     00A   [1]  DE"},
    {"ExtendedKeepsEightDigits", 0x00012345, true, false, 8, "00012345#DEADBEEF0102A0FF",
     "00012345   [8]  DE AD BE EF 01 02 A0 FF", "00012345   [8]  DE AD BE EF 01 02 A0 FF"},
    {"LargestExtended", 0x1FFFFFFF, true, false, 0, "1FFFFFFF#", "1FFFFFFF   [0] ", "1FFFFFFF   [0] "},
    {"RemoteWithoutLength", 0x7FF, false, true, 0, "7FF#R", "7FF   [0]  remote request",
     "     7FF   [0]  remote request"},
    {"RemoteAskingForBytes", 0x12345678, true, true, 6, "12345678#R6", "12345678   [6]  remote request",
     "12345678   [6]  remote request"},
    {"LengthBeyondEightIsEight", 0x100, false, false, 12, "100#DEADBEEF0102A0FF", "100   [8]  DE AD BE EF 01 02 A0 FF",
     "     100   [8]  DE AD BE EF 01 02 A0 FF"},
};

class FrameFormatTest : public testing::TestWithParam<FrameCase> {
protected:
    static CAN_Message Message(const FrameCase& c) {
        CAN_Message message{};
        message.ID = c.id;
        message.Mode = c.extended;
        message.RTR = c.remote;
        message.DLC = c.dlc;
        // All eight bytes are set whatever the DLC, so a formatter that ran past a DLC of 1 would
        // print AD after DE and fail the comparison.
        const uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0xA0, 0xFF};
        std::memcpy(message.Data, data, sizeof data);
        return message;
    }
};

TEST_P(FrameFormatTest, WritesCanUtilsForms) {
    const CAN_Message message = Message(GetParam());
    char text[TOOLS_TEXT_SIZE];
    format_frame(text, &message);
    EXPECT_STREQ(text, GetParam().compact);
    format_long_frame(text, &message, 0);
    EXPECT_STREQ(text, GetParam().column);
    format_long_frame(text, &message, 1);
    EXPECT_STREQ(text, GetParam().indented);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, FrameFormatTest, testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference time goes in as last and is compared again as lastAfter, because format_timestamp
// may move it.
struct StampCase {
    const char* name;
    char mode;
    timespec last, time;
    const char* text;
    timespec lastAfter;
};

// Mode d moves the reference to the current frame, even when time ran backwards and the text is
// zero; a, z and 0 leave it alone. The third row borrows a second: 102.100250 - 100.900000 =
// 1.200250. Nanoseconds are cut, not rounded: 249713999 gives .249713.
const StampCase kStampCases[] = {
    {"AbsolutePadsSecondsToTen", 'a', {0, 0}, {12, 3000}, "(0000000012.000003) ", {0, 0}},
    {"AbsoluteTakesLongSeconds", 'a', {0, 0}, {1436509052, 249713999}, "(1436509052.249713) ", {0, 0}},
    {"DeltaFromTheLastFrame", 'd', {100, 900000000}, {102, 100250000}, "(001.200250) ", {102, 100250000}},
    {"DeltaPastAThousandSeconds", 'd', {0, 1}, {1234, 1}, "(1234.000000) ", {1234, 1}},
    {"ZeroKeepsTheFirstFrame", 'z', {100, 0}, {100, 5000}, "(000.000005) ", {100, 0}},
    {"DeltaBeforeTheLastIsZero", 'd', {100, 0}, {99, 0}, "(000.000000) ", {99, 0}},
    {"NoStamp", 0, {0, 0}, {5, 0}, "", {0, 0}},
};

class StampFormatTest : public testing::TestWithParam<StampCase> {};

TEST_P(StampFormatTest, WritesCandumpStamps) {
    const StampCase& c = GetParam();
    // A copy, since the formatter writes through the pointer and the table row is const.
    timespec last = c.last;
    char text[TOOLS_TEXT_SIZE];
    format_timestamp(text, c.mode, &c.time, &last);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(last.tv_sec, c.lastAfter.tv_sec);
    EXPECT_EQ(last.tv_nsec, c.lastAfter.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(Stamps, StampFormatTest, testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telmira::test
