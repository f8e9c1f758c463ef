// SPDX-License-Identifier: MIT
// The frame list as assistive technology sees it: a table with a column
// header row and one cell per row and column, offered through Qt's
// accessible table interface (counts, headers, cell texts, selection).
// Qt offers it for its own table views only; the frame list is a view of
// its own, so it brings the interface along.
#pragma once

namespace vantrel {

// Makes Qt's accessibility find the table interface of every frame list;
// called once, before the first list is asked for.
void InstallFrameListAccessibility();

}  // namespace vantrel
