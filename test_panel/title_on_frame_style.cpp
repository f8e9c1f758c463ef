// SPDX-License-Identifier: MIT
#include "title_on_frame_style.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

namespace vantrel {

QStyle* TitleOnFrameStyle() {
    // Made again should an application end and another begin.
    static QPointer<QStyle> style;
    if (style == nullptr) {
        style = QStyleFactory::create(QStringLiteral("Windows"));
        style->setParent(qApp);
    }
    return style;
}

}  // namespace vantrel
