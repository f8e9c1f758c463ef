/* SPDX-License-Identifier: MIT */
// The frame list's start widths: each column's template width, scaled with
// the dialog font, and widened where that would cut the column's widest
// value (ListColumn::whole). The template's widths were made for another
// platform's font, in which they showed these values whole.
#pragma once

#include "dialog_units.h"
#include "frame_list_view.h"

namespace vantrel {

void SetStartWidths(FrameListView& list, BaseUnits base);

}  // namespace vantrel
