// SPDX-License-Identifier: MIT
// "Open CAN port" and "Close CAN Port": the driver traffic they cause and
// the box each failing step shows.
#include <gtest/gtest.h>

#include <QTest>

#include "control_codes.h"
#include "panel_fixture.h"
#include "panel_state.h"
#include "received_frames_model.h"
#include "resource_ids.h"

namespace vantrel::test {
namespace {

using telmira::test::DriverCall;
using telmira::test::Op;
using telmira::test::RecordingDriver;

class OpenCloseTest : public PanelTest {
protected:
    // (code, value) of each control request.
    std::vector<std::pair<DWORD, DWORD>> Requests() const {
        // The driver's log order is kept, and the tests rely on it: after a full open, index 0 is
        // the bit rate, 1 the acceptance code and 2 the acceptance mask.
        std::vector<std::pair<DWORD, DWORD>> requests;
        for (const DriverCall& call : driver_->CallsOf(Op::IoControl)) requests.emplace_back(call.code, call.value);
        return requests;
    }

    // Reads the first request in the log, so a test that opens more than once has to clear the
    // calls before the click it measures. With no request the expectation fails and 0 comes back,
    // since front() on an empty vector is undefined.
    DWORD RequestedRate() const {
        const auto requests = Requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? 0 : requests.front().second;
    }
};

TEST_F(OpenCloseTest, DefaultsOpenCan2At125000AcceptingEveryFrame) {
    Click(IDC_OPEN);
    EXPECT_TRUE(panel_->boxes.empty());
    const std::vector<DriverCall> calls = driver_->Calls();
    // Open, timeouts and three control requests make five. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].op, Op::Open);
    EXPECT_EQ(calls[0].device, 2u);
    EXPECT_EQ(calls[1].op, Op::SetTimeouts);
    for (const DriverCall& call : calls) EXPECT_EQ(call.device, 2u);
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {IOCTL_CAN_SET_BAUD, 125000}, {IOCTL_CAN_SET_ACC_CODE, 0x00000000}, {IOCTL_CAN_SET_ACC_MASK, 0xFFFFFFFF}};
    EXPECT_EQ(Requests(), expected);
    EXPECT_EQ(Panel().CurrentBoard, 0);
    EXPECT_EQ(Panel().CurrentPort, 2);
    EXPECT_EQ(Panel().LastResult, 0);
}

TEST_F(OpenCloseTest, EachFailingStepShowsItsBox) {
    struct Case {
        const char* step;
        Op op;
        DWORD code;
        const char* message;
        const char* caption;
        // Counts the failing request too: a refused bit rate gives 1, while a refused acceptance
        // code gives 2, the accepted rate and the code itself. The steps after a failure are not
        // sent.
        size_t requests;
    };
    const Case cases[] = {
        {"open", Op::Open, RecordingDriver::kAnyCode, "4", TEST_PROGRAM_NAME, 0},
        {"bit rate", Op::IoControl, IOCTL_CAN_SET_BAUD, "11", "Configure fail", 1},
        {"acceptance code", Op::IoControl, IOCTL_CAN_SET_ACC_CODE, "9", "Configure fail", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The failure is limited to one control code, so the requests before it still succeed and
        // the sequence gets as far as the step under test.
        driver_->Fail(c.op, ERROR_GEN_FAILURE, RecordingDriver::kAlways, c.code);
        panel_->boxes.clear();
        driver_->ClearCalls();
        Click(IDC_OPEN);
        ASSERT_EQ(panel_->boxes.size(), 1u);
        EXPECT_EQ(panel_->boxes[0].message, c.message);
        EXPECT_EQ(panel_->boxes[0].caption, c.caption);
        EXPECT_EQ(Requests().size(), c.requests);
        // The injected failure goes first so that the reset cannot meet it. The reset is needed
        // because a failed configuration leaves the port open, and the next case must start from a
        // closed one.
        driver_->ClearFailures();
        ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    }
}

TEST_F(OpenCloseTest, FailedConfigurationLeavesThePortOpen) {
    driver_->Fail(Op::IoControl, ERROR_INVALID_PARAMETER, RecordingDriver::kAlways, IOCTL_CAN_SET_BAUD);
    Click(IDC_OPEN);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    // Forgets the first click's Open, so that the check below sees only what the second click
    // causes.
    driver_->ClearCalls();
    driver_->ClearFailures();
    Click(IDC_OPEN);
    EXPECT_TRUE(driver_->CallsOf(Op::Open).empty()) << "open already";
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(OpenCloseTest, EachBitRateItemSendsItsRate) {
    const DWORD rates[] = {125000, 250000, 500000, 800000, 1000000};
    for (int item = 0; item < 5; ++item) {
        BitRateBox()->setCurrentIndex(item);
        // The first request in the log is the one compared. Without clearing, each later round
        // would read 125000 from the first round again.
        driver_->ClearCalls();
        Click(IDC_OPEN);
        EXPECT_EQ(RequestedRate(), rates[item]) << "item " << item;
    }
}

TEST_F(OpenCloseTest, ArrowKeysPickTheNextBitRate) {
    // Two steps down from the default item 0 (125000) pass 250000 and end at item 2, 500000.
    QTest::keyClick(BitRateBox(), Qt::Key_Down);
    QTest::keyClick(BitRateBox(), Qt::Key_Down);
    Click(IDC_OPEN);
    EXPECT_EQ(RequestedRate(), 500000u);
}

TEST_F(OpenCloseTest, ATypedBitRateSelectsOnlyTheItemOfExactlyItsText) {
    struct Case {
        const char* typed;
        int item;    // -1: no selection
        DWORD rate;  // 0: code 0 (a real port refuses it: 11 "Configure fail")
    };
    // The refused texts each miss "500000" in another way: one digit short, one digit more, a
    // leading zero, a trailing space. Typing "5000000" or "500000 " passes through the full text
    // of item 2 on the way, so the selection has to be dropped again with the last key.
    const Case cases[] = {
        {"500000", 2, 500000}, {"1000000", 4, 1000000}, {"50000", -1, 0},
        {"5000000", -1, 0},    {"0500000", -1, 0},      {"500000 ", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starting from a selected item means that an index of -1 can only come from the typing,
        // not from the case before.
        BitRateBox()->setCurrentIndex(0);
        BitRateBox()->setFocus();
        // Selecting everything lets the first typed key replace the old text instead of adding to
        // it.
        QTest::keyClick(BitRateBox()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(BitRateBox()->lineEdit(), c.typed);
        EXPECT_EQ(BitRateBox()->currentIndex(), c.item) << "while typing";
        Field(IDC_AC0)->setFocus();  // leaving the box changes nothing
        EXPECT_EQ(BitRateBox()->currentText(), c.typed);
        EXPECT_EQ(BitRateBox()->currentIndex(), c.item);
        EXPECT_EQ(BitRateBox()->count(), 5) << "typing adds no item";
        driver_->ClearCalls();
        Click(IDC_OPEN);
        EXPECT_EQ(RequestedRate(), c.rate);
    }
}

TEST_F(OpenCloseTest, AcceptanceFieldsBecomeCodeAndMask) {
    const char* const code[] = {"11", "22", "33", "44"};
    const char* const mask[] = {"55", "66", "77", "88"};
    for (int i = 0; i < 4; ++i) Type(kAcceptanceCodeFields[i], code[i]);
    for (int i = 0; i < 4; ++i) Type(kAcceptanceMaskFields[i], mask[i]);
    Click(IDC_OPEN);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first field is the lowest byte and the digits are hexadecimal: 0x11 + (0x22 << 8) +
    // (0x33 << 16) + (0x44 << 24) = 0x44332211. The mask is put together in the same way.
    EXPECT_EQ(requests[1].second, 0x44332211u);
    EXPECT_EQ(requests[2].second, 0x88776655u);
}

TEST_F(OpenCloseTest, AcceptanceFieldsWithoutDigitsReadZero) {
    Type(IDC_AC0, "7F");
    // Opening once with 7F makes a stale value visible: if "zz" merely kept the last good number,
    // the code below would be 0x0000007F instead of 0.
    Click(IDC_OPEN);
    Type(IDC_AC0, "zz");
    Type(IDC_AM1, "");
    Type(IDC_AM3, "q");
    driver_->ClearCalls();
    Click(IDC_OPEN);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].second, 0x00000000u);
    // Bytes 1 and 3 were emptied of digits and read 0, while bytes 0 and 2 keep their default FF.
    EXPECT_EQ(requests[2].second, 0x00FF00FFu);
}

TEST_F(OpenCloseTest, BoardAndPortKeepTheirLowEightBits) {
    Type(IDC_BOARD, "300");  // 44: not a board with two ports, so the port number names the device
    Type(IDC_PORT, "258");
    Click(IDC_OPEN);
    // 300 is 256 + 44 and 258 is 256 + 2, so the low bytes are 44 and 2.
    EXPECT_EQ(Panel().CurrentBoard, 44);
    EXPECT_EQ(Panel().CurrentPort, 2);
    EXPECT_EQ(driver_->CallsOf(Op::Open).at(0).device, 2u);
}

TEST_F(OpenCloseTest, APairWithoutDeviceFailsToOpen) {
    Type(IDC_PORT, "abc");
    Click(IDC_OPEN);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "4");
    EXPECT_EQ(panel_->boxes[0].caption, TEST_PROGRAM_NAME);
    // The box is the same as for an Open the driver refuses, but here no call reaches the driver:
    // the pair is turned down before that.
    EXPECT_TRUE(driver_->Calls().empty());
}

TEST_F(OpenCloseTest, CloseClosesTheOpenPort) {
    OpenPort(1);
    Click(IDC_CLOSE);
    EXPECT_TRUE(panel_->boxes.empty());
    const std::vector<DriverCall> calls = driver_->Calls();
    // OpenPort has already forgotten its own calls, so the Close must be the only entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, Op::Close);
    EXPECT_EQ(calls[0].device, 1u);
}

TEST_F(OpenCloseTest, FailedCloseShowsTheNumberAsCaption) {
    OpenPort(2);
    driver_->Fail(Op::Close, ERROR_GEN_FAILURE, 1);
    Click(IDC_CLOSE);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    // The reverse of a failed open, where the number is the message and the caption is text.
    EXPECT_EQ(panel_->boxes[0].message, "");
    EXPECT_EQ(panel_->boxes[0].caption, "5");
}

TEST_F(OpenCloseTest, CloseOnANeverOpenedPortShowsNothing) {
    Click(IDC_CLOSE);
    EXPECT_TRUE(panel_->boxes.empty());
    EXPECT_TRUE(driver_->Calls().empty());
    // Closing a port that is not open counts as success, not as an error, and the driver is not
    // asked.
    EXPECT_EQ(Panel().LastResult, 0);
}

TEST_F(OpenCloseTest, OpenAndCloseLeavePollingAndTheListAlone) {
    OpenPort(2);
    // Straight calls, so that no poll runs in between.
    panel_->OnReceive();
    // The receive handler has run before this, so the timer check below tells whether opening or
    // closing stops the polling.
    panel_->OnOpenPort();
    panel_->OnClosePort();
    EXPECT_TRUE(panel_->PollTimer().isActive());
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty());
}

}  // namespace
}  // namespace vantrel::test
