// SPDX-License-Identifier: MIT
// The frame list through Qt's accessibility, as a screen reader meets it: a
// table with its counts, column headers, cell texts and selection; and the
// fields by their accessible names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "frame_list_view.h"
#include "panel_fixture.h"
#include "received_frames_model.h"

namespace vantrel::test {
namespace {

// Reads the panel's list back through QAccessible after three frames have passed through the whole
// path: raw bytes queued in the driver, a poll by the panel, a row in the model, and a cell in the
// accessible table. SetUp leaves those rows in place, and List, Accessible and Table look up the
// view and its interfaces afresh on each call. The tests then compare counts, texts, roles and
// selection with what the panel and its view report.
class FrameListAccessibilityTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenPort(2);
        driver_->QueueRead({0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x02, 0x0A, 0xB0, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        // The identifier's bytes come lowest first: 78 56 34 12 is read as 0x12345678, the text
        // expected below in row 1, column 2.
        driver_->QueueRead({0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00, 0x01, 0x02, 0x03, 0xFC, 0xFD, 0xFE, 0xFF});
        driver_->QueueRead({0x00, 0x01, 0x23, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        // Calls the handler directly instead of waiting for the timer; each call takes one queued
        // read, so three calls make three rows.
        for (int i = 0; i < 3; ++i) panel_->OnTimer(CPanelDlg::POLL_TIMER_ID);
        ASSERT_EQ(panel_->Frames().rowCount(), 3);
    }

    FrameListView& List() const { return *qobject_cast<FrameListView*>(panel_->Control(IDC_LIST)); }
    // The result may be null, and Table() uses it unchecked, which is why the first test asserts
    // on it before going on.
    QAccessibleInterface* Accessible() const { return QAccessible::queryAccessibleInterface(&List()); }
    QAccessibleTableInterface* Table() const { return Accessible()->tableInterface(); }
};

TEST_F(FrameListAccessibilityTest, IsATableWithHeadersAndCells) {
    QAccessibleInterface* list = Accessible();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::Table);
    QAccessibleTableInterface* table = Table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->columnCount(), 13);
    // Children are numbered row by row with the header first: headers are 0 to 12, and the cell at
    // row r, column c is (r + 1) * 13 + c, so row 1, column 2 is child 28.
    EXPECT_EQ(list->childCount(), 4 * 13) << "the header row and three rows";
    for (int column = 0; column < 13; ++column) {
        const QString heading = QString::fromLatin1(kListColumns[column].heading);
        EXPECT_EQ(table->columnDescription(column), heading);
        QAccessibleInterface* headerCell = list->child(column);
        ASSERT_NE(headerCell, nullptr);
        EXPECT_EQ(headerCell->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(headerCell->text(QAccessible::Name), heading);
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            QAccessibleInterface* cell = table->cellAt(row, column);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->role(), QAccessible::Cell);
            // Compares with the texts of the panel's row, so the accessible table cannot drift
            // from what the list shows.
            EXPECT_EQ(cell->text(QAccessible::Name), RowTexts(*panel_, row).at(column));
            EXPECT_EQ(cell->parent(), list);
            // Compares pointers, not contents: both ways to a cell must give the same interface
            // object, or a screen reader would take them for two cells.
            EXPECT_EQ(list->child((row + 1) * 13 + column), cell) << "one interface per cell";
            EXPECT_EQ(list->indexOfChild(cell), (row + 1) * 13 + column);
            QAccessibleTableCellInterface* place = cell->tableCellInterface();
            ASSERT_NE(place, nullptr);
            EXPECT_EQ(place->rowIndex(), row);
            EXPECT_EQ(place->columnIndex(), column);
            ASSERT_EQ(place->columnHeaderCells().size(), 1);
            EXPECT_EQ(place->columnHeaderCells().front(), headerCell);
        }
    }
    // A literal, so that this check does not lean on the helper that supplies the other texts.
    EXPECT_EQ(table->cellAt(1, 2)->text(QAccessible::Name), "12345678");
    EXPECT_EQ(table->cellAt(3, 0), nullptr) << "no fourth row";
    EXPECT_EQ(table->cellAt(0, 13), nullptr);
}

TEST_F(FrameListAccessibilityTest, GrowsWithTheList) {
    // One data byte, 0x42, which appears under D0 in column 5. The row is numbered 3 because
    // numbering starts at 0.
    driver_->QueueRead({0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    panel_->OnTimer(CPanelDlg::POLL_TIMER_ID);
    EXPECT_EQ(Table()->rowCount(), 4);
    EXPECT_EQ(Table()->cellAt(3, 0)->text(QAccessible::Name), "3");
    EXPECT_EQ(Table()->cellAt(3, 5)->text(QAccessible::Name), "42");
}

TEST_F(FrameListAccessibilityTest, ReportsAndSetsTheSelection) {
    QAccessibleTableInterface* table = Table();
    EXPECT_EQ(table->selectedRowCount(), 0);
    // The click lands in column 3, yet the whole row must be selected, hence the 13 cells below.
    const QPoint second = List().visualRect(panel_->Frames().index(1, 3)).center();
    QTest::mouseClick(List().viewport(), Qt::LeftButton, Qt::NoModifier, second);
    EXPECT_EQ(table->selectedRows(), QList<int>({1}));
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_FALSE(table->isRowSelected(0));
    EXPECT_EQ(table->selectedCellCount(), 13) << "the whole row";
    EXPECT_TRUE(table->cellAt(1, 7)->state().selected);
    EXPECT_TRUE(table->cellAt(1, 7)->tableCellInterface()->isSelected());
    EXPECT_FALSE(table->cellAt(0, 7)->state().selected);
    // Adds to the selection instead of replacing it: rows 1 and 2 are both selected until row 1 is
    // taken out again.
    EXPECT_TRUE(table->selectRow(2));
    EXPECT_EQ(List().selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(table->unselectRow(1));
    EXPECT_EQ(table->selectedRows(), QList<int>({2}));
    EXPECT_FALSE(table->selectRow(7)) << "no such row";
}

TEST_F(FrameListAccessibilityTest, FieldsKeepTheirNamesThroughAccessibility) {
    // Qt on Linux names a combo box by its text, so the bit-rate box is not
    // among them.
    const std::pair<int, const char*> names[] = {
        {IDC_BOARD, "Board"}, {IDC_PORT, "Port"}, {IDC_AC2, "AC2"}, {IDC_AM3, "AM3"},
        {IDC_ID, "ID(Hex)"},  {IDC_DLC, "DLC"},   {IDC_D7, "D7"},
    };
    // These names must arrive through the accessible interface, not just be stored as a property
    // of the widget.
    for (const auto& [id, name] : names) {
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(panel_->Control(id));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->text(QAccessible::Name), name);
    }
}

}  // namespace
}  // namespace vantrel::test
