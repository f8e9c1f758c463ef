// SPDX-License-Identifier: MIT
#include "panel_icon.h"

#include <QPixmap>

#include "icons/panel_16.xpm"
#include "icons/panel_32.xpm"

namespace vantrel {

// Packs both compiled-in XPM images into one QIcon, which picks between them by requested size.
QIcon PanelIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap(panel_icon_32));
    icon.addPixmap(QPixmap(panel_icon_16));
    return icon;
}

}  // namespace vantrel
