/* SPDX-License-Identifier: MIT */
// CPanelDlg: Vantrel's one dialog. It is built from the template kPanelTemplate;
// each button runs one handler to its end, and the poll timer's events run
// the receive handler. Failures show the library's result code in a box.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>
#include <QString>
#include <QTimer>

class QComboBox;

namespace vantrel {

class FrameListView;
class ReceivedFramesModel;

class CPanelDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int POLL_TIMER_ID = 1;
    static constexpr int POLL_PERIOD_MS = 100;

    // Builds the dialog from its template and runs OnInitDialog.
    CPanelDlg();
    ~CPanelDlg() override;

    // "Open CAN port" and "Close CAN Port".
    void OnOpenPort();
    void OnClosePort();
    // "Send".
    void OnSend();
    // "Receive", each poll timer event, and "Cancel".
    void OnReceive();
    void OnTimer(unsigned timerId);
    void OnStopReceive();

    // The control with identifier `id`, or null.
    QWidget* Control(int id) const;
    // Every control, labels and group boxes too, in template order.
    const std::vector<QWidget*>& Controls() const { return controls_; }
    ReceivedFramesModel& Frames() const { return *frames_; }
    const QTimer& PollTimer() const { return pollTimer_; }

protected:
    // The one way a box reaches the user: modal, only an OK button, no icon.
    virtual void MessageBox(const QString& message, const QString& caption);

    // No button is the default, so Enter is the dialog's OK, as on the
    // platform; Escape and the close box are its Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool OnInitDialog();
    void ConnectCommands();
    void CenterOnDesktop();
    void SetColumns();

    // CurrentBoard and CurrentPort from the board and port fields.
    void ReadPortFields();
    QString FieldText(int id) const;
    void SetFieldText(int id, const QString& text);

    std::vector<QWidget*> controls_;
    ReceivedFramesModel* frames_;
    FrameListView* list_ = nullptr;
    QComboBox* baud_ = nullptr;
    QTimer pollTimer_;
};

// The text of a result code in a box: "%d".
QString ResultText(int32_t result);

}  // namespace vantrel
