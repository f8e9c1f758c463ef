// SPDX-License-Identifier: MIT
#include "resource_ids.h"

#include <algorithm>
#include <iterator>

namespace vantrel {
namespace {

// Finds a control's name by linear search in a constant table. The table is expanded from the
// header's control list, so an identifier added there is known here too; an unknown one gives an
// empty string, not null.
struct NamedControl {
    int id;
    const char* name;
};

#define VANTREL_NAMED_CONTROL(name, number) {name, #name},
constexpr NamedControl kControlNames[] = {{IDC_STATIC, "IDC_STATIC"}, VANTREL_CONTROL_IDS(VANTREL_NAMED_CONTROL)};
#undef VANTREL_NAMED_CONTROL

}  // namespace

const char* ControlName(int id) {
    const auto* found = std::find_if(std::begin(kControlNames), std::end(kControlNames),
                                     [id](const NamedControl& control) { return control.id == id; });
    return found == std::end(kControlNames) ? "" : found->name;
}

}  // namespace vantrel
