// SPDX-License-Identifier: MIT
// The frame list on its own: which rows it paints and where, its scroll
// range at any length, selection by mouse and keyboard, the header above
// the rows, and the grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolTip>

#include <limits>
#include <utility>
#include <vector>

#include "dialog_units.h"
#include "frame_list_view.h"
#include "list_start_widths.h"
#include "painted_cells.h"
#include "received_frames_model.h"

namespace vantrel::test {
namespace {

// Exercises FrameListView without the dialog or a driver, by comparing its geometry, selection and
// painted cells with arithmetic on rows of a fixed height. ListTest shows the list with the
// panel's settings; FramesListTest fills it through the real model, while the start-width fixtures
// use a model that computes rows with chosen numbers and identifiers. PaintCells renders the list
// and returns the cells by row and column, so that the tests can tell a cell's full text from the
// text shown. The fixtures attach and show the model first and set column widths afterwards.
constexpr int kRowHeight = 20;

// The identifier equals the row number and the first field alternates between 0 and 1, so
// neighbouring rows differ and a row painted in the wrong place is noticed.
CAN_Message FrameNumbered(int number) {
    return {static_cast<uint8_t>(number % 2), 0, static_cast<uint32_t>(number), 8, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// As many rows as asked for, none of them stored: the cell of row r reads
// "r".
class CountingModel : public QAbstractTableModel {
public:
    explicit CountingModel(int rows) : rows_(rows) {}
    // A valid parent is a cell, and cells of a table have no children, so the count there is 0.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Other roles get an empty value, which leaves alignment, colours and the like to the
        // view's defaults.
        return role == Qt::DisplayRole ? QVariant(QString::number(index.row())) : QVariant();
    }

private:
    int rows_;
};

// A shown list of the panel's look: full-row selection, rows 20 pixels high.
class ListTest : public testing::Test {
protected:
    // The list does not take ownership of the model, so the caller must keep it alive. Waiting for
    // exposure lets the layout settle; before that the viewport's size, on which the tests'
    // arithmetic rests, is not final.
    void Show(QAbstractItemModel& model) {
        list_.setModel(&model);
        list_.setRowHeight(kRowHeight);
        list_.setSelectionBehavior(QAbstractItemView::SelectRows);
        list_.setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_.resize(320, 240);
        list_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
    }

    int ViewportHeight() const { return list_.viewport()->height(); }
    const QScrollBar& Bar() const { return *list_.verticalScrollBar(); }
    // The whole cell must lie inside the viewport; one cut by an edge counts as out of view.
    bool InView(const QModelIndex& index) const { return list_.viewport()->rect().contains(list_.visualRect(index)); }

    FrameListView list_;
};

class FramesListTest : public ListTest {
protected:
    void SetUp() override {
        Show(frames_);
        // Sets the table's widths unscaled, so that positions can be computed from kListColumns
        // without regard to the font.
        for (int column = 0; column < kListColumnCount; ++column) {
            list_.horizontalHeader()->resizeSection(column, kListColumns[column].width);
        }
    }

    // Rows are numbered from 0 at each call, so a row's identifier matches its index only if the
    // list was empty before.
    void Fill(int rows) {
        for (int row = 0; row < rows; ++row) frames_.Append(FrameNumbered(row));
    }

    QModelIndex At(int row, int column = 0) const { return frames_.index(row, column); }
    QPoint CentreOf(int row, int column = 0) const { return list_.visualRect(At(row, column)).center(); }

    // A member of the derived class, so it is destroyed before list_ and the view sees its model
    // go first.
    ReceivedFramesModel frames_;
};

// Painting must cost as much as the rows in view, not as the rows stored: of 100000 rows only
// those touching the viewport may be drawn.
TEST_F(FramesListTest, PaintsOnlyTheRowsInViewWithTheirTexts) {
    Fill(100000);
    list_.scrollToBottom();
    const PaintedCells cells = PaintCells(list_);
    const int firstShown = Bar().value() / kRowHeight;
    // The viewport's last pixel line decides the last row. Scrolled to the end, value + height is
    // 100000 * 20, so (2000000 - 1) / 20 = 99999.
    const int lastShown = (Bar().value() + ViewportHeight() - 1) / kRowHeight;
    ASSERT_EQ(lastShown, 99999);
    ASSERT_FALSE(cells.empty());
    // The cells are ordered by row and then column, so the first and last entries carry the lowest
    // and highest rows painted.
    EXPECT_EQ(cells.begin()->first.first, firstShown);
    EXPECT_EQ(cells.rbegin()->first.first, lastShown);
    int columnsShown = 0;
    for (const auto& [place, cell] : cells) {
        const auto [row, column] = place;
        EXPECT_EQ(cell.text, ReceivedFramesModel::CellText(frames_.Record(row), row, column)) << row << "/" << column;
        EXPECT_EQ(cell.rect, list_.visualRect(At(row, column))) << row << "/" << column;
        if (row == lastShown) ++columnsShown;
    }
    EXPECT_GT(columnsShown, 0);
    // With the first and last rows known, this count leaves no gap: each row in between must have
    // been painted with the same number of columns.
    EXPECT_EQ(cells.size(), static_cast<size_t>((lastShown - firstShown + 1) * columnsShown));
}

TEST_F(FramesListTest, ScrollRangeIsTheRowsHeightBeyondTheViewport) {
    Fill(1000);
    // The bar counts pixels: its maximum is the offset at which the last row's lower edge meets
    // the viewport's.
    EXPECT_EQ(Bar().maximum(), 1000 * kRowHeight - ViewportHeight());
    list_.scrollToBottom();
    EXPECT_EQ(Bar().value(), Bar().maximum());
    EXPECT_TRUE(InView(At(999)));
    EXPECT_EQ(list_.indexAt(QPoint(1, ViewportHeight() - 1)), At(999));
    EXPECT_FALSE(list_.indexAt(QPoint(1, ViewportHeight())).isValid()) << "nothing below the last row";
    list_.scrollTo(At(500), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(list_.visualRect(At(500)).top(), 0);
    EXPECT_EQ(list_.indexAt(QPoint(1, 0)), At(500));
    // Without a position the list need only bring the row into view, so its exact place is not
    // checked.
    list_.scrollTo(At(10));
    EXPECT_TRUE(InView(At(10)));
}

TEST_F(FramesListTest, AFewRowsNeedNoScrolling) {
    Fill(3);
    EXPECT_EQ(Bar().maximum(), 0);
    list_.scrollToBottom();
    EXPECT_EQ(list_.visualRect(At(0)).top(), 0);
    EXPECT_EQ(list_.indexAt(CentreOf(2, 3)), At(2, 3));
    EXPECT_FALSE(list_.indexAt(QPoint(1, 3 * kRowHeight)).isValid());
}

TEST(FrameList, ATallerListThanTheScrollRangeStillReachesItsLastRow) {
    // 4e9 is beyond the int range of a scroll bar, which ends at 2147483647, so one step per pixel
    // cannot work here. The list must still reach single rows exactly, at the end and in the
    // middle.
    CountingModel rows(200000000);  // 4e9 pixels of rows
    FrameListView list;
    list.setModel(&rows);
    list.setRowHeight(kRowHeight);
    list.resize(320, 240);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
    EXPECT_LE(list.verticalScrollBar()->maximum(), std::numeric_limits<int>::max());
    list.scrollToBottom();
    const QModelIndex last = rows.index(199999999, 0);
    EXPECT_TRUE(list.viewport()->rect().contains(list.visualRect(last)));
    const PaintedCells cells = PaintCells(list);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.rbegin()->second.text, "199999999");
    list.scrollTo(rows.index(123456789, 0), QAbstractItemView::PositionAtTop);
    // Exactly 0: a coarser scale on the bar must not leave the row a few pixels off.
    EXPECT_EQ(list.visualRect(rows.index(123456789, 0)).top(), 0);
    // Aims at the middle of the top row, so this tests which row is found rather than where its
    // edge lies.
    EXPECT_EQ(list.indexAt(QPoint(1, kRowHeight / 2)).row(), 123456789);
    EXPECT_EQ(PaintCells(list).begin()->second.text, "123456789");
}

TEST_F(FramesListTest, KeysMoveTheSelectedRow) {
    Fill(50);
    list_.setFocus();
    // The click makes row 0 current, which gives the keys that follow a defined start.
    QTest::mouseClick(list_.viewport(), Qt::LeftButton, Qt::NoModifier, CentreOf(0, 2));
    QTest::keyClick(&list_, Qt::Key_Down);
    const QItemSelectionModel& selection = *list_.selectionModel();
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().front().row(), 1);
    QTest::keyClick(&list_, Qt::Key_End);
    EXPECT_EQ(list_.currentIndex().row(), 49);
    EXPECT_TRUE(InView(list_.currentIndex())) << "the current row is scrolled into view";
    QTest::keyClick(&list_, Qt::Key_PageUp);
    // A page is the number of whole rows that fit: a viewport 215 pixels high would hold 10, and
    // Page Up from row 49 would reach row 39.
    EXPECT_EQ(list_.currentIndex().row(), 49 - ViewportHeight() / kRowHeight);
    EXPECT_TRUE(InView(list_.currentIndex()));
    QTest::keyClick(&list_, Qt::Key_Home);
    EXPECT_EQ(list_.currentIndex().row(), 0);
    EXPECT_EQ(Bar().value(), 0);
    QTest::keyClick(&list_, Qt::Key_Up);
    EXPECT_EQ(list_.currentIndex().row(), 0) << "stays on the first row";
    // Shift extends the selection from row 0, where it began, so two steps down select rows 0 to
    // 2.
    QTest::keyClick(&list_, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&list_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selection.selectedRows().size(), 3);
    QTest::keyClick(&list_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection.selectedRows().size(), 50);
}

TEST_F(FramesListTest, ClicksBelowTheRowsSelectNothing) {
    Fill(3);
    // Selects a row first; the empty selection afterwards then proves that a click on free space
    // clears it, not merely that it adds nothing.
    QTest::mouseClick(list_.viewport(), Qt::LeftButton, Qt::NoModifier, CentreOf(1));
    QTest::mouseClick(list_.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5 * kRowHeight));
    EXPECT_TRUE(list_.selectionModel()->selectedRows().isEmpty());
}

TEST_F(FramesListTest, TheHeaderHeadsTheColumnsAndScrollsWithThem) {
    Fill(5);
    const QHeaderView& header = *list_.horizontalHeader();
    const QRect rows = list_.viewport()->geometry();
    EXPECT_TRUE(header.isVisible());
    EXPECT_GT(header.height(), 0);
    // QRect::bottom() is the last line inside the rectangle, so adding 1 gives the line on which
    // the rows must begin.
    EXPECT_EQ(header.geometry().bottom() + 1, rows.top());
    EXPECT_EQ(header.geometry().left(), rows.left());
    EXPECT_EQ(header.width(), rows.width());
    // Run before and after scrolling sideways, since header and rows move separately and could
    // come apart only then.
    const auto cellsUnderTheirHeadings = [&] {
        for (int column = 0; column < kListColumnCount; ++column) {
            const QRect cell = list_.visualRect(At(0, column));
            EXPECT_EQ(cell.left(), header.sectionViewportPosition(column)) << kListColumns[column].heading;
            // A cell's rectangle leaves out the grid line, so a column 40 pixels wide has cells of
            // 39.
            EXPECT_EQ(cell.width() + 1, kListColumns[column].width) << "the grid line is the column's last pixel";
        }
    };
    cellsUnderTheirHeadings();
    // Without a range to scroll, the second pass would repeat the first and prove nothing.
    ASSERT_GT(list_.horizontalScrollBar()->maximum(), 0) << "the columns are wider than this list";
    list_.horizontalScrollBar()->setValue(list_.horizontalScrollBar()->maximum());
    EXPECT_EQ(header.offset(), list_.horizontalScrollBar()->value());
    cellsUnderTheirHeadings();
    EXPECT_TRUE(list_.viewport()->rect().contains(list_.visualRect(At(0, 12)))) << "the last column shows";
}

TEST_F(FramesListTest, GridLinesEndEachRowAndColumn) {
    Fill(3);
    QStyleOptionViewItem option;
    option.initFrom(&list_);
    // The style chooses the colour of the lines, so the test asks it in the same way instead of
    // fixing a colour that another style would break.
    const QColor grid =
        QColor::fromRgba(static_cast<QRgb>(list_.style()->styleHint(QStyle::SH_Table_GridLineColor, &option, &list_)));
    const int columnEnd = kListColumns[0].width - 1;
    const int rowEnd = kRowHeight - 1;
    const QImage withGrid = list_.viewport()->grab().toImage();
    EXPECT_EQ(withGrid.pixelColor(columnEnd, kRowHeight / 2), grid);
    EXPECT_EQ(withGrid.pixelColor(columnEnd / 2, rowEnd), grid);
    // At y = 65, below the third row's end at 60, the pixel in line with the column border must
    // look like its neighbour.
    EXPECT_EQ(withGrid.pixelColor(columnEnd / 2, 3 * kRowHeight + 5),
              withGrid.pixelColor(columnEnd + 1, 3 * kRowHeight + 5))
        << "no lines below the last row";
    list_.setShowGrid(false);
    const QImage withoutGrid = list_.viewport()->grab().toImage();
    // The same two pixels without the grid; this shows that the matches above came from the lines
    // and not from the background.
    EXPECT_NE(withoutGrid.pixelColor(columnEnd, kRowHeight / 2), grid);
    EXPECT_NE(withoutGrid.pixelColor(columnEnd / 2, rowEnd), grid);
}

TEST(FrameList, FollowsRowsRemovedAndAResetModel) {
    QStringList texts;
    for (int row = 0; row < 100; ++row) texts << QString::number(row);
    // A model unlike the panel's, which just appends: it also removes rows and resets, and the
    // list has to follow those signals too.
    QStringListModel model(texts);
    FrameListView list;
    list.setModel(&model);
    list.setRowHeight(kRowHeight);
    list.resize(320, 240);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const int height = list.viewport()->height();
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 100 * kRowHeight - height);
    model.removeRows(0, 50);
    // Checked at once, without running events: the range must already be right when removeRows
    // returns, or the list could scroll to rows that are gone.
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 50 * kRowHeight - height);
    model.setStringList({"a", "b"});
    // After a reset the range may be brought up to date later from the event loop, so the test
    // waits for it. Two rows fit, hence a maximum of 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->maximum() == 0; }));
    EXPECT_EQ(PaintCells(list).size(), 2u);
}

TEST_F(FramesListTest, FollowsNewRowsOnlyWhileAtTheBottom) {
    Fill(100);
    list_.scrollToBottom();
    frames_.Append(FrameNumbered(100));
    EXPECT_EQ(Bar().value(), Bar().maximum()) << "at the bottom: follows";
    EXPECT_TRUE(InView(At(100)));
    list_.scrollTo(At(40), QAbstractItemView::PositionAtTop);
    // Kept to compare after nine more rows: a reader who has scrolled up must not have the rows
    // move underneath.
    const int reading = Bar().value();
    for (int row = 101; row < 110; ++row) frames_.Append(FrameNumbered(row));
    EXPECT_EQ(Bar().value(), reading) << "scrolled up: stays";
    EXPECT_EQ(list_.indexAt(QPoint(1, 1)), At(40));
    // The range has grown while the value stood still, so the rows did arrive and were not
    // followed.
    EXPECT_LT(Bar().value(), Bar().maximum());
    // Scrolling back to the end is all it takes to follow again; there is no separate switch.
    list_.scrollToBottom();
    frames_.Append(FrameNumbered(110));
    EXPECT_TRUE(InView(At(110))) << "back at the bottom: follows again";
}

// Extended frames with eight data bytes, one row for each identifier, the
// last numbered `lastNumber`.
class NumberedRowsModel : public QAbstractTableModel {
public:
    // Numbers are computed from the last one, so rows near the end of the 32-bit range can be
    // shown without appending billions of frames.
    NumberedRowsModel(uint32_t lastNumber, std::vector<uint32_t> ids) : lastNumber_(lastNumber), ids_(std::move(ids)) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(ids_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kListColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        const auto row = static_cast<size_t>(index.row());
        const CAN_Message record = {1, 0, ids_[row], 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
        // Counts back from the last row: with three identifiers and the last number 4294967295,
        // row 0 is 4294967293 and row 2 is 4294967295.
        const auto number = lastNumber_ - static_cast<uint32_t>(ids_.size() - 1 - row);
        // Uses the real model's formatting, so the texts measured here are those the panel would
        // show.
        return ReceivedFramesModel::CellText(record, number, index.column());
    }

private:
    uint32_t lastNumber_;
    std::vector<uint32_t> ids_;
};

// A list with the panel's start widths for its font.
class StartWidthsTest : public ListTest {
protected:
    StartWidthsTest(uint32_t lastNumber, std::vector<uint32_t> ids) : rows_(lastNumber, std::move(ids)) {}

    void SetUp() override {
        Show(rows_);
        // Comes after Show, because the header has no sections to size until the model is set.
        SetStartWidths(list_, BaseUnitsOf(list_.fontMetrics()));
    }

    NumberedRowsModel rows_;
};

// Rows at the far end of a day of polling: numbers of ten digits and
// identifiers of eight, the identifier column narrowed by hand to the
// template's width.
class FarRowsTest : public StartWidthsTest {
protected:
    // The largest 32-bit value, and so the longest row number in decimal: ten digits.
    static constexpr uint32_t kLastNumber = 4294967295u;

    FarRowsTest() : StartWidthsTest(kLastNumber, {0x1abcdef0, 0x12345678, 0x18888888}) {}

    void SetUp() override {
        StartWidthsTest::SetUp();
        const BaseUnits base = BaseUnitsOf(list_.fontMetrics());
        // Must follow the base SetUp, which sets the start widths and would undo this narrowing.
        list_.horizontalHeader()->resizeSection(2, TemplatePixelsToPixels(kListColumns[2].width, base));
    }

    QModelIndex At(int row, int column) const { return rows_.index(row, column); }
    QString Text(int row, int column) const { return At(row, column).data().toString(); }
    // The bare text without the cell's padding: a column narrower than this cuts the text for
    // certain, but one just wider may cut it as well.
    int TextWidth(int row, int column) const { return list_.fontMetrics().horizontalAdvance(Text(row, column)); }
    int Width(int column) const { return list_.horizontalHeader()->sectionSize(column); }

    // The tooltip that hovering over a cell shows; empty when the list
    // declines to show one.
    QString HoverText(int row, int column) {
        const QPoint at = list_.visualRect(At(row, column)).center();
        // Sends the tooltip event straight to the viewport, which spares the test the mouse
        // movement and the delay before a real tooltip.
        QHelpEvent hover(QEvent::ToolTip, at, list_.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list_.viewport(), &hover);
        // Both conditions are needed: a tooltip from the previous cell may still be on screen when
        // the list declines the event for this one.
        return hover.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

TEST_F(FarRowsTest, ACellTooNarrowForItsTextShowsItInFullAsItsTooltip) {
    EXPECT_EQ(Text(2, 0), "4294967295");
    const PaintedCells cells = PaintCells(list_);
    for (const auto& [place, cell] : cells) {
        if (place.second != 0 && place.second != 2) continue;
        EXPECT_NE(cell.shown, cell.text) << "a ten-digit number and a narrowed identifier are cut";
        // Text that does not fit ends in an ellipsis, so its beginning stays readable.
        EXPECT_TRUE(cell.shown.endsWith(QChar(0x2026))) << cell.shown.toStdString();
    }
    for (int row = 0; row < 3; ++row) {
        for (const int column : {0, 2}) {
            SCOPED_TRACE(Text(row, column).toStdString());
            // Checks the premise first: with a font so narrow that the text fitted, a missing
            // tooltip would be right.
            ASSERT_LT(Width(column), TextWidth(row, column)) << "this width cuts this text";
            EXPECT_EQ(list_.CellToolTip(At(row, column)), Text(row, column));
            EXPECT_EQ(HoverText(row, column), Text(row, column));
        }
    }
    // A cell wide enough for its text needs no tooltip.
    for (const int column : {1, 4, 5, 12}) {
        // The 8 pixels leave room for the cell's padding, so that the text surely fits.
        ASSERT_GT(Width(column), TextWidth(0, column) + 8);
        EXPECT_TRUE(list_.CellToolTip(At(0, column)).isEmpty()) << column;
        EXPECT_TRUE(HoverText(0, column).isEmpty()) << column;
    }
}

TEST_F(FarRowsTest, ADoubleClickOnABorderFitsTheColumnToItsTexts) {
    QHeaderView& header = *list_.horizontalHeader();
    for (const int column : {0, 2}) {
        SCOPED_TRACE(column);
        // The last pixel of the section, inside the strip where the header takes the mouse for
        // resizing rather than for a click on the heading.
        const int border = header.sectionViewportPosition(column) + header.sectionSize(column) - 1;
        QTest::mouseDClick(header.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(border, header.height() / 2));
        for (int row = 0; row < 3; ++row) {
            EXPECT_GE(Width(column), TextWidth(row, column)) << Text(row, column).toStdString();
            EXPECT_TRUE(list_.CellToolTip(At(row, column)).isEmpty()) << Text(row, column).toStdString();
        }
        // An upper bound next to the lower one above: 40 pixels leave room for padding but would
        // expose a column simply made very wide.
        EXPECT_LT(Width(column), TextWidth(2, column) + 40) << "fitted, not merely widened";
    }
}

TEST_F(FarRowsTest, DraggingABorderResizesTheColumn) {
    QHeaderView& header = *list_.horizontalHeader();
    const int before = Width(1);
    const int border = header.sectionViewportPosition(1) + before - 1;
    const int y = header.height() / 2;
    QTest::mousePress(header.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(border, y));
    // Two moves, as in a real drag. The width follows the distance from the press, so the result
    // is 30 more pixels and not 15 + 30.
    QTest::mouseMove(header.viewport(), QPoint(border + 15, y));
    QTest::mouseMove(header.viewport(), QPoint(border + 30, y));
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(border + 30, y));
    EXPECT_EQ(Width(1), before + 30);
    EXPECT_EQ(list_.visualRect(At(0, 2)).left(), header.sectionViewportPosition(2)) << "the next column moves along";
}

// One row for each hex digit, its identifier 1 and seven of that digit, so
// that a font's widest digit is among them; the rows numbered up to 999999.
std::vector<uint32_t> EightDigitIdentifiers() {
    std::vector<uint32_t> ids;
    // The product repeats the digit seven times: digit 0 gives 0x10000000, and digit 15 gives
    // 0x0fffffff and so 0x1fffffff.
    for (uint32_t digit = 0; digit < 16; ++digit) ids.push_back(0x10000000u | digit * 0x1111111u);
    return ids;
}

class SixDigitRowsTest : public StartWidthsTest {
protected:
    // Sixteen identifiers make the rows 999984 to 999999, each number six digits long.
    SixDigitRowsTest() : StartWidthsTest(999999, EightDigitIdentifiers()) {}

    void SetUp() override {
        StartWidthsTest::SetUp();
        // Room for all columns and for 25 rows where 16 are needed, so that no cell misses
        // painting for lack of space. It uses the header's length and must therefore follow the
        // start widths.
        list_.resize(list_.horizontalHeader()->length() + 40, 25 * kRowHeight);
    }
};

TEST_F(SixDigitRowsTest, StartWidthsShowAnEightDigitIdentifierAndASixDigitRowNumberWhole) {
    const PaintedCells cells = PaintCells(list_);
    ASSERT_EQ(cells.size(), 16u * kListColumnCount) << "every cell in view";
    EXPECT_EQ(cells.at({15, 0}).text, "999999");
    EXPECT_EQ(cells.at({0, 2}).text, "10000000");
    EXPECT_EQ(cells.at({15, 2}).text, "1fffffff");
    for (const auto& [place, cell] : cells) {
        // Shown and full text agree only if nothing was cut, and the empty tooltip below must come
        // to the same verdict.
        EXPECT_EQ(cell.shown, cell.text) << "row " << place.first << ", column " << place.second;
        EXPECT_TRUE(list_.CellToolTip(rows_.index(place.first, place.second)).isEmpty());
    }
}

TEST_F(SixDigitRowsTest, OnlyColumnsThatWouldCutTheirValuesAreWidened) {
    const BaseUnits base = BaseUnitsOf(list_.fontMetrics());
    for (int column = 0; column < kListColumnCount; ++column) {
        const int templateWidth = TemplatePixelsToPixels(kListColumns[column].width, base);
        const int width = list_.horizontalHeader()->sectionSize(column);
        EXPECT_GE(width, templateWidth) << column;
        // A column left at the template's width has nothing more to prove; the next step concerns
        // those that were widened.
        if (width > templateWidth) {
            // One pixel less would cut the column's widest value.
            list_.horizontalHeader()->resizeSection(column, width - 1);
            // One cut cell in the column is enough, as the widest value alone decides the width.
            bool cut = false;
            for (const auto& [place, cell] : PaintCells(list_))
                cut |= place.second == column && cell.shown != cell.text;
            EXPECT_TRUE(cut) << "column " << column << " widened further than its values need";
            // Puts the start width back, so that the next column is tested in the same layout.
            list_.horizontalHeader()->resizeSection(column, width);
        }
    }
}

}  // namespace
}  // namespace vantrel::test
