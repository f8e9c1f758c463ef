/* SPDX-License-Identifier: MIT */
// FrameListView: the received-frames list. Every row has the same height,
// so a row's place is computed from its number rather than stored: adding a
// row, scrolling to the end and painting cost the same however many frames
// have arrived, and painting visits only the rows in view. Columns come from
// a horizontal header, whose sections the user drags to resize and fits to
// their texts with a double click on a border; selection is the item view's
// own. A cell too narrow for its text shows it elided, and in full as its
// tooltip.
#pragma once

#include <cstdint>

#include <QAbstractItemView>
#include <QHeaderView>

namespace vantrel {

class FrameListView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit FrameListView(QWidget* parent = nullptr);
    ~FrameListView() override;

    void setModel(QAbstractItemModel* model) override;

    QHeaderView* horizontalHeader() const { return header_; }
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int pixels);
    bool showGrid() const { return showGrid_; }
    void setShowGrid(bool show);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

    // The widest text of a column among the rows in view: a long list costs
    // no more to fit than a short one.
    int sizeHintForColumn(int column) const override;
    // The narrowest section in which a cell shows `text` whole.
    int SectionWidthForText(const QString& text) const;
    // Fits a column to its heading and the texts of the rows in view.
    void ResizeColumnToContents(int column);
    // The cell's full text where the cell shows it cut, else empty.
    QString CellToolTip(const QModelIndex& index) const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct RowSpan {
        int first;
        int last;  // below first when the span is empty
    };

    int RowCount() const;
    int64_t ContentHeight() const { return int64_t{RowCount()} * rowHeight_; }
    // Pixels of content above the viewport.
    int64_t ContentOffset() const;
    // The viewport's y of a row's top, kept within the int range for rows far
    // out of view.
    int RowTop(int row) const;
    // The number of the row at viewport y, were there rows everywhere.
    int64_t RowFloorAt(int y) const;
    // The rows of the model that `area` of the viewport shows.
    RowSpan RowsIn(const QRect& area) const;
    // The visual column at viewport x, the nearest one outside the columns.
    int VisualColumnNear(int x) const;

    bool AtBottom() const;
    void RowsRemoved(const QModelIndex& parent);
    void UpdateVerticalScrollBar();
    void UpdateHorizontalScrollBar();
    void ScrollToContentOffset(int64_t offset, bool roundUp);
    void PaintCell(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void PaintGrid(QPainter& painter, const QStyleOptionViewItem& option, const QRect& area, RowSpan rows) const;

    QHeaderView* header_;
    int rowHeight_;
    bool showGrid_ = true;
    // Pixels per scroll bar step: 1, or a whole row once the list is taller
    // than the scroll bar's int range.
    int scrollUnit_ = 1;
    bool updatingGeometries_ = false;
    QMetaObject::Connection rowsRemoved_;
};

}  // namespace vantrel
