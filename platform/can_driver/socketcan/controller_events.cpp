// SPDX-License-Identifier: MIT
#include "controller_events.h"

namespace telmira::platform::can {
namespace {

constexpr uint8_t kReceiveOverflow = CAN_ERR_CRTL_RX_OVERFLOW;
// The controller's byte 1 bits that tell a new state; CAN_ERR_CRTL_ACTIVE is
// the way back to error-active.
constexpr uint8_t kStateBits = CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING | CAN_ERR_CRTL_RX_PASSIVE |
                               CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_ACTIVE;

bool Has(const can_frame& frame, canid_t errorClass) { return (frame.can_id & errorClass) != 0; }

}  // namespace

void ControllerEvents::Note(const can_frame& frame) {
    const uint8_t controller = Has(frame, CAN_ERR_CRTL) && frame.len > 1 ? frame.data[1] : 0;
    if (controller & kReceiveOverflow) overruns_.fetch_add(1, std::memory_order_relaxed);
    if ((controller & kStateBits) || Has(frame, CAN_ERR_BUSOFF | CAN_ERR_RESTARTED)) {
        stateChanges_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace telmira::platform::can
