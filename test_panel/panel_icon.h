/* SPDX-License-Identifier: MIT */
// The panel's icon group: 32 x 32 and 16 x 16 images, 16 colours.
#pragma once

#include <QIcon>

namespace vantrel {

QIcon PanelIcon();

}  // namespace vantrel
