/* SPDX-License-Identifier: MIT */
// Identifiers of the panel's controls. Each control's
// identifier is also its widget's object name (see ControlName).
#pragma once

namespace vantrel {

// Each control's identifier and number, listed once: the enum and the
// control names below are both made from this list.
#define VANTREL_CONTROL_IDS(X)                                                                                     \
    X(IDC_SEND, 1000)                                                                                              \
    X(IDC_RECEIVE, 1001)                                                                                           \
    X(IDC_OPEN, 1002) X(IDC_PORT, 1003) X(IDC_CLOSE, 1004) X(IDC_BAUD, 1006) X(IDC_AC0, 1009) X(IDC_AC1, 1010)     \
        X(IDC_AC2, 1011) X(IDC_AC3, 1012) X(IDC_AM0, 1013) X(IDC_AM1, 1014) X(IDC_AM2, 1015) X(IDC_AM3, 1016)      \
            X(IDC_LIST, 1027) X(IDC_STOP, 1029) X(IDC_MOD, 1032) X(IDC_ID, 1033) X(IDC_RTR, 1034) X(IDC_DLC, 1035) \
                X(IDC_D0, 1036) X(IDC_D1, 1037) X(IDC_D2, 1038) X(IDC_D3, 1039) X(IDC_D4, 1040) X(IDC_D5, 1041)    \
                    X(IDC_D6, 1042) X(IDC_D7, 1043) X(IDC_BOARD, 1044)

#define VANTREL_CONTROL_ENUMERATOR(name, number) name = number,
enum ControlId : int {
    IDC_STATIC = -1,  // labels and group boxes: no identifier of their own
    VANTREL_CONTROL_IDS(VANTREL_CONTROL_ENUMERATOR)
};
#undef VANTREL_CONTROL_ENUMERATOR

// The field groups, in the order the commands read them.
inline constexpr int kAcceptanceMaskFields[] = {IDC_AM0, IDC_AM1, IDC_AM2, IDC_AM3};
inline constexpr int kAcceptanceCodeFields[] = {IDC_AC0, IDC_AC1, IDC_AC2, IDC_AC3};
inline constexpr int kDataFields[] = {IDC_D0, IDC_D1, IDC_D2, IDC_D3, IDC_D4, IDC_D5, IDC_D6, IDC_D7};

// "IDC_SEND" for IDC_SEND, and so on; "IDC_STATIC" for IDC_STATIC.
const char* ControlName(int id);

}  // namespace vantrel
