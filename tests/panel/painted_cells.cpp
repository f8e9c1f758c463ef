// SPDX-License-Identifier: MIT
#include "painted_cells.h"

#include <QStyledItemDelegate>

namespace vantrel::test {
namespace {

class RecordingDelegate : public QStyledItemDelegate {
public:
    explicit RecordingDelegate(PaintedCells& cells) : cells_(cells) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem drawn = option;
        initStyleOption(&drawn, index);
        cells_[{index.row(), index.column()}] = {drawn.text, option.rect, (option.state & QStyle::State_Selected) != 0};
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    PaintedCells& cells_;
};

}  // namespace

PaintedCells PaintCells(FrameListView& list) {
    PaintedCells cells;
    RecordingDelegate recorder(cells);
    QAbstractItemDelegate* own = list.itemDelegate();
    list.setItemDelegate(&recorder);
    list.viewport()->grab();
    list.setItemDelegate(own);
    return cells;
}

}  // namespace vantrel::test
