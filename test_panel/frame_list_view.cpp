// SPDX-License-Identifier: MIT
#include "frame_list_view.h"

#include <algorithm>
#include <limits>

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "frame_list_accessible.h"

namespace vantrel {
namespace {

// Places, scrolls, selects and paints equal-height rows by arithmetic on the scroll bar's value.
// Points become indexes through RowFloorAt and the header, and indexes become rectangles through
// RowTop and visualRect. Both directions start from ContentOffset, the bar's value times
// scrollUnit_, so that value and unit must change together, which UpdateVerticalScrollBar sees to.
// A change of row count, row height or section size has to refresh the scroll bar ranges as well
// as repaint. Content positions are 64-bit, since a row number times the row height can pass the
// int range.
constexpr int kGridLineWidth = 1;
constexpr int64_t kIntMax = std::numeric_limits<int>::max();

// Half the int range, so that a position plus a size or a pointer position
// still fits.
int ClampToInt(int64_t value) {
    constexpr int64_t kLimit = kIntMax / 2;
    return static_cast<int>(std::clamp(value, -kLimit, kLimit));
}

// Rounds towards minus infinity, where plain division rounds towards zero. With a divisor of 20,
// -1 and -20 both give -1 and -21 gives -2, so a point just above the first row does not count as
// row 0.
int64_t FloorDiv(int64_t value, int divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

FrameListView::FrameListView(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)), rowHeight_(fontMetrics().height()) {
    InstallFrameListAccessibility();
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    connect(header_, &QHeaderView::geometriesChanged, this, &FrameListView::updateGeometries);
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &FrameListView::ResizeColumnToContents);
}

// The header outlives this part of the view: hidden as the widget goes, it
// must no longer reach it.
FrameListView::~FrameListView() {
    header_->disconnect(this);
    // The model may outlive the view, and a removal signalled during the rest of the teardown must
    // not reach RowsRemoved.
    disconnect(rowsRemoved_);
}

void FrameListView::setModel(QAbstractItemModel* model) {
    // Drops the old model's connection first, so that a replaced model no longer drives this view
    // and setting the same model twice does not connect it twice. Before the first model the
    // handle is empty and this does nothing.
    disconnect(rowsRemoved_);
    QAbstractItemView::setModel(model);
    header_->setModel(model);
    if (model != nullptr) {
        rowsRemoved_ = connect(model, &QAbstractItemModel::rowsRemoved, this, &FrameListView::RowsRemoved);
    }
}

void FrameListView::setRowHeight(int pixels) {
    // RowFloorAt and moveCursor divide by the row height, so it must stay at least 1.
    rowHeight_ = std::max(pixels, 1);
    updateGeometries();
    viewport()->update();
}

void FrameListView::setShowGrid(bool show) {
    showGrid_ = show;
    // A repaint is enough: the grid line is taken out of the cell, not added to the row or
    // section, so no position or scroll range depends on it.
    viewport()->update();
}

QRect FrameListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || isIndexHidden(index)) {
        return {};
    }
    const int grid = showGrid_ ? kGridLineWidth : 0;
    // The grid's pixel is left off the right and bottom: a section 80 wide and a row 20 high give
    // a cell of 79 by 19, and PaintGrid draws in the pixel left over.
    return QRect(header_->sectionViewportPosition(index.column()), RowTop(index.row()),
                 header_->sectionSize(index.column()) - grid, rowHeight_ - grid);
}

void FrameListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex()) return;
    const int64_t top = int64_t{index.row()} * rowHeight_;
    // The content offset at which the row's bottom edge meets the viewport's. With rows of 20 and
    // a viewport of 410, row 25 has its top at 500 and is bottom-aligned at 110. It is negative
    // for the first rows, which ScrollToContentOffset turns into 0.
    const int64_t bottomAligned = top + rowHeight_ - viewport()->height();
    const int64_t offset = ContentOffset();
    switch (hint) {
        case EnsureVisible:
            if (top < offset) {
                ScrollToContentOffset(top, false);
            } else if (bottomAligned > offset) {
                // Rounds up, because with whole-row steps rounding down would leave the row's
                // lower part below the viewport.
                ScrollToContentOffset(bottomAligned, true);
            }
            break;
        case PositionAtTop: ScrollToContentOffset(top, false); break;
        case PositionAtBottom: ScrollToContentOffset(bottomAligned, true); break;
        // Halfway between top- and bottom-aligned: for 500 and 110 the offset is 305, which puts
        // the row at viewport y 195, in the middle of 410 pixels.
        case PositionAtCenter: ScrollToContentOffset((top + bottomAligned) / 2, false); break;
    }
    // A hidden column has no horizontal place to scroll to, but its row has been brought into view
    // by now.
    if (isIndexHidden(index)) return;
    const int left = header_->sectionPosition(index.column());
    const int right = left + header_->sectionSize(index.column());
    QScrollBar* bar = horizontalScrollBar();
    if (left < bar->value()) {
        bar->setValue(left);
    } else if (right > bar->value() + viewport()->width()) {
        // A section wider than the viewport shows its left edge: with left 300, right 900 and a
        // viewport of 400, the smaller of 300 and 500 wins.
        bar->setValue(std::min(left, right - viewport()->width()));
    }
}

QModelIndex FrameListView::indexAt(const QPoint& point) const {
    const int64_t row = RowFloorAt(point.y());
    const int column = header_->logicalIndexAt(point.x());
    // The row is checked while still 64-bit, so the cast below cannot overflow. Points beyond the
    // rows or columns give an invalid index.
    if (row < 0 || row >= RowCount() || column < 0) return {};
    return model()->index(static_cast<int>(row), column, rootIndex());
}

int FrameListView::sizeHintForColumn(int column) const {
    if (model() == nullptr || column < 0 || column >= model()->columnCount(rootIndex())) return -1;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    const RowSpan rows = RowsIn(viewport()->rect());
    for (int row = rows.first; row <= rows.last; ++row) {
        const QModelIndex index = model()->index(row, column, rootIndex());
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    // Adds back the pixel that visualRect takes for the grid, otherwise the widest text would be
    // elided by one pixel.
    return width + (showGrid_ ? kGridLineWidth : 0);
}

int FrameListView::SectionWidthForText(const QString& text) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = text;
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    return cell.width() + (showGrid_ ? kGridLineWidth : 0);
}

void FrameListView::ResizeColumnToContents(int column) {
    // The heading's size hint is the lower bound, so a column with no rows in view still fits its
    // heading, and the -1 for an unknown column never wins.
    header_->resizeSection(column, std::max(sizeHintForColumn(column), header_->sectionSizeHint(column)));
}

QString FrameListView::CellToolTip(const QModelIndex& index) const {
    const QRect cell = visualRect(index);
    if (cell.isNull()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = cell;
    option.text = index.data(Qt::DisplayRole).toString();
    option.features |= QStyleOptionViewItem::HasDisplay;
    // The style elides a cell's text to its text area less a margin each side.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // The option must already hold the cell's rectangle and text, as the style works out the text
    // area from them. If that area is 77 wide and the margin 3, the room is 71 and a text 72 wide
    // gets a tooltip.
    const int room = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this).width() - 2 * margin;
    return option.fontMetrics.horizontalAdvance(option.text) > room ? option.text : QString();
}

bool FrameListView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QAbstractItemView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = CellToolTip(index);
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // Passing the cell's rectangle makes Qt hide the tooltip once the pointer leaves the cell.
        QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    }
    // Handled even when no text is shown, so the base class does not go on to its own tooltip
    // handling.
    return true;
}

QModelIndex FrameListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = RowCount();
    if (rows == 0 || header_->count() == 0) return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return model()->index(0, header_->logicalIndex(0), rootIndex());
    int64_t row = current.row();
    // Left and right step through the visual order, so they follow the columns as displayed even
    // after sections were moved. The result is mapped back to a logical column at the end.
    int visual = header_->visualIndex(current.column());
    const int page = std::max(1, viewport()->height() / rowHeight_);
    switch (action) {
        case MoveUp:
        case MovePrevious: --row; break;
        case MoveDown:
        case MoveNext: ++row; break;
        case MovePageUp: row -= page; break;
        case MovePageDown: row += page; break;
        case MoveHome: row = 0; break;
        case MoveEnd: row = rows - 1; break;
        case MoveLeft: --visual; break;
        case MoveRight: ++visual; break;
    }
    // Steps past either end stop at the first or last row: from row 7 of 10, a page of 20 gives 27
    // and then 9. The 64-bit row keeps the sum from overflowing first.
    row = std::clamp<int64_t>(row, 0, rows - 1);
    visual = std::clamp(visual, 0, header_->count() - 1);
    return model()->index(static_cast<int>(row), header_->logicalIndex(visual), rootIndex());
}

int FrameListView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int FrameListView::verticalOffset() const { return ClampToInt(ContentOffset()); }

bool FrameListView::isIndexHidden(const QModelIndex& index) const { return header_->isSectionHidden(index.column()); }

void FrameListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = RowCount();
    if (rows == 0 || header_->count() == 0 || selectionModel() == nullptr) return;
    const QRect area = rect.normalized();
    // A drag may leave the viewport or pass the last row, so its corners snap to the nearest row,
    // as VisualColumnNear does for columns. The early return above matters here: with no rows the
    // clamp's upper bound would lie below its lower one.
    const auto rowNear = [&](int y) { return static_cast<int>(std::clamp<int64_t>(RowFloorAt(y), 0, rows - 1)); };
    const QModelIndex topLeft =
        model()->index(rowNear(area.top()), header_->logicalIndex(VisualColumnNear(area.left())), rootIndex());
    const QModelIndex bottomRight =
        model()->index(rowNear(area.bottom()), header_->logicalIndex(VisualColumnNear(area.right())), rootIndex());
    selectionModel()->select(QItemSelection(topLeft, bottomRight), command);
}

QRegion FrameListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const RowSpan visible = RowsIn(viewport()->rect());
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex()) continue;
        // Cutting the range to the rows in view keeps the cost and the height computed below
        // small, even when the whole list is selected.
        const int top = std::max(range.top(), visible.first);
        const int bottom = std::min(range.bottom(), visible.last);
        if (top > bottom) continue;
        for (int column = range.left(); column <= range.right(); ++column) {
            if (header_->isSectionHidden(column)) continue;
            region += QRect(header_->sectionViewportPosition(column), RowTop(top), header_->sectionSize(column),
                            (bottom - top + 1) * rowHeight_);
        }
    }
    return region;
}

// Rows added while the list shows its last row keep the list at its end, as
// a log viewer does; scrolled up, the list stays where the user put it.
void FrameListView::rowsInserted(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsInserted(parent, first, last);
    if (parent != rootIndex()) return;
    // Must be read before the scroll bar is updated. With 100 rows of 20 in a viewport of 400,
    // value and maximum are both 1600; one more row raises the maximum to 1620 and the list would
    // no longer seem to be at its end. A list too short to scroll has both at 0 and so counts as
    // at its end.
    const bool following = AtBottom();
    UpdateVerticalScrollBar();
    if (following) scrollToBottom();
    // The new rows and every row after them move into place.
    const int top = std::max(RowTop(first), 0);
    if (top < viewport()->height()) viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

bool FrameListView::AtBottom() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

void FrameListView::RowsRemoved(const QModelIndex& parent) {
    if (parent != rootIndex()) return;
    // Connected to the signal sent after the removal, so RowCount already gives the new number.
    // The bar pulls its value back by itself if the range shrank below it.
    UpdateVerticalScrollBar();
    viewport()->update();
}

void FrameListView::updateGeometries() {
    // Changing the margins, header or scroll bars below can resize the viewport or emit header
    // signals, which lead back here. The flag stops that recursion.
    if (updatingGeometries_) return;
    updatingGeometries_ = true;
    const int headerHeight = header_->isHidden() ? 0 : header_->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    // Read after the margins are set, so the viewport already starts below the header, which goes
    // into the strip above it.
    const QRect area = viewport()->geometry();
    header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    // A scroll bar that appears or goes narrows or widens the viewport, which
    // changes the other's range: settle within a few passes.
    QSize viewportSize;
    // The size starts out invalid, so the first pass runs, and a pass that leaves the viewport's
    // size alone is the last one.
    for (int pass = 0; pass < 3 && viewportSize != viewport()->size(); ++pass) {
        viewportSize = viewport()->size();
        UpdateHorizontalScrollBar();
        UpdateVerticalScrollBar();
    }
    updatingGeometries_ = false;
    QAbstractItemView::updateGeometries();
}

void FrameListView::UpdateHorizontalScrollBar() {
    QScrollBar* bar = horizontalScrollBar();
    const int width = viewport()->width();
    bar->setSingleStep(rowHeight_);
    bar->setPageStep(width);
    bar->setRange(0, std::max(0, header_->length() - width));
}

void FrameListView::UpdateVerticalScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    const int64_t content = ContentHeight();
    const int unit = content > kIntMax ? rowHeight_ : 1;
    // Taken before scrollUnit_ changes and before setRange can cut the value, as ContentOffset
    // multiplies the bar's value by the old unit.
    const int64_t offset = ContentOffset();
    const bool unitChanged = unit != scrollUnit_;
    scrollUnit_ = unit;
    bar->setSingleStep(unit == 1 ? rowHeight_ : 1);
    bar->setPageStep(std::max(1, height / unit));
    // Rounds up so that the last row can be shown whole. For 107374183 rows of 20 in a viewport of
    // 410 the unit is 20 and the maximum 107374163, where rounding down would stop half a row
    // short.
    bar->setRange(0, static_cast<int>((std::max<int64_t>(content - height, 0) + unit - 1) / unit));
    if (unitChanged) {
        // Converts the saved position into the new unit, otherwise the same value would mean a
        // place many times nearer to or farther from the top.
        bar->setValue(static_cast<int>(std::min<int64_t>(offset / unit, bar->maximum())));
        viewport()->update();
    }
}

void FrameListView::ScrollToContentOffset(int64_t offset, bool roundUp) {
    const int64_t pixels = std::max<int64_t>(offset, 0);
    // With a unit of 20, an offset of 410 becomes step 21 rounded up and step 20 rounded down.
    // With a unit of 1 the two agree.
    const int64_t steps = roundUp ? (pixels + scrollUnit_ - 1) / scrollUnit_ : pixels / scrollUnit_;
    QScrollBar* bar = verticalScrollBar();
    // Limited to the maximum while still 64-bit, so the cast fits.
    bar->setValue(static_cast<int>(std::min<int64_t>(steps, bar->maximum())));
}

void FrameListView::scrollContentsBy(int dx, int dy) {
    if (dx != 0) header_->setOffset(horizontalScrollBar()->value());
    // The deltas are bar steps, which are pixels only while the unit is 1. With whole-row steps,
    // shifting the picture by dy would move it too little, so everything is repainted.
    if (scrollUnit_ == 1) {
        scrollDirtyRegion(dx, dy);
        viewport()->scroll(dx, dy);
    } else {
        viewport()->update();
    }
}

void FrameListView::paintEvent(QPaintEvent* event) {
    const QRect area = event->rect();
    const RowSpan rows = RowsIn(area);
    if (rows.first > rows.last || header_->count() == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int firstColumn = VisualColumnNear(area.left());
    const int lastColumn = VisualColumnNear(area.right());
    for (int row = rows.first; row <= rows.last; ++row) {
        for (int visual = firstColumn; visual <= lastColumn; ++visual) {
            const int column = header_->logicalIndex(visual);
            if (!header_->isSectionHidden(column)) PaintCell(painter, option, model()->index(row, column, rootIndex()));
        }
    }
    if (showGrid_) PaintGrid(painter, option, area, rows);
}

void FrameListView::PaintCell(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    cell.rect = visualRect(index);
    // There is a selection model here because painting needs rows, hence a model, and the base
    // class creates the selection model along with it.
    if (selectionModel()->isSelected(index)) cell.state |= QStyle::State_Selected;
    if (index == currentIndex() && (hasFocus() || viewport()->hasFocus())) cell.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
    itemDelegateForIndex(index)->paint(&painter, cell, index);
}

// A line under each row and right of each column, as far as rows and
// columns reach.
void FrameListView::PaintGrid(QPainter& painter, const QStyleOptionViewItem& option, const QRect& area,
                              RowSpan rows) const {
    const int gridHint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
    painter.setPen(QColor::fromRgba(static_cast<QRgb>(gridHint)));
    // The viewport x of the last column's last pixel. When the columns end left of the painted
    // area, the row loop's condition keeps lines from being drawn backwards.
    const int right = std::min(area.right(), header_->length() - header_->offset() - 1);
    const int bottom = std::min(area.bottom(), RowTop(rows.last) + rowHeight_ - 1);
    for (int row = rows.first; row <= rows.last && right >= area.left(); ++row) {
        // The pixel row that visualRect leaves free: with a height of 20, row 0's cell covers y 0
        // to 18 and its line is at 19.
        const int y = RowTop(row) + rowHeight_ - 1;
        painter.drawLine(area.left(), y, right, y);
    }
    for (int visual = 0; visual < header_->count(); ++visual) {
        const int column = header_->logicalIndex(visual);
        if (header_->isSectionHidden(column)) continue;
        const int x = header_->sectionViewportPosition(column) + header_->sectionSize(column) - 1;
        if (x >= area.left() && x <= area.right()) painter.drawLine(x, area.top(), x, bottom);
    }
}

int FrameListView::RowCount() const {
    const QAbstractItemModel* frames = model();
    return frames == nullptr ? 0 : frames->rowCount(rootIndex());
}

int64_t FrameListView::ContentOffset() const { return int64_t{verticalScrollBar()->value()} * scrollUnit_; }

int FrameListView::RowTop(int row) const { return ClampToInt(int64_t{row} * rowHeight_ - ContentOffset()); }

int64_t FrameListView::RowFloorAt(int y) const { return FloorDiv(ContentOffset() + y, rowHeight_); }

FrameListView::RowSpan FrameListView::RowsIn(const QRect& area) const {
    const int64_t first = std::max<int64_t>(RowFloorAt(area.top()), 0);
    const int64_t last = std::min<int64_t>(RowFloorAt(area.bottom()), RowCount() - 1);
    // Keeps an empty span at first = last + 1: no rows give 0 and -1, and an area below the last
    // of 10 rows gives 10 and 9. Loops over it then do not run, and first stays within int.
    return {static_cast<int>(std::min(first, last + 1)), static_cast<int>(last)};
}

int FrameListView::VisualColumnNear(int x) const {
    const int visual = header_->visualIndexAt(x);
    if (visual >= 0) return visual;
    // The header found no section at x, so x lies left of the columns or past them. With no
    // columns this would be -1, so callers check the header's count first.
    return x + header_->offset() < 0 ? 0 : header_->count() - 1;
}

}  // namespace vantrel
