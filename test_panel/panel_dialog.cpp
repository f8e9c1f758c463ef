// SPDX-License-Identifier: MIT
#include "panel_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "dialog_builder.h"
#include "dialog_template.h"
#include "field_readers.h"
#include "frame_list_view.h"
#include "list_start_widths.h"
#include "panel_icon.h"
#include "panel_state.h"
#include "program_file_name.h"
#include "received_frames_model.h"
#include "resource_ids.h"

namespace vantrel {
namespace {

// The list view's extended styles: grid lines and full-row select.
constexpr uint32_t kListGridLines = 0x01;
constexpr uint32_t kListFullRowSelect = 0x20;
constexpr uint32_t kListExtendedStyle = kListGridLines | kListFullRowSelect;

// Ties a button's identifier to the member function its click runs.
struct Command {
    int id;
    void (CPanelDlg::*handler)();
};

// The message map's button entries; the poll timer reaches OnTimer.
constexpr Command kCommands[] = {
    {IDC_OPEN, &CPanelDlg::OnOpenPort},   {IDC_CLOSE, &CPanelDlg::OnClosePort},  {IDC_SEND, &CPanelDlg::OnSend},
    {IDC_RECEIVE, &CPanelDlg::OnReceive}, {IDC_STOP, &CPanelDlg::OnStopReceive},
};

// Applies clear bits as well as set ones: without 0x01 the grid is hidden, and without 0x20 single
// cells are selected, whatever the view had before.
void ApplyListExtendedStyle(FrameListView& list, uint32_t extendedStyle) {
    list.setShowGrid(extendedStyle & kListGridLines);
    list.setSelectionBehavior(extendedStyle & kListFullRowSelect ? QAbstractItemView::SelectRows
                                                                 : QAbstractItemView::SelectItems);
}

}  // namespace

QString ResultText(int32_t result) { return QString::asprintf("%d", result); }

// The order matters. The font comes first, because its metrics give the base units that size the
// dialog and its controls; Control can return a widget only once BuildControls has filled
// controls_; and OnInitDialog uses list_, baud_ and the model. The model is a child of the dialog,
// which deletes it.
CPanelDlg::CPanelDlg() : QDialog(nullptr, WindowFlagsOf(kPanelTemplate)), frames_(new ReceivedFramesModel(this)) {
    setWindowTitle(QString::fromLatin1(kPanelTemplate.caption));
    setFont(DialogFont(kPanelTemplate));
    const BaseUnits base = BaseUnitsOf(fontMetrics());
    const QRect frame(kPanelTemplate.x, kPanelTemplate.y, kPanelTemplate.width, kPanelTemplate.height);
    setFixedSize(DialogUnitsToPixels(frame, base).size());
    controls_ = BuildControls(*this, kPanelTemplate.controls, base);
    list_ = qobject_cast<FrameListView*>(Control(IDC_LIST));
    baud_ = qobject_cast<QComboBox*>(Control(kPanelTemplate.initialData.id));
    list_->setModel(frames_);
    ConnectCommands();
    // Sets only the period; the timer stays idle until OnReceive starts it.
    pollTimer_.setInterval(POLL_PERIOD_MS);
    connect(&pollTimer_, &QTimer::timeout, this, [this] { OnTimer(POLL_TIMER_ID); });
    OnInitDialog();
}

CPanelDlg::~CPanelDlg() = default;

bool CPanelDlg::OnInitDialog() {
    for (const char* item : kPanelTemplate.initialData.items) baud_->addItem(QString::fromLatin1(item));
    setWindowIcon(PanelIcon());
    CenterOnDesktop();
    SetFieldText(IDC_BOARD, QStringLiteral("0"));
    SetFieldText(IDC_PORT, QStringLiteral("2"));
    // Index 0 exists only because the items were added above; OnOpenPort turns it into bit-rate
    // code 1.
    baud_->setCurrentIndex(0);
    for (const int id : kAcceptanceMaskFields) SetFieldText(id, QStringLiteral("FF"));
    for (const int id : kAcceptanceCodeFields) SetFieldText(id, QStringLiteral("0"));
    SetColumns();
    ApplyListExtendedStyle(*list_, kListExtendedStyle);
    return true;
}

void CPanelDlg::ConnectCommands() {
    for (const Command& command : kCommands) {
        // Every identifier in kCommands must name a push button of the template: for anything else
        // the cast gives null and no connection is made.
        connect(qobject_cast<QPushButton*>(Control(command.id)), &QPushButton::clicked, this, command.handler);
    }
}

void CPanelDlg::CenterOnDesktop() {
    // Screen centre less half the dialog gives its top left corner: on a 1920 x 1080 area at the
    // origin, a 400 x 300 dialog goes to (959 - 199, 539 - 149) = (760, 390).
    if (const QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

// Runs after the constructor has set the model and the font: without a model the header has no
// sections, and the widths follow the font's metrics.
void CPanelDlg::SetColumns() {
    QHeaderView* header = list_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignCenter);
    SetStartWidths(*list_, BaseUnitsOf(fontMetrics()));
}

QWidget* CPanelDlg::Control(int id) const {
    const auto controls = kPanelTemplate.controls;
    const auto found = std::find_if(controls.begin(), controls.end(),
                                    [id](const ControlTemplate& control) { return control.id == id; });
    // controls_ is in template order, so a match's position in the template is also its widget's
    // index. Labels share IDC_STATIC, for which the first one is returned.
    return found == controls.end() ? nullptr : controls_[static_cast<size_t>(found - controls.begin())];
}

QString CPanelDlg::FieldText(int id) const { return qobject_cast<QLineEdit*>(Control(id))->text(); }

void CPanelDlg::SetFieldText(int id, const QString& text) { qobject_cast<QLineEdit*>(Control(id))->setText(text); }

// Each number keeps its low byte, so 258 is stored as 2. OnTimer uses the stored pair without
// rereading the fields, so a command pressed during polling can move the polls to another port.
void CPanelDlg::ReadPortFields() {
    PanelState& panel = Panel();
    panel.CurrentBoard = static_cast<uint8_t>(ReadDecimalField(FieldText(IDC_BOARD), kLongFieldSize));
    panel.CurrentPort = static_cast<uint8_t>(ReadDecimalField(FieldText(IDC_PORT), kLongFieldSize));
}

void CPanelDlg::MessageBox(const QString& message, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption, message, QMessageBox::Ok, this);
    // exec runs an event loop of its own, so a running poll timer goes on firing behind the box.
    box.exec();
}

void CPanelDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out here; Enter with Shift, Ctrl
    // or Alt goes on to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vantrel
