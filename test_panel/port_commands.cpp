// SPDX-License-Identifier: MIT
// "Open CAN port" opens the port named by the board and port fields and
// configures it from the bit-rate box and the acceptance fields; "Close CAN
// Port" closes it.
#include <QComboBox>

#include "can_api.h"
#include "field_readers.h"
#include "panel_dialog.h"
#include "panel_state.h"
#include "program_file_name.h"
#include "resource_ids.h"

namespace vantrel {

void CPanelDlg::OnOpenPort() {
    ReadPortFields();
    PanelState& panel = Panel();
    panel.LastResult = CAN_Init(panel.CurrentBoard, panel.CurrentPort);
    if (panel.LastResult != CAN_OK) {
        MessageBox(ResultText(panel.LastResult), ProgramFileName());
        return;
    }

    CAN_PortConfig config{};
    for (int i = 0; i < 4; ++i) {
        config.AccMask[i] = ReadHexByteField(FieldText(kAcceptanceMaskFields[i]), kLongFieldSize);
    }
    for (int i = 0; i < 4; ++i) {
        config.AccCode[i] = ReadHexByteField(FieldText(kAcceptanceCodeFields[i]), kLongFieldSize);
    }
    // The item's position plus one is its bit-rate code; no selection is code 0.
    config.BaudCode = static_cast<uint8_t>(baud_->currentIndex() + 1);

    panel.LastResult = CAN_Config(panel.CurrentBoard, panel.CurrentPort, &config);
    if (panel.LastResult != CAN_OK) MessageBox(ResultText(panel.LastResult), QStringLiteral("Configure fail"));
}

void CPanelDlg::OnClosePort() {
    ReadPortFields();
    PanelState& panel = Panel();
    panel.LastResult = CAN_Reset(panel.CurrentBoard, panel.CurrentPort);
    if (panel.LastResult != CAN_OK) MessageBox(QString(), ResultText(panel.LastResult));
}

}  // namespace vantrel
