// SPDX-License-Identifier: MIT
// "Send" turns the twelve message fields into MsgBuffer and writes it to the
// port named by the board and port fields.
#include <algorithm>
#include <bit>

#include "can_api.h"
#include "field_readers.h"
#include "panel_dialog.h"
#include "panel_state.h"
#include "program_file_name.h"
#include "resource_ids.h"

namespace vantrel {
namespace {

// The record's ID goes out low byte first.
static_assert(std::endian::native == std::endian::little);

constexpr uint8_t kMaxDlc = 8;

uint8_t LowByte(int value) { return static_cast<uint8_t>(value); }

}  // namespace

void CPanelDlg::OnSend() {
    ReadPortFields();
    PanelState& panel = Panel();
    CAN_Message& message = panel.MsgBuffer;
    message.Mode = LowByte(ReadDecimalField(FieldText(IDC_MOD), kShortFieldSize));
    message.RTR = LowByte(ReadDecimalField(FieldText(IDC_RTR), kShortFieldSize));
    message.ID = ReadHexLongField(FieldText(IDC_ID), kLongFieldSize);
    message.DLC = std::min(LowByte(ReadDecimalField(FieldText(IDC_DLC), kShortFieldSize)), kMaxDlc);
    // All eight bytes go out whatever the DLC.
    for (int i = 0; i < 8; ++i) message.Data[i] = ReadHexByteField(FieldText(kDataFields[i]), kShortFieldSize);

    panel.LastResult = CAN_SendMsg(panel.CurrentBoard, panel.CurrentPort, &message);
    if (panel.LastResult != CAN_OK) MessageBox(ResultText(panel.LastResult), ProgramFileName());
}

}  // namespace vantrel
