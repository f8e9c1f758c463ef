// SPDX-License-Identifier: MIT
// "Receive" starts the poll timer, each of its events reads one record and
// lists it, and "Cancel" stops the timer.
#include "can_api.h"
#include "panel_dialog.h"
#include "panel_state.h"
#include "program_file_name.h"
#include "received_frames_model.h"
#include "telmira_platform/win32.h"

namespace vantrel {
namespace {

// The CAN driver's answer to a read with no frame waiting: it fails at once
// with this last error instead of waiting. For a poll that is the usual
// answer, not a fault; a driver with another convention would show a box.
constexpr DWORD kNoFrameWaiting = ERROR_NO_DATA;

}  // namespace

void CPanelDlg::OnReceive() {
    ReadPortFields();
    pollTimer_.start();  // restarts the one timer if it runs already
}

void CPanelDlg::OnTimer(unsigned) {
    PanelState& panel = Panel();
    panel.LastResult = CAN_ReceiveMsg(panel.CurrentBoard, panel.CurrentPort, &panel.MsgBuffer);
    if (panel.LastResult == CAN_OK) {
        frames_->Append(panel.MsgBuffer);
        return;
    }
    if (GetLastError() == kNoFrameWaiting) return;
    // Stopped before the box, so that no further failed poll opens another.
    pollTimer_.stop();
    MessageBox(ResultText(panel.LastResult), ProgramFileName());
}

void CPanelDlg::OnStopReceive() { pollTimer_.stop(); }

}  // namespace vantrel
