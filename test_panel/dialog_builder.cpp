#include "dialog_builder.h"

#include <algorithm>

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "frame_list_view.h"
#include "resource_ids.h"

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

QWidget* CreateLabel(const ControlTemplate& control, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(control.text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Transparent(label);
}

QWidget* CreateGroupBox(const ControlTemplate& control, QWidget* parent) {
    return Transparent(new QGroupBox(QString::fromLatin1(control.text), parent));
}

QWidget* CreateEdit(const ControlTemplate& control, QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromLatin1(control.text), parent);
    edit->setFrame(Has(control, style::kBorder));
    return edit;
}

QWidget* CreateButton(const ControlTemplate& control, QWidget* parent) {
    return new QPushButton(QString::fromLatin1(control.text), parent);
}

// On the platform, typing into a drop-down box's field leaves it without a
// current selection; only picking an item selects one.
void DropSelectionWhenEdited(QComboBox* combo) {
    QLineEdit* field = combo->lineEdit();
    QObject::connect(field, &QLineEdit::textEdited, combo, [combo, field](const QString& text) {
        const int cursor = field->cursorPosition();
        combo->setCurrentIndex(-1);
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
        DropSelectionWhenEdited(combo);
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
    // Group boxes paint beneath the controls they frame.
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].kind == ControlKind::GroupBox) widgets[i]->lower();
    }
    return widgets;
}

}  // namespace vantrel
