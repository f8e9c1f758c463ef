// The virtual bus: every open device of the process is a node on one bus. A
// frame sent on a device reaches every other open device whose acceptance
// filter accepts it, never the sender, as on a Linux virtual CAN interface.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "can_backend.h"

namespace telmira::platform::can {

class VirtualBusPort;

class VirtualBus : public CanBackend, public std::enable_shared_from_this<VirtualBus> {
public:
    std::shared_ptr<CanPort> OpenPort(unsigned device) override;

private:
    friend class VirtualBusPort;

    // With mutex_ held.
    void Broadcast(const VirtualBusPort& sender, const ReceivedFrame& frame);

    // One lock for the whole bus keeps a send (a few queue pushes) and a
    // receive (one pop) short and free of lock ordering.
    std::mutex mutex_;
    std::array<VirtualBusPort*, kLastDevice + 1> nodes_{};  // by device number; null while closed
};

}  // namespace telmira::platform::can
