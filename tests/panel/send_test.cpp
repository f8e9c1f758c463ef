// SPDX-License-Identifier: MIT
// "Send": the record that reaches the driver for what the fields hold.
#include <gtest/gtest.h>

#include <array>

#include "panel_fixture.h"
#include "panel_state.h"
#include "received_frames_model.h"
#include "resource_ids.h"

namespace vantrel::test {
namespace {

using telmira::test::Bytes;
using telmira::test::DriverCall;
using telmira::test::Op;

// Puts texts into the message fields, clicks "Send" and compares the 15 bytes that reach the
// driver. Send() does the whole round: it fills the fields, forgets earlier driver calls, clicks,
// expects no box and returns the one record written. That helper expects device 2, which SetUp()
// opens, so tests that use another port or expect a failure click for themselves and look at the
// driver's calls directly.
class SendTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenPort(2);
    }

    // Replaces the whole text of each field without key events; TypedFieldsAreSent covers real
    // typing.
    void Fill(const MessageTexts& texts) const {
        for (size_t i = 0; i < texts.size(); ++i) Field(kMessageFields[i])->setText(QString::fromUtf8(texts[i]));
    }

    // The one record written by the last "Send".
    Bytes SentRecord() const {
        const std::vector<DriverCall> writes = driver_->CallsOf(Op::Write);
        EXPECT_EQ(writes.size(), 1u);
        // A function that returns a value cannot use ASSERT, so this return keeps writes[0] from
        // being read when nothing was written.
        if (writes.empty()) return {};
        EXPECT_EQ(writes[0].device, 2u);
        EXPECT_EQ(writes[0].size, 15u);
        return writes[0].bytes;
    }

    Bytes Send(const MessageTexts& texts) const {
        Fill(texts);
        // SentRecord() expects exactly one write, so those of earlier calls have to be gone before
        // the click.
        driver_->ClearCalls();
        Click(IDC_SEND);
        EXPECT_TRUE(panel_->boxes.empty());
        return SentRecord();
    }
};

TEST_F(SendTest, WritesTheRecordTheFieldsDescribe) {
    struct Case {
        const char* what;
        MessageTexts texts;
        Bytes record;
    };
    // Mode, RTR and DLC keep their low 8 bits, so 300 becomes 300 - 256 = 44. DLC is cut to 8 bits
    // before it is limited to 8: 256 gives 0, while -1 gives 255 and then 8. A data text is cut to
    // two characters and then read as hex: "1FF" gives 1F, and "0x5" leaves "0x", which gives 0.
    // Data beyond the DLC is still written, as the first case shows with DLC 2 and eight bytes.
    const Case cases[] = {
        {"standard frame",
         {"0", "7ff", "0", "2", "11", "22", "33", "44", "55", "66", "77", "88"},
         {0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"extended remote frame",
         {"1", "0x1ABCDEF", "1", "8", "a", "b", "c", "d", "e", "f", "10", "FE"},
         {0x01, 0x01, 0xEF, 0xCD, 0xAB, 0x01, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xFE}},
        {"DLC 9 becomes 8",
         {"0", "1", "0", "9", "", "", "", "", "", "", "", ""},
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DLC 255 becomes 8",
         {"0", "1", "0", "255", "", "", "", "", "", "", "", ""},
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DLC 256 keeps its low 8 bits",
         {"0", "1", "0", "256", "", "", "", "", "", "", "", ""},
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"DLC -1 is 255 and so 8",
         {"0", "1", "0", "-1", "", "", "", "", "", "", "", ""},
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode 300 is 44, RTR 257 is 1",
         {"300", "5", "257", "1", "9", "", "", "", "", "", "", ""},
         {44, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x09, 0, 0, 0, 0, 0, 0, 0}},
        {"data texts read two characters at most",
         {"0", "7ff", "0", "3", "1FF", " f", "-1", "0x5", "", "", "", ""},
         {0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x03, 0x1F, 0x0F, 0xFF, 0x00, 0, 0, 0, 0}},
        {"nine identifier digits saturate",
         {"1", "123456789", "0", "0", "", "", "", "", "", "", "", ""},
         {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"every field empty",
         {"", "", "", "", "", "", "", "", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"garbage and text beyond 8 bits read as no digits",
         {"x", "\u20ac7ff", "?", "\u4e8c", "zz", "\u00e9", "--", "+", "", "", "", ""},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.texts), c.record);
    }
}

TEST_F(SendTest, TypedFieldsAreSent) {
    const char* const texts[] = {"0", "123", "0", "2", "DE", "AD", "1", "2", "3", "4", "5", "6"};
    for (size_t i = 0; i < std::size(texts); ++i) Type(kMessageFields[i], texts[i]);
    driver_->ClearCalls();
    Click(IDC_SEND);
    EXPECT_EQ(SentRecord(), (Bytes{0x00, 0x00, 0x23, 0x01, 0x00, 0x00, 0x02, 0xDE, 0xAD, 1, 2, 3, 4, 5, 6}));
}

// The first record and the received frame both leave non-zero bytes in the buffer. The last texts
// contain no value but 0, so a field that skipped its write on unreadable text would let an old
// byte, such as a 9, through.
TEST_F(SendTest, NoEarlierValueReachesARecord) {
    Send({"1", "1ABCDEF0", "1", "8", "11", "22", "33", "44", "55", "66", "77", "88"});
    // A received frame lands in the same buffer that "Send" fills.
    driver_->QueueRead({0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x08, 9, 9, 9, 9, 9, 9, 9, 9});
    panel_->OnTimer(CPanelDlg::POLL_TIMER_ID);
    ASSERT_EQ(panel_->Frames().rowCount(), 1);
    EXPECT_EQ(Send({"0", "zz", "0", "0", "", "g", " ", "-", "", "", "", ""}), Bytes(15, 0));
}

// Ports 1 and 2 are both open here, so the device of the write shows which one "Send" chose.
TEST_F(SendTest, SendGoesToThePairInTheFields) {
    OpenPort(1);
    Type(IDC_PORT, "1");
    Fill({"0", "1", "0", "0", "", "", "", "", "", "", "", ""});
    Click(IDC_SEND);
    const std::vector<DriverCall> writes = driver_->CallsOf(Op::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].device, 1u);
    EXPECT_EQ(Panel().CurrentPort, 1);
}

TEST_F(SendTest, FailedWriteShowsSeventeenAndKeepsTheRecord) {
    // Only one write is set to fail. A retry would succeed and show up as a second write in the
    // count below.
    driver_->Fail(Op::Write, ERROR_INVALID_PARAMETER, 1);
    Fill({"0", "7ff", "0", "1", "42", "", "", "", "", "", "", ""});
    Click(IDC_SEND);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "17");
    EXPECT_EQ(panel_->boxes[0].caption, TEST_PROGRAM_NAME);
    EXPECT_EQ(driver_->CallsOf(Op::Write).size(), 1u) << "nothing is retried";
    const CAN_Message kept = Panel().MsgBuffer;
    // EXPECT_EQ takes its arguments by reference, which cannot bind to a member of a packed
    // struct; a plain copy avoids the question.
    const uint32_t id = kept.ID;
    EXPECT_EQ(id, 0x7FFu);
    EXPECT_EQ(kept.Data[0], 0x42);
    EXPECT_EQ(Panel().LastResult, 17);
}

// Gives the same code, 17, as a write the driver fails, but here the send ends before any write
// reaches the driver.
TEST_F(SendTest, SendOnAPortNeverOpenedShowsSeventeen) {
    Type(IDC_PORT, "5");
    Click(IDC_SEND);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "17");
    EXPECT_TRUE(driver_->CallsOf(Op::Write).empty());
}

}  // namespace
}  // namespace vantrel::test
