/* SPDX-License-Identifier: MIT */
// The received-frames list's model: the records as they arrived, 15 bytes a
// row in one contiguous vector, and the cells of the 13 columns formatted
// only when a view asks for them.
#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>

#include "can_api.h"

namespace vantrel {

// What a column's start width shows whole: `count` of the widest of
// `digits`, the characters of the column's format.
struct WholeDigits {
    int count;
    const char* digits;
};
inline constexpr char kDecimalDigits[] = "0123456789";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

struct ListColumn {
    const char* heading;
    int width;  // pixels in the template's font
    WholeDigits whole;
};

// A row number of six digits and an extended identifier of eight (most
// J1939 traffic has seven or eight) show whole from the start.
inline constexpr ListColumn kListColumns[] = {
    {"NO", 40, {6, kDecimalDigits}},  {"MOD", 40, {1, kDecimalDigits}}, {"ID(Hex)", 60, {8, kLowerHexDigits}},
    {"RTR", 40, {1, kDecimalDigits}}, {"DLC", 40, {1, kDecimalDigits}}, {"D0", 30, {2, kUpperHexDigits}},
    {"D1", 30, {2, kUpperHexDigits}}, {"D2", 30, {2, kUpperHexDigits}}, {"D3", 30, {2, kUpperHexDigits}},
    {"D4", 30, {2, kUpperHexDigits}}, {"D5", 30, {2, kUpperHexDigits}}, {"D6", 30, {2, kUpperHexDigits}},
    {"D7", 30, {2, kUpperHexDigits}},
};
inline constexpr int kListColumnCount = static_cast<int>(std::size(kListColumns));
inline constexpr int kFirstDataColumn = 5;

class ReceivedFramesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Adds a row at index RowCounter() and counts it.
    void Append(const CAN_Message& record);

    // The number of rows added so far; never goes down.
    uint32_t RowCounter() const { return static_cast<uint32_t>(records_.size()); }
    const CAN_Message& Record(uint32_t row) const { return records_[row]; }

    // The text of one cell of row `number`: "%lu" of the number, "%d" of
    // Mode, "%lx" of ID, "%d" of RTR and DLC, then "%02X" of each of the
    // first DLC data bytes (at most 8); the other data cells are empty.
    static QString CellText(const CAN_Message& record, uint32_t number, int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<CAN_Message> records_;
};

}  // namespace vantrel
