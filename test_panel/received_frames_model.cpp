// SPDX-License-Identifier: MIT
#include "received_frames_model.h"

#include <algorithm>

namespace vantrel {
namespace {

// Serves a vector of CAN records to a table view. Append announces each new row, and the view then
// asks data for its cells, which come from CellText and, past the fixed columns, from DataCell. A
// record's index is also the number shown in its row, so the order of the vector must not change.
constexpr int kMaxDataBytes = sizeof(CAN_Message::Data);

QString DataCell(const CAN_Message& record, int byte) {
    // The cap keeps a DLC above the array's size from reading past Data. With a DLC of 3, bytes 0
    // to 2 show and the rest stay blank.
    if (byte >= std::min<int>(record.DLC, kMaxDataBytes)) return {};
    return QString::asprintf("%02X", record.Data[byte]);
}

}  // namespace

void ReceivedFramesModel::Append(const CAN_Message& record) {
    const int row = static_cast<int>(records_.size());
    // Must come before the vector grows, with endInsertRows after, or attached views lose step
    // with the rows.
    beginInsertRows({}, row, row);
    records_.push_back(record);
    endInsertRows();
}

QString ReceivedFramesModel::CellText(const CAN_Message& record, uint32_t number, int column) {
    switch (column) {
        case 0: return QString::asprintf("%lu", static_cast<unsigned long>(number));
        case 1: return QString::asprintf("%d", record.Mode);
        case 2: return QString::asprintf("%lx", static_cast<unsigned long>(record.ID));
        case 3: return QString::asprintf("%d", record.RTR);
        case 4: return QString::asprintf("%d", record.DLC);
        // Column 7 shows data byte 7 - 5 = 2.
        default: return DataCell(record, column - kFirstDataColumn);
    }
}

int ReceivedFramesModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int ReceivedFramesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kListColumnCount;
}

QVariant ReceivedFramesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    const auto row = static_cast<uint32_t>(index.row());
    return CellText(records_[row], row, index.column());
}

QVariant ReceivedFramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumnCount) return {};
    if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignCenter);
    if (role == Qt::DisplayRole) return QString::fromLatin1(kListColumns[section].heading);
    return {};
}

}  // namespace vantrel
