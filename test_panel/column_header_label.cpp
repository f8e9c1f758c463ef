// SPDX-License-Identifier: MIT
#include "column_header_label.h"

#include <QPainter>
#include <QStyle>

namespace vantrel {

void ColumnHeaderLabel::SetFields(const std::vector<QWidget*>& fields) {
    fields_.clear();
    for (QWidget* field : fields) fields_.append(field);
    update();
}

QStringList ColumnHeaderLabel::Words() const { return text().split(u' ', Qt::SkipEmptyParts); }

QRect ColumnHeaderLabel::WordRect(int i) const {
    const QStringList words = Words();
    // A word past the last given field, or one whose field has been destroyed (its QPointer is
    // then null), has no place, and paintEvent leaves it out.
    if (i < 0 || i >= words.size() || i >= fields_.size() || fields_[i] == nullptr) return {};
    const int width = fontMetrics().horizontalAdvance(words[i]);
    // Sibling geometry is relative to the parent, so x() is taken off: a field centred at 60 under
    // a label at 22 gives 38, and a 20-pixel word starts at 28.
    const int centre = fields_[i]->geometry().center().x() - x();
    return QRect(centre - width / 2, contentsRect().top(), width, fontMetrics().height());
}

void ColumnHeaderLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStringList words = Words();
    for (int i = 0; i < words.size(); ++i) {
        const QRect place = WordRect(i);
        if (!place.isNull()) {
            style()->drawItemText(&painter, place, Qt::AlignCenter, palette(), isEnabled(), words[i], foregroundRole());
        }
    }
}

}  // namespace vantrel
