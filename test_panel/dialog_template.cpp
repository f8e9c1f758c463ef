// SPDX-License-Identifier: MIT
#include "dialog_template.h"

#include "resource_ids.h"

namespace vantrel {
namespace {

using enum ControlKind;
using namespace style;

constexpr uint32_t kEdit = kChild | kVisible | kBorder | kTabStop | kEditAutoHorizontalScroll;
constexpr uint32_t kButton = kChild | kVisible | kTabStop;  // no default button among them
constexpr uint32_t kLabel = kChild | kVisible | kGroup;
// No tab stop here or in kLabel: neither kind takes input, so the tab order passes over both.
constexpr uint32_t kFrame = kChild | kVisible | kGroupBox;
// The drop-down type bits are what make CreateComboBox build an editable field; another type value
// would give a box that only lets an item be picked.
constexpr uint32_t kCombo = kChild | kVisible | kVerticalScroll | kTabStop | kComboDropDown;
constexpr uint32_t kList = kChild | kVisible | kBorder | kTabStop | kListReport | kListAlignLeft;

// The low bits depend on the kind of window: 0x80 is automatic scrolling in an edit but a modal
// frame in a dialog, so a low bit may only join a style of its own kind. The sums pin the result,
// as in 0x40000000 + 0x10000000 + 0x00800000 + 0x00010000 + 0x80 = 0x50810080 for an edit.
static_assert(kEdit == 0x50810080 && kButton == 0x50010000 && kLabel == 0x50020000 && kFrame == 0x50000007);

// Moving an entry changes the tab order. The twelve edits from MOD to D7 must stay directly behind
// the column header, in the order of its twelve words, because AttachFields pairs them by position
// and stops at the first entry that is not an edit. IDC_STATIC is shared by many entries, so an id
// does not always pick out one control. Edits and the combo box have empty texts and therefore
// carry an accessible name.
constexpr ControlTemplate kControls[] = {
    {Button, IDC_OPEN, "Open CAN port", 251, 15, 80, 15, kButton, nullptr},
    {Edit, IDC_PORT, "", 48, 34, 56, 13, kEdit, "Port"},
    {Button, IDC_CLOSE, "Close CAN Port", 252, 38, 79, 15, kButton, nullptr},
    {Label, IDC_STATIC, "Port", 26, 36, 18, 11, kLabel, nullptr},
    {ComboBox, IDC_BAUD, "", 48, 51, 57, 58, kCombo, "BaudRate"},
    {Label, IDC_STATIC, "BaudRate", 13, 53, 31, 8, kLabel, nullptr},
    {Edit, IDC_AC0, "", 141, 20, 30, 12, kEdit, "AC0"},
    {Edit, IDC_AC1, "", 141, 36, 30, 13, kEdit, "AC1"},
    {Edit, IDC_AC2, "", 141, 50, 30, 13, kEdit, "AC2"},
    {Edit, IDC_AC3, "", 141, 65, 30, 13, kEdit, "AC3"},
    {Label, IDC_STATIC, "AC0", 118, 22, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AC1", 118, 37, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AC2", 119, 53, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AC3", 119, 67, 17, 11, kLabel, nullptr},
    {Edit, IDC_AM0, "", 209, 20, 31, 12, kEdit, "AM0"},
    {Edit, IDC_AM1, "", 209, 35, 31, 12, kEdit, "AM1"},
    {Edit, IDC_AM2, "", 209, 50, 31, 12, kEdit, "AM2"},
    {Edit, IDC_AM3, "", 209, 64, 31, 12, kEdit, "AM3"},
    {Label, IDC_STATIC, "AM0", 188, 22, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AM1", 188, 38, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AM2", 188, 52, 17, 11, kLabel, nullptr},
    {Label, IDC_STATIC, "AM3", 188, 65, 17, 11, kLabel, nullptr},
    {GroupBox, IDC_STATIC, "Accept Code", 110, 9, 65, 75, kFrame, nullptr},
    {GroupBox, IDC_STATIC, "Accept Mask", 177, 9, 68, 75, kFrame, nullptr},
    {ColumnHeader, IDC_STATIC,
     " MOD     ID(Hex)          RTR    DLC    D0     D1       D2      D3     D4    D5     D6     D7", 22, 101, 285, 9,
     kLabel, nullptr},
    {Edit, IDC_MOD, "", 21, 111, 19, 12, kEdit, "MOD"},
    {Edit, IDC_ID, "", 44, 111, 48, 13, kEdit, "ID(Hex)"},
    {Edit, IDC_RTR, "", 93, 111, 20, 13, kEdit, "RTR"},
    {Edit, IDC_DLC, "", 115, 111, 20, 13, kEdit, "DLC"},
    {Edit, IDC_D0, "", 136, 111, 19, 13, kEdit, "D0"},
    {Edit, IDC_D1, "", 157, 111, 20, 13, kEdit, "D1"},
    {Edit, IDC_D2, "", 179, 111, 20, 13, kEdit, "D2"},
    {Edit, IDC_D3, "", 200, 111, 20, 13, kEdit, "D3"},
    {Edit, IDC_D4, "", 221, 111, 20, 13, kEdit, "D4"},
    {Edit, IDC_D5, "", 242, 111, 20, 13, kEdit, "D5"},
    {Edit, IDC_D6, "", 263, 111, 20, 13, kEdit, "D6"},
    {Edit, IDC_D7, "", 284, 111, 20, 13, kEdit, "D7"},
    {Button, IDC_SEND, "Send", 121, 127, 68, 18, kButton, nullptr},
    {Edit, IDC_BOARD, "", 47, 17, 58, 13, kEdit, "Board"},
    {Label, IDC_STATIC, "Board", 22, 20, 21, 10, kLabel, nullptr},
    {GroupBox, IDC_STATIC, "Configure", 10, 2, 330, 87, kFrame, nullptr},
    {ListView, IDC_LIST, "List1", 18, 160, 265, 77, kList, nullptr},
    {Button, IDC_RECEIVE, "Receive", 288, 179, 44, 18, kButton, nullptr},
    {Button, IDC_STOP, "Cancel", 287, 215, 45, 17, kButton, nullptr},
    {GroupBox, IDC_STATIC, "Send CAN Message", 10, 90, 329, 59, kFrame, nullptr},
    {GroupBox, IDC_STATIC, "Receive CAN Message", 10, 150, 330, 92, kFrame, nullptr},
};

// Unsorted, so an item's position plus one is its bit-rate code.
constexpr const char* kBitRateItems[] = {"125000", "250000", "500000", "800000", "1000000"};

// kCaption is two bits, one of them kBorder, so a test for a caption must compare the whole mask,
// as WindowFlagsOf does.
constexpr uint32_t kDialogStyle = kPopup | kVisible | kCaption | kSystemMenu | kModalFrame | kSetFont;
static_assert(kDialogStyle == 0x90C800C0);

}  // namespace

// The template holds spans, not copies; both arrays have static storage, so the spans stay valid
// for the whole run. IDC_BAUD ties the bit-rate items to the combo box entry of the same id.
const DialogTemplate kPanelTemplate = {
    0, 0, 346, 249, "VORMEL ORBEX-7", "System", 8, kDialogStyle, kControls, {IDC_BAUD, kBitRateItems},
};

}  // namespace vantrel
