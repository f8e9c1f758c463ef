/* SPDX-License-Identifier: MIT */
// The panel's dialog template as data: the dialog's frame and every control
// in template order, which is also the tab order. Positions and sizes are in
// dialog units; styles use the platform's window-style bits.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

namespace style {
inline constexpr uint32_t kPopup = 0x80000000;
inline constexpr uint32_t kChild = 0x40000000;
inline constexpr uint32_t kVisible = 0x10000000;
inline constexpr uint32_t kCaption = 0x00C00000;
inline constexpr uint32_t kBorder = 0x00800000;
inline constexpr uint32_t kVerticalScroll = 0x00200000;
inline constexpr uint32_t kSystemMenu = 0x00080000;
inline constexpr uint32_t kGroup = 0x00020000;
inline constexpr uint32_t kTabStop = 0x00010000;
inline constexpr uint32_t kModalFrame = 0x00000080;
inline constexpr uint32_t kSetFont = 0x00000040;
inline constexpr uint32_t kEditAutoHorizontalScroll = 0x00000080;
inline constexpr uint32_t kGroupBox = 0x00000007;
inline constexpr uint32_t kComboTypeMask = 0x00000003;
inline constexpr uint32_t kComboDropDown = 0x00000002;  // a list that drops down under an editable field
inline constexpr uint32_t kListReport = 0x00000001;
inline constexpr uint32_t kListAlignLeft = 0x00000800;
}  // namespace style

// A column header is a label whose words head the edit boxes that follow it
// in template order, one word each.
enum class ControlKind { Label, ColumnHeader, GroupBox, Edit, Button, ComboBox, ListView };

struct ControlTemplate {
    ControlKind kind;
    int id;
    const char* text;
    int x, y, width, height;
    uint32_t style;
    const char* accessibleName;  // nullptr: the control's own text serves
};

// Items that the framework's base set-up adds to a combo box.
struct ComboInitialData {
    int id;
    std::span<const char* const> items;
};

struct DialogTemplate {
    int x, y, width, height;  // the client area
    const char* caption;
    const char* fontFace;
    int fontPointSize;
    uint32_t style;
    std::span<const ControlTemplate> controls;
    ComboInitialData initialData;
};

extern const DialogTemplate kPanelTemplate;

}  // namespace vantrel
