/* SPDX-License-Identifier: MIT */
// The virtual bus: every open device of the process is a node on one bus. A
// frame sent on a device reaches every other open device at its rate whose
// acceptance filter accepts it, never the sender, as on a Linux virtual CAN
// interface; rates and acknowledgement as bus_acknowledgement.h says.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "core/can_backend.h"

namespace telmira::platform::can {

class VirtualBusNode;

class VirtualBus : public std::enable_shared_from_this<VirtualBus> {
public:
    // Device n of the process joins the bus.
    std::shared_ptr<CanNode> Join(unsigned device);

    // In a forked child, from its one thread: the lock, which a thread the
    // child does not have may have held at the fork (in a call that needs
    // no handle, such as the bus status), starts afresh.
    void FreeLockInForkedChild();

private:
    friend class VirtualBusNode;

    // With mutex_ held: whether any node acknowledged the frame.
    bool Broadcast(const VirtualBusNode& sender, uint32_t senderRate, const ReceivedFrame& frame);

    // One lock for the whole bus keeps a send (a few queue pushes) and a
    // receive (one pop) short and free of lock ordering.
    std::mutex mutex_;
    std::array<VirtualBusNode*, kLastDevice + 1> nodes_{};  // by device number; null while closed
};

// Serves one device from the process's virtual bus.
class VirtualBusBackend final : public CanBackend {
public:
    VirtualBusBackend(std::shared_ptr<VirtualBus> bus, unsigned device) : bus_(std::move(bus)), device_(device) {}
    std::shared_ptr<CanNode> OpenNode() override { return bus_->Join(device_); }

private:
    std::shared_ptr<VirtualBus> bus_;
    unsigned device_;
};

}  // namespace telmira::platform::can
