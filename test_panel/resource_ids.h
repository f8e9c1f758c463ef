// Identifiers of the panel's controls. Each control's
// identifier is also its widget's object name (see ControlName).
#pragma once

namespace vantrel {

enum ControlId : int {
    IDC_STATIC = -1,  // labels and group boxes: no identifier of their own
    IDC_SEND = 1000,
    IDC_RECEIVE = 1001,
    IDC_OPEN = 1002,
    IDC_PORT = 1003,
    IDC_CLOSE = 1004,
    IDC_BAUD = 1006,
    IDC_AC0 = 1009,
    IDC_AC1 = 1010,
    IDC_AC2 = 1011,
    IDC_AC3 = 1012,
    IDC_AM0 = 1013,
    IDC_AM1 = 1014,
    IDC_AM2 = 1015,
    IDC_AM3 = 1016,
    IDC_LIST = 1027,
    IDC_STOP = 1029,
    IDC_MOD = 1032,
    IDC_ID = 1033,
    IDC_RTR = 1034,
    IDC_DLC = 1035,
    IDC_D0 = 1036,
    IDC_D1 = 1037,
    IDC_D2 = 1038,
    IDC_D3 = 1039,
    IDC_D4 = 1040,
    IDC_D5 = 1041,
    IDC_D6 = 1042,
    IDC_D7 = 1043,
    IDC_BOARD = 1044,
};

// The field groups, in the order the commands read them.
inline constexpr int kAcceptanceMaskFields[] = {IDC_AM0, IDC_AM1, IDC_AM2, IDC_AM3};
inline constexpr int kAcceptanceCodeFields[] = {IDC_AC0, IDC_AC1, IDC_AC2, IDC_AC3};
inline constexpr int kDataFields[] = {IDC_D0, IDC_D1, IDC_D2, IDC_D3, IDC_D4, IDC_D5, IDC_D6, IDC_D7};

// "IDC_SEND" for IDC_SEND, and so on; "IDC_STATIC" for IDC_STATIC.
const char* ControlName(int id);

}  // namespace vantrel
