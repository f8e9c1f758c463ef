/* SPDX-License-Identifier: MIT */
// The CAN channels of the boards the board count finds, as the kernel's
// driver for them (plx_pci) shows them: one network interface per channel
// under the board's PCI device folder, <root>/bus/pci/devices/BDF/net/NAME,
// told apart by dev_id and dev_port. Boards are taken in the order the
// board count meets them (bus, then device number), and board b's channels,
// in dev_id/dev_port order, serve CAN(2b+1): and CAN(2b+2):, as the slot
// rule pairs boards and ports.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

struct BoardChannel {
    unsigned board;         // 1 for the first board found
    unsigned channel;       // 1 or 2
    std::string interface;  // empty when the channel has no interface (no driver bound)

    // "board 1's first channel (can0)", for messages.
    std::string Description() const;
};

using BoardChannels = std::array<std::optional<BoardChannel>, kLastDevice + 1>;

// By device number, from the sysfs tree at `root` (as TELMIRA_PCI_ROOT
// names it); nothing for devices whose board is not there.
BoardChannels FindBoardChannels(const std::string& root);

}  // namespace telmira::platform::can
