/* SPDX-License-Identifier: MIT */
// A device mapped to a Linux CAN interface: one raw CAN socket per open
// device, bound at open and closed at close, drained by a thread of its own
// into the device's receive queue.
#pragma once

#include <atomic>
#include <string>

#include "can_backend.h"

namespace telmira::platform::can {

class SocketCanBackend final : public CanBackend {
public:
    SocketCanBackend(unsigned device, std::string interface) : device_(device), interface_(std::move(interface)) {}

    // A failed open is reported once on standard error, then only through
    // the last error.
    std::shared_ptr<CanNode> OpenNode() override;

private:
    std::nullptr_t Fail(DWORD error, const std::string& problem);

    unsigned device_;
    std::string interface_;
    std::atomic<bool> reported_{false};
};

}  // namespace telmira::platform::can
