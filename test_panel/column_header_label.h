// SPDX-License-Identifier: MIT
// ColumnHeaderLabel: a label whose words head a row of fields, one word per
// field. Its text stays the template's one string (what a screen reader
// reads), but each word is painted centred over its field: spaces in the
// dialog font no longer line the words up with fields placed in dialog units.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <vector>

namespace vantrel {

class ColumnHeaderLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The fields the words head, in order; both are siblings of this label.
    void SetFields(const std::vector<QWidget*>& fields);

    QStringList Words() const;
    // Where word `i` is painted, in this label's coordinates; empty when it
    // heads no field.
    QRect WordRect(int i) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QPointer<QWidget>> fields_;
};

}  // namespace vantrel
