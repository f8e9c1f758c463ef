/* SPDX-License-Identifier: MIT */
// A device mapped to a Linux CAN interface: one raw CAN socket per open
// device, bound at open and closed at close, drained by a thread of its own
// into the device's receive queue.
#pragma once

#include <string>

#include "core/can_backend.h"
#include "core/setting_report.h"

namespace telmira::platform::can {

class SocketCanBackend final : public CanBackend {
public:
    SocketCanBackend(unsigned device, std::string interface, OpenReports reports)
        : interface_(std::move(interface)),
          failures_("CAN" + std::to_string(device) + ": (" + interface_ + ")", reports) {}

    // A failed open is reported once on standard error, then only through
    // the last error.
    std::shared_ptr<CanNode> OpenNode() override;

private:
    std::string interface_;
    OpenFailures failures_;
};

}  // namespace telmira::platform::can
