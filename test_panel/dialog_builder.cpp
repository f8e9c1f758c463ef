// SPDX-License-Identifier: MIT
#include "dialog_builder.h"

#include <algorithm>

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "column_header_label.h"
#include "frame_list_view.h"
#include "resource_ids.h"
#include "title_on_frame_style.h"

namespace vantrel {
namespace {

constexpr int kListRowPadding = 4;  // pixels above and below a row's text

bool Has(const ControlTemplate& control, uint32_t bits) { return (control.style & bits) == bits; }

// Labels and group boxes let clicks through to the controls under them, as
// on the platform.
QWidget* Transparent(QWidget* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

QWidget* AsLabel(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Transparent(label);
}

QWidget* CreateLabel(const ControlTemplate& control, QWidget* parent) {
    return AsLabel(new QLabel(QString::fromLatin1(control.text), parent));
}

QWidget* CreateColumnHeader(const ControlTemplate& control, QWidget* parent) {
    return AsLabel(new ColumnHeaderLabel(QString::fromLatin1(control.text), parent));
}

QWidget* CreateGroupBox(const ControlTemplate& control, QWidget* parent) {
    auto* box = new QGroupBox(QString::fromLatin1(control.text), parent);
    box->setStyle(TitleOnFrameStyle());
    return Transparent(box);
}

QWidget* CreateEdit(const ControlTemplate& control, QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromLatin1(control.text), parent);
    edit->setFrame(Has(control, style::kBorder));
    return edit;
}

QWidget* CreateButton(const ControlTemplate& control, QWidget* parent) {
    return new QPushButton(QString::fromLatin1(control.text), parent);
}

// The one rule for text typed into a drop-down box's field: an item's exact
// text selects that item, any other text leaves the box without a current
// selection. It holds at every keystroke, so leaving the field or pressing
// Enter changes nothing.
void SelectItemOfTypedText(QComboBox* combo) {
    QLineEdit* field = combo->lineEdit();
    QObject::connect(field, &QLineEdit::textEdited, combo, [combo, field](const QString& text) {
        const int cursor = field->cursorPosition();
        combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
        combo->setEditText(text);
        field->setCursorPosition(cursor);
    });
}

QWidget* CreateComboBox(const ControlTemplate& control, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable((control.style & style::kComboTypeMask) == style::kComboDropDown);
    combo->setInsertPolicy(QComboBox::NoInsert);
    if (combo->isEditable()) {
        combo->setCompleter(nullptr);
        SelectItemOfTypedText(combo);
    }
    return combo;
}

QWidget* CreateListView(const ControlTemplate& control, QWidget* parent) {
    auto* view = new FrameListView(parent);
    view->setFrameShape(Has(control, style::kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    // A list view's window text, which it never shows.
    view->setWindowTitle(QString::fromLatin1(control.text));
    view->setRowHeight(view->fontMetrics().height() + kListRowPadding);
    view->horizontalHeader()->setHighlightSections(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setTabKeyNavigation(false);  // Tab moves on to the next control, as in any dialog
    return view;
}

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent) {
    switch (control.kind) {
        case ControlKind::Label: return CreateLabel(control, parent);
        case ControlKind::ColumnHeader: return CreateColumnHeader(control, parent);
        case ControlKind::GroupBox: return CreateGroupBox(control, parent);
        case ControlKind::Edit: return CreateEdit(control, parent);
        case ControlKind::Button: return CreateButton(control, parent);
        case ControlKind::ComboBox: return CreateComboBox(control, parent);
        case ControlKind::ListView: return CreateListView(control, parent);
    }
    return nullptr;
}

// A combo box's template height includes its dropped-down list; closed it is
// one line high.
QRect Placement(const ControlTemplate& control, const QWidget& widget, BaseUnits base) {
    QRect pixels = DialogUnitsToPixels(QRect(control.x, control.y, control.width, control.height), base);
    if (control.kind == ControlKind::ComboBox) pixels.setHeight(std::min(pixels.height(), widget.sizeHint().height()));
    return pixels;
}

void ApplyCommonProperties(const ControlTemplate& control, QWidget& widget, BaseUnits base) {
    widget.setObjectName(QString::fromLatin1(ControlName(control.id)));
    widget.setGeometry(Placement(control, widget, base));
    if (widget.focusPolicy() != Qt::NoFocus) {
        widget.setFocusPolicy(Has(control, style::kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (control.accessibleName != nullptr) widget.setAccessibleName(QString::fromLatin1(control.accessibleName));
    widget.setVisible(Has(control, style::kVisible));
}

// A column header heads the edit boxes that follow it, one per word.
void AttachFields(ColumnHeaderLabel& header, std::span<const ControlTemplate> following,
                  std::span<QWidget* const> widgets) {
    std::vector<QWidget*> fields;
    const auto words = static_cast<size_t>(header.Words().size());
    for (size_t i = 0; i < following.size() && fields.size() < words && following[i].kind == ControlKind::Edit; ++i) {
        fields.push_back(widgets[i]);
    }
    header.SetFields(fields);
}

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
    return QFont(QString::fromLatin1(dialog.fontFace), dialog.fontPointSize);
}

Qt::WindowFlags WindowFlagsOf(const DialogTemplate& dialog) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((dialog.style & style::kCaption) == style::kCaption) flags |= Qt::WindowTitleHint;
    if (dialog.style & style::kSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

std::vector<QWidget*> BuildControls(QWidget& dialog, std::span<const ControlTemplate> controls, BaseUnits base) {
    std::vector<QWidget*> widgets;
    widgets.reserve(controls.size());
    for (const ControlTemplate& control : controls) {
        QWidget* widget = CreateControl(control, &dialog);
        ApplyCommonProperties(control, *widget, base);
        widgets.push_back(widget);
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        // Group boxes paint beneath the controls they frame.
        if (controls[i].kind == ControlKind::GroupBox) widgets[i]->lower();
        if (controls[i].kind == ControlKind::ColumnHeader) {
            AttachFields(*static_cast<ColumnHeaderLabel*>(widgets[i]), controls.subspan(i + 1),
                         std::span(widgets).subspan(i + 1));
        }
    }
    return widgets;
}

}  // namespace vantrel
