// SPDX-License-Identifier: MIT
// What a controller reports in the error frames it sends to every socket
// that asks for them (CAN_RAW_ERR_FILTER): its receive overruns, in which it
// lost one frame or more, and its changes of bus state. Error frames are
// not frames on the bus: they are counted here, never queued.
#pragma once

#include <linux/can.h>
#include <linux/can/error.h>

#include <atomic>
#include <cstdint>

namespace telmira::platform::can {

// The error classes a device's socket asks for.
inline constexpr can_err_mask_t kControllerErrors = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;

class ControllerEvents {
public:
    // An error frame (CAN_ERR_FLAG set).
    void Note(const can_frame& frame);
    uint64_t Overruns() const { return overruns_.load(std::memory_order_relaxed); }
    uint64_t StateChanges() const { return stateChanges_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> overruns_{0};
    std::atomic<uint64_t> stateChanges_{0};
};

}  // namespace telmira::platform::can
