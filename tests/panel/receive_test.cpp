// SPDX-License-Identifier: MIT
// "Receive", the poll and "Cancel": which frames become rows, with what
// texts, and when polling stops.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStringList>
#include <QTest>

#include "frame_list_view.h"
#include "painted_cells.h"
#include "panel_fixture.h"
#include "panel_state.h"
#include "received_frames_model.h"
#include "resource_ids.h"

namespace vantrel::test {
namespace {

using telmira::test::Bytes;
using telmira::test::Op;

// Queues raw 15-byte records in the driver, lets the panel poll them and checks what the user then
// sees: rows, boxes, the timer's state and the painted list. Many tests call Poll() themselves, so
// that each step happens at a known moment, while a few let the event loop run to exercise the
// real timer. Port 2 is open before each test body, which is why reads are expected on device 2.
// One poll takes at most one frame, so several queued frames need as many polls.
class ReceiveTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenPort(2);
    }

    // Hands the panel a timer event directly, without the event loop. This polls even when
    // "Receive" has not started the timer, which CellsAreCentred relies on.
    void Poll() const { panel_->OnTimer(CPanelDlg::POLL_TIMER_ID); }

    QStringList Row(int row) const { return RowTexts(*panel_, row); }

    FrameListView& List() const { return *qobject_cast<FrameListView*>(panel_->Control(IDC_LIST)); }

    // The centre of a cell as the list shows it, in viewport coordinates.
    QPoint CellCentre(int row, int column) const {
        return List().visualRect(panel_->Frames().index(row, column)).center();
    }
};

// A record holds mode, RTR, four identifier bytes with the lowest first, DLC and eight data bytes.
// FF 07 00 00 therefore shows as 7ff. With DLC 2 only 0A and B0 get cells, although the record
// also carries 33 to 88.
TEST_F(ReceiveTest, PolledFramesBecomeNumberedRows) {
    driver_->QueueRead({0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x02, 0x0A, 0xB0, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    driver_->QueueRead({0x00, 0x01, 0x23, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    driver_->QueueRead({0x01, 0x00, 0xF0, 0xDE, 0xBC, 0x1A, 0x08, 0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF});
    Click(IDC_RECEIVE);
    for (int i = 0; i < 3; ++i) Poll();
    ASSERT_EQ(panel_->Frames().rowCount(), 3);
    EXPECT_EQ(Row(0), QStringList({"0", "0", "7ff", "0", "2", "0A", "B0", "", "", "", "", "", ""}));
    EXPECT_EQ(Row(1), QStringList({"1", "0", "123", "1", "0", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(Row(2), QStringList({"2", "1", "1abcdef0", "0", "8", "00", "01", "02", "03", "FC", "FD", "FE", "FF"}));
    // The counter stands at the number the next row will get: rows 0 to 2 leave it at 3.
    EXPECT_EQ(panel_->Frames().RowCounter(), 3u);
    EXPECT_TRUE(panel_->boxes.empty());
    for (const auto& read : driver_->CallsOf(Op::Read)) EXPECT_EQ(read.device, 2u);
}

TEST_F(ReceiveTest, CellsAreCentred) {
    driver_->QueueRead(Bytes(15, 1));
    Poll();
    const ReceivedFramesModel& frames = panel_->Frames();
    for (int column = 0; column < 13; ++column) {
        EXPECT_EQ(frames.data(frames.index(0, column), Qt::TextAlignmentRole).toInt(), Qt::AlignCenter);
    }
}

// The DLC column shows the value as received, 0x0C as 12, while the data cells stop at the eight
// bytes a record can hold.
TEST_F(ReceiveTest, DlcAboveEightShowsEightDataBytes) {
    driver_->QueueRead({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8});
    Poll();
    EXPECT_EQ(Row(0), QStringList({"0", "0", "1", "0", "12", "01", "02", "03", "04", "05", "06", "07", "08"}));
}

TEST_F(ReceiveTest, AnEmptyQueueAddsNothingAndShowsNothing) {
    Click(IDC_RECEIVE);
    for (int i = 0; i < 3; ++i) Poll();
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_TRUE(panel_->boxes.empty());
    EXPECT_TRUE(panel_->PollTimer().isActive());
    // An empty queue leaves the same result, 20, that the failed read below shows in its box. The
    // code alone therefore cannot decide whether to show a box and stop polling.
    EXPECT_EQ(Panel().LastResult, 20);
}

TEST_F(ReceiveTest, AFailedPollStopsTheTimerBeforeItsOneBox) {
    driver_->Fail(Op::Read, ERROR_READ_FAULT);
    Click(IDC_RECEIVE);
    Poll();
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "20");
    EXPECT_EQ(panel_->boxes[0].caption, TEST_PROGRAM_NAME);
    // A modal box runs its own event loop, in which a timer still active would keep polling and
    // could raise box upon box. The state noted as the box appeared shows that the timer had
    // stopped by then.
    EXPECT_FALSE(panel_->boxes[0].pollingWhenShown);
    EXPECT_FALSE(panel_->PollTimer().isActive());
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
}

TEST_F(ReceiveTest, PollingAClosedPortStopsAfterExactlyOneBox) {
    Type(IDC_PORT, "3");
    Click(IDC_RECEIVE);
    // The first box may come late on a busy machine; then no further one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_->boxes.empty(); }, 5000));
    // qWait() processes events, so a timer still running would get about three more chances to
    // raise a box.
    QTest::qWait(3 * CPanelDlg::POLL_PERIOD_MS);
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "20");
    EXPECT_FALSE(panel_->PollTimer().isActive());
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
}

// Poll() is not called here: the row can come only from the running timer, which fires while
// qWaitFor() processes events.
TEST_F(ReceiveTest, TheTimerDrivesThePoll) {
    driver_->QueueRead(Bytes(15, 0));
    Click(IDC_RECEIVE);
    EXPECT_EQ(panel_->PollTimer().interval(), 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel_->Frames().rowCount() == 1; }, 5000));
}

TEST_F(ReceiveTest, NumberingContinuesAfterCancelAndReceive) {
    driver_->QueueRead(Bytes(15, 0));
    driver_->QueueRead(Bytes(15, 0));
    Click(IDC_RECEIVE);
    Poll();
    Poll();
    Click(IDC_STOP);
    EXPECT_FALSE(panel_->PollTimer().isActive());
    EXPECT_EQ(panel_->Frames().rowCount(), 2) << "Cancel keeps the rows";
    Click(IDC_RECEIVE);
    EXPECT_TRUE(panel_->PollTimer().isActive());
    // Rows 0 and 1 were kept through "Cancel", so this frame must be numbered 2; a restart of the
    // count would give 0.
    driver_->QueueRead(Bytes(15, 0));
    Poll();
    ASSERT_EQ(panel_->Frames().rowCount(), 3);
    EXPECT_EQ(Row(2).at(0), "2");
}

TEST_F(ReceiveTest, ReceiveAgainRestartsTheOneTimer) {
    Click(IDC_RECEIVE);
    Click(IDC_RECEIVE);
    Click(IDC_STOP);
    // Drops the calls made so far, so that any read listed below comes from a timer that outlived
    // "Cancel".
    driver_->ClearCalls();
    QTest::qWait(3 * CPanelDlg::POLL_PERIOD_MS);
    EXPECT_TRUE(driver_->CallsOf(Op::Read).empty()) << "a second timer kept polling";
}

// Polling runs on port 2 until "Send" is clicked with port 1 in the field. From then on the poll
// reads device 1, without another "Receive".
TEST_F(ReceiveTest, SendWhilePollingMovesThePolling) {
    OpenPort(1);
    Type(IDC_PORT, "2");
    Click(IDC_RECEIVE);
    Poll();
    EXPECT_EQ(driver_->CallsOf(Op::Read).back().device, 2u);
    Type(IDC_PORT, "1");
    Click(IDC_SEND);
    driver_->ClearCalls();
    Poll();
    const auto reads = driver_->CallsOf(Op::Read);
    // The loop below would also pass on an empty list, so at least one read has to be there.
    ASSERT_FALSE(reads.empty());
    for (const auto& read : reads) EXPECT_EQ(read.device, 1u);
}

TEST_F(ReceiveTest, AppendedRowsScrollIntoView) {
    FrameListView& list = List();
    for (int i = 0; i < 40; ++i) driver_->QueueRead(Bytes(15, 0));
    for (int row = 0; row < 40; ++row) {
        Poll();
        const QRect last = list.visualRect(panel_->Frames().index(row, 0));
        EXPECT_TRUE(list.viewport()->rect().contains(last)) << "row " << row;
    }
    // Shows that the 40 rows do not fit at once; if they did, the checks above would pass without
    // any scrolling.
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    EXPECT_EQ(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
}

TEST_F(ReceiveTest, TheListPaintsTheRowsWithTheirTexts) {
    driver_->QueueRead({0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x02, 0x0A, 0xB0, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    driver_->QueueRead({0x01, 0x00, 0xF0, 0xDE, 0xBC, 0x1A, 0x08, 0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF});
    Poll();
    Poll();
    const QStringList expected[] = {
        {"0", "0", "7ff", "0", "2", "0A", "B0", "", "", "", "", "", ""},
        {"1", "1", "1abcdef0", "0", "8", "00", "01", "02", "03", "FC", "FD", "FE", "FF"},
    };
    // The columns are wider than the list: the right-hand ones show once
    // scrolled to.
    PaintedCells cells = PaintCells(List());
    List().horizontalScrollBar()->setValue(List().horizontalScrollBar()->maximum());
    // merge() keeps entries that are already present, so a cell visible in both passes counts once
    // and the total below is 2 rows times 13 columns, 26.
    cells.merge(PaintCells(List()));
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 13; ++column) {
            const auto cell = cells.find({row, column});
            ASSERT_NE(cell, cells.end()) << "row " << row << " column " << column << " never painted";
            EXPECT_EQ(cell->second.text, expected[row][column]) << "row " << row << " column " << column;
        }
    }
    EXPECT_EQ(cells.size(), 26u) << "no row that did not arrive";
}

TEST_F(ReceiveTest, ClickingARowSelectsTheWholeRow) {
    for (int i = 0; i < 3; ++i) driver_->QueueRead(Bytes(15, static_cast<uint8_t>(i)));
    for (int i = 0; i < 3; ++i) Poll();
    FrameListView& list = List();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(1, 2));
    const QItemSelectionModel* selection = list.selectionModel();
    // selectedRows() lists only rows whose columns are all selected, so one click in column 2 must
    // have selected the row from end to end.
    ASSERT_EQ(selection->selectedRows().size(), 1);
    EXPECT_EQ(selection->selectedRows().front().row(), 1);
    for (int column = 0; column < 13; ++column) {
        EXPECT_TRUE(selection->isSelected(panel_->Frames().index(1, column))) << "column " << column;
    }
    // The selection model and the painting are separate, so the painted cells are checked as well:
    // those of row 1 highlighted, the others not.
    for (const auto& [place, cell] : PaintCells(list)) {
        EXPECT_EQ(cell.selected, place.first == 1) << "row " << place.first << " column " << place.second;
    }
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(2, 0));
    EXPECT_EQ(selection->selectedRows().size(), 2) << "Shift extends over rows 1 and 2";
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(0, 4));
    EXPECT_EQ(selection->selectedRows().size(), 3) << "Ctrl adds row 0";
    EXPECT_EQ(selection->selectedIndexes().size(), 3 * 13);
}

TEST_F(ReceiveTest, ScrolledUpTheListStaysWhereTheUserPutIt) {
    FrameListView& list = List();
    // The polls below, 40, then 3, then 1, take 44 of these 45 frames, so the newest row at the
    // end is 43.
    for (int i = 0; i < 45; ++i) driver_->QueueRead(Bytes(15, 0));
    for (int i = 0; i < 40; ++i) Poll();
    QScrollBar& bar = *list.verticalScrollBar();
    ASSERT_EQ(bar.value(), bar.maximum());
    // Moves the list off its bottom, the position from which it follows new rows.
    bar.setValue(bar.maximum() / 2);
    const QModelIndex topRow = list.indexAt(QPoint(1, 1));
    for (int i = 0; i < 3; ++i) Poll();
    EXPECT_EQ(list.indexAt(QPoint(1, 1)), topRow) << "the row being read stays in place";
    EXPECT_LT(bar.value(), bar.maximum());
    bar.setValue(bar.maximum());
    Poll();
    EXPECT_EQ(bar.value(), bar.maximum()) << "back at the bottom, the list follows again";
    EXPECT_TRUE(list.viewport()->rect().contains(list.visualRect(panel_->Frames().index(43, 0))));
}

TEST_F(ReceiveTest, AllThirteenColumnsShowBesideTheScrollBar) {
    for (int i = 0; i < 40; ++i) {
        // Fills the columns with wide texts: the eight-digit identifier 12345678 and DD in each
        // data cell.
        driver_->QueueRead({0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x08, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD});
    }
    for (int i = 0; i < 40; ++i) Poll();
    ASSERT_EQ(panel_->Frames().rowCount(), 40);
    FrameListView& list = List();
    // The vertical bar takes its width from the viewport, so the columns are measured only once it
    // is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->isVisible(); }, 5000));
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0) << "nothing to scroll to sideways";
    for (int column = 0; column < 13; ++column) {
        EXPECT_TRUE(list.viewport()->rect().contains(list.visualRect(panel_->Frames().index(39, column))))
            << kListColumns[column].heading;
    }
}

}  // namespace
}  // namespace vantrel::test
