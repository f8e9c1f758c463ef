// SPDX-License-Identifier: MIT
#include "frame_list_accessible.h"

#include <map>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>

#include "frame_list_view.h"

namespace vantrel {
namespace {

// One less than the first data row, so that row + 1 numbers the rows from the header on and the
// header's cells sort first in the cell map.
constexpr int kHeaderRow = -1;

class FrameListAccessible;

// One cell of the list, or of its header row (row kHeaderRow).
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(FrameListView* list, int row, int column) : list_(list), row_(row), column_(column) {}

    // Checked afresh at each call, because a client may hold a cell after the list is destroyed or
    // has shrunk. The header row, being -1, passes the row test even in an empty list.
    bool isValid() const override { return list_ != nullptr && column_ < Model()->columnCount() && row_ < Rows(); }
    // A cell has no QObject behind it, which is why it is registered by interface and found again
    // by its id.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Qt keeps one interface for each object, so this yields the same pointer each time;
    // indexOfChild of the list relies on that when it compares table() with itself.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    // The text is read from the model at each call and never stored, so changed data needs no
    // update of the cell.
    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Name) return {};
        if (row_ == kHeaderRow) return Model()->headerData(column_, Qt::Horizontal, Qt::DisplayRole).toString();
        return Index().data(Qt::DisplayRole).toString();
    }

    QRect rect() const override {
        if (row_ == kHeaderRow) {
            const QHeaderView* header = list_->horizontalHeader();
            // The section's position already allows for horizontal scrolling, and it is relative
            // to the header's viewport, so that viewport must do the mapping to the screen.
            const QRect section(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                                header->height());
            return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
        }
        // The cell's rectangle is relative to the list's viewport, not to the list, whose own
        // origin lies outside it when headers or a frame are present.
        const QRect cell = list_->visualRect(Index());
        return QRect(list_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }

    QAccessible::Role role() const override {
        return row_ == kHeaderRow ? QAccessible::ColumnHeader : QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (row_ == kHeaderRow) return state;
        state.selectable = true;
        state.selected = isSelected();
        // A cell scrolled out of view still exists and can be selected; it is only reported as
        // invisible.
        state.invisible = !list_->viewport()->rect().intersects(list_->visualRect(Index()));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast must come before the conversion to void*: the table-cell part is the second
        // base and has its own address, which the caller takes the pointer to be.
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override {
        // The header row is ruled out first, since row -1 has no model index.
        return row_ != kHeaderRow && list_->selectionModel() != nullptr && list_->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    const QAbstractItemModel* Model() const { return list_->model(); }
    int Rows() const { return Model()->rowCount(list_->rootIndex()); }
    QModelIndex Index() const { return Model()->index(row_, column_, list_->rootIndex()); }

    // Becomes null when the list is destroyed, which isValid tests before anything else.
    QPointer<FrameListView> list_;
    int row_;
    int column_;
};

class FrameListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit FrameListAccessible(FrameListView* list) : QAccessibleWidget(list, QAccessible::Table) {}
    // Starting at the header row takes in every cell, so no registered cell outlives its table.
    ~FrameListAccessible() override { ForgetCells(kHeaderRow); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The header row's cells, then each row's, left to right.
    int childCount() const override { return HasModel() ? (rowCount() + 1) * columnCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
        // Undoes the numbering of indexOfChild: with 3 columns, child 7 is row 7 / 3 - 1 = 1,
        // column 7 % 3 = 1, and back again (1 + 1) * 3 + 1 = 7. Children 0 to 2 are the header's
        // cells.
        return Cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const QAccessibleTableCellInterface* cell =
            child == nullptr ? nullptr : const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        // A cell of another table would yield a plausible but wrong number, so its table must be
        // this very interface.
        if (cell == nullptr || cell->table() != this) return -1;
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, while indexAt expects the viewport's; a point
        // over no cell gives null.
        const QPoint point = List()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = List()->indexAt(point);
        return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Cell itself checks no range and would make a cell for any place, so it is done here. Row
        // -1 is refused too: header cells are reached through child or columnHeaderCells.
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
        return Cell(row, column);
    }
    int selectedCellCount() const override { return static_cast<int>(SelectedIndexes().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : SelectedIndexes()) cells << Cell(index.row(), index.column());
        return cells;
    }
    QString columnDescription(int column) const override {
        return HasModel() ? List()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return static_cast<int>(selectedColumns().size()); }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return HasModel() ? List()->model()->columnCount(List()->rootIndex()) : 0; }
    int rowCount() const override { return HasModel() ? List()->model()->rowCount(List()->rootIndex()) : 0; }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        if (Selection() == nullptr) return columns;
        // Counts a column only when all its rows are selected; selectedRows likewise wants whole
        // rows. Each gives one index per line, so no number repeats.
        for (const QModelIndex& index : Selection()->selectedColumns()) columns << index.column();
        return columns;
    }
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (Selection() == nullptr) return rows;
        for (const QModelIndex& index : Selection()->selectedRows()) rows << index.row();
        return rows;
    }
    bool isColumnSelected(int column) const override {
        return Selection() != nullptr && Selection()->isColumnSelected(column, List()->rootIndex());
    }
    bool isRowSelected(int row) const override {
        return Selection() != nullptr && Selection()->isRowSelected(row, List()->rootIndex());
    }
    bool selectRow(int row) override {
        // Select without a clearing flag adds to what is already selected, and Rows widens the
        // index in column 0 to the full row.
        return SelectLine(row, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    bool unselectRow(int row) override {
        return SelectLine(row, 0, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
    // The list selects whole rows only.
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // Cells are made on demand and kept by place; a change of structure
    // forgets those it moves.
    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        using Change = QAccessibleTableModelChangeEvent;
        // Changed data moves no cell, and cells hold no data, so nothing is dropped. Rows inserted
        // or removed at row 2 shift what follows: cells from row 2 on are forgotten, while the
        // header and rows 0 and 1 keep their ids. A reset or a change of columns can move any
        // cell, so all go.
        switch (event->modelChangeType()) {
            case Change::DataChanged: return;
            case Change::RowsInserted:
            case Change::RowsRemoved: ForgetCells(event->firstRow()); return;
            default: ForgetCells(kHeaderRow); return;
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a FrameListView.
    FrameListView* List() const { return static_cast<FrameListView*>(widget()); }
    bool HasModel() const { return List()->model() != nullptr; }
    QItemSelectionModel* Selection() const { return List()->selectionModel(); }
    QModelIndexList SelectedIndexes() const {
        return Selection() == nullptr ? QModelIndexList() : Selection()->selectedIndexes();
    }

    bool SelectLine(int row, int column, QItemSelectionModel::SelectionFlags flags) {
        // A row out of range, the header's -1 included, changes nothing and reports false to the
        // client.
        if (Selection() == nullptr || row < 0 || row >= rowCount()) return false;
        Selection()->select(List()->model()->index(row, column, List()->rootIndex()), flags);
        return true;
    }

    // Gives the same interface for the same place until ForgetCells drops it, so a client sees a
    // stable identity. Callers must have checked the range.
    QAccessibleInterface* Cell(int row, int column) const {
        const auto place = std::make_pair(row, column);
        const auto known = cells_.find(place);
        if (known != cells_.end()) return QAccessible::accessibleInterface(known->second);
        auto* cell = new CellAccessible(List(), row, column);
        // Registering hands the cell to Qt, which owns it from then on; the map keeps only the id,
        // and the cell must be deleted through QAccessible.
        cells_.emplace(place, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    // Forgets the cells of `first` and the rows after it.
    void ForgetCells(int first) {
        // The map sorts by row, then column, so the cells to drop form one run up to its end.
        // Erasing returns the next entry, which keeps the loop valid.
        for (auto cell = cells_.lower_bound({first, 0}); cell != cells_.end(); cell = cells_.erase(cell)) {
            QAccessible::deleteAccessibleInterface(cell->second);
        }
    }

    // Mutable because the const queries of the accessibility interface create cells as they are
    // asked for.
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    QAccessibleInterface* list = parent();
    // The first children of the list are the header's cells, so the column number is also the
    // child number. A header cell gets itself.
    return {list->child(column_)};
}

QAccessibleInterface* FrameListFactory(const QString& className, QObject* object) {
    auto* list = qobject_cast<FrameListView*>(object);
    // Qt may ask with the names of base classes in turn, so only this class's own name is
    // answered; null lets Qt try another factory.
    if (list == nullptr || className != QLatin1String(FrameListView::staticMetaObject.className())) return nullptr;
    return new FrameListAccessible(list);
}

}  // namespace

void InstallFrameListAccessibility() {
    // The static's initialiser runs once, however often this is called, so the factory is
    // installed a single time. It should run before a list is first queried, because Qt keeps the
    // interface it has already made for an object.
    static const bool installed = [] {
        QAccessible::installFactory(&FrameListFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace vantrel
