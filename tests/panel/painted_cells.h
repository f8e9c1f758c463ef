/* SPDX-License-Identifier: MIT */
// What a frame list paints: each cell the view hands to its delegate, with
// the text the delegate draws, the text the style shows of it (elided where
// the cell is too narrow), where, and whether as selected.
#pragma once

#include <QRect>
#include <QString>

#include <map>
#include <utility>

#include "frame_list_view.h"

namespace vantrel::test {

struct PaintedCell {
    QString text;
    QString shown;
    QRect rect;
    bool selected;
};

// By (row, column).
using PaintedCells = std::map<std::pair<int, int>, PaintedCell>;

// Paints the list's viewport once and records every cell drawn.
PaintedCells PaintCells(FrameListView& list);

}  // namespace vantrel::test
