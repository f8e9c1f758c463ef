// SPDX-License-Identifier: MIT
// The panel on the built-in virtual bus: two ports of one panel talk, the
// bus's refusals reach the user as result codes, and an empty queue stays
// silent.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

#include <array>

#include "can_api.h"
#include "panel_fixture.h"
#include "panel_state.h"
#include "received_frames_model.h"
#include "resource_ids.h"

namespace vantrel::test {
namespace {

class PanelOnVirtualBusTest : public ::testing::Test, protected PanelUser {
protected:
    void TearDown() override {
        panel_.reset();
        for (uint8_t port = 1; port <= 8; ++port) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    void Open(int port) const {
        Type(IDC_PORT, QString::number(port));
        Click(IDC_OPEN);
    }

    void Send(int port, const MessageTexts& texts) const {
        Type(IDC_PORT, QString::number(port));
        for (size_t i = 0; i < texts.size(); ++i) Field(kMessageFields[i])->setText(texts[i]);
        Click(IDC_SEND);
    }

    // "Receive" on `port`, then `polls` timer events.
    void Receive(int port, int polls) const {
        Type(IDC_PORT, QString::number(port));
        Click(IDC_RECEIVE);
        for (int i = 0; i < polls; ++i) panel_->OnTimer(CPanelDlg::POLL_TIMER_ID);
    }

    QStringList Row(int row) const { return RowTexts(*panel_, row); }

    QStringList Messages() const {
        QStringList messages;
        for (const Box& box : panel_->boxes) messages << box.message;
        return messages;
    }
};

TEST_F(PanelOnVirtualBusTest, FramesSentOnPort1AreRowsOnPort2) {
    Open(1);
    Open(2);
    Send(1, {"0", "7ff", "0", "2", "11", "22", "33", "44", "55", "66", "77", "88"});
    Send(1, {"1", "1ABCDEF0", "0", "8", "0A", "B", "c", "d", "e0", "f1", "2", "3"});
    Send(1, {"0", "123", "1", "0", "", "", "", "", "", "", "", ""});
    Receive(2, 4);
    EXPECT_TRUE(panel_->boxes.empty()) << Messages().join(' ').toStdString();
    ASSERT_EQ(panel_->Frames().rowCount(), 3);
    EXPECT_EQ(Row(0), QStringList({"0", "0", "7ff", "0", "2", "11", "22", "", "", "", "", "", ""}));
    EXPECT_EQ(Row(1), QStringList({"1", "1", "1abcdef0", "0", "8", "0A", "0B", "0C", "0D", "E0", "F1", "02", "03"}));
    EXPECT_EQ(Row(2), QStringList({"2", "0", "123", "1", "0", "", "", "", "", "", "", "", ""}));
}

// As on a wire: port 1 at the panel's first rate, 125000 bit/s, port 2 at
// 500000. The send itself succeeds; nobody at its rate hears it.
TEST_F(PanelOnVirtualBusTest, PortsAtDifferentRatesHearNothingOfEachOther) {
    Open(1);
    BitRateBox()->setCurrentIndex(2);
    Open(2);
    Send(1, {"0", "123", "0", "1", "1", "", "", "", "", "", "", ""});
    Send(2, {"0", "456", "0", "1", "2", "", "", "", "", "", "", ""});
    EXPECT_TRUE(panel_->boxes.empty()) << Messages().join(' ').toStdString();
    Receive(2, 2);
    Receive(1, 2);
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty()) << Messages().join(' ').toStdString();
}

TEST_F(PanelOnVirtualBusTest, TheSenderReceivesNothingOfItsOwn) {
    Open(1);
    Open(2);
    Send(1, {"0", "5", "0", "1", "1", "", "", "", "", "", "", ""});
    Receive(1, 2);
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty());
}

TEST_F(PanelOnVirtualBusTest, AnEmptyQueueAddsNothingAndShowsNothing) {
    Open(2);
    Receive(2, 3);
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty());
    EXPECT_TRUE(panel_->PollTimer().isActive());
}

TEST_F(PanelOnVirtualBusTest, PollingAPortNeverOpenedStopsAfterOneBox) {
    Type(IDC_PORT, "3");
    Click(IDC_RECEIVE);
    // The first box may come late on a busy machine; then no further one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->boxes.empty(); }, 5000));
    QTest::qWait(3 * CPanelDlg::POLL_PERIOD_MS);
    EXPECT_EQ(Messages(), QStringList({"20"}));
    EXPECT_FALSE(panel_->PollTimer().isActive());
}

TEST_F(PanelOnVirtualBusTest, ATypedBitRateThatIsNoItemFailsAsConfigureFail) {
    BitRateBox()->lineEdit()->selectAll();
    QTest::keyClicks(BitRateBox()->lineEdit(), "250001");
    Click(IDC_OPEN);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "11");
    EXPECT_EQ(panel_->boxes[0].caption, "Configure fail");
    panel_->boxes.clear();
    BitRateBox()->lineEdit()->selectAll();
    QTest::keyClicks(BitRateBox()->lineEdit(), "250000");
    Click(IDC_OPEN);
    EXPECT_TRUE(panel_->boxes.empty()) << "an item's exact text selects it";
}

TEST_F(PanelOnVirtualBusTest, RecordsTheBusRefusesShowSeventeenAndArriveNowhere) {
    Open(1);
    Open(2);
    const MessageTexts refused[] = {
        {"2", "1", "0", "0", "", "", "", "", "", "", "", ""},          // no such mode
        {"0", "1", "2", "0", "", "", "", "", "", "", "", ""},          // no such RTR
        {"0", "800", "0", "0", "", "", "", "", "", "", "", ""},        // too large for a standard frame
        {"1", "20000000", "0", "0", "", "", "", "", "", "", "", ""},   // too large for an extended frame
        {"1", "123456789", "0", "0", "", "", "", "", "", "", "", ""},  // saturates to FFFFFFFF
    };
    for (const MessageTexts& texts : refused) Send(1, texts);
    EXPECT_EQ(Messages(), QStringList({"17", "17", "17", "17", "17"}));
    panel_->boxes.clear();
    Receive(2, 2);
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty());
}

TEST_F(PanelOnVirtualBusTest, TheAcceptanceFieldsFilterWhatArrives) {
    Open(1);
    // Port 2 takes standard data frames with identifier 0x123 only: ID bits
    // 10..3 in AC0, bits 2..0 and RTR in the top four bits of AC1.
    const char* const code[] = {"24", "60", "0", "0"};
    const char* const mask[] = {"0", "F", "FF", "FF"};
    for (int i = 0; i < 4; ++i) Type(kAcceptanceCodeFields[i], code[i]);
    for (int i = 0; i < 4; ++i) Type(kAcceptanceMaskFields[i], mask[i]);
    Open(2);
    Send(1, {"0", "124", "0", "1", "1", "", "", "", "", "", "", ""});
    Send(1, {"0", "123", "0", "1", "2", "", "", "", "", "", "", ""});
    Send(1, {"0", "123", "1", "0", "", "", "", "", "", "", "", ""});
    Receive(2, 3);
    EXPECT_TRUE(panel_->boxes.empty()) << Messages().join(' ').toStdString();
    ASSERT_EQ(panel_->Frames().rowCount(), 1);
    EXPECT_EQ(Row(0), QStringList({"0", "0", "123", "0", "1", "02", "", "", "", "", "", "", ""}));
}

}  // namespace
}  // namespace vantrel::test
