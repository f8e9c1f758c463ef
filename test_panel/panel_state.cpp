// SPDX-License-Identifier: MIT
#include "panel_state.h"

namespace vantrel {
namespace {

PanelState thePanel;

}  // namespace

PanelState& Panel() { return thePanel; }

}  // namespace vantrel
