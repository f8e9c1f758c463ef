/* SPDX-License-Identifier: MIT */
// What serves a CAN device beneath the driver's front end: the virtual bus,
// a Linux CAN interface, or a bus shared between processes. The front end
// checks requests and records; a backend moves valid frames.
//
// Like the driver, backends report failures as on the platform: false (or
// null) after SetLastError with the reason. Every call may come from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>

#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

struct AcceptanceFilter {
    uint32_t code = 0;
    uint32_t mask = 0xFFFFFFFF;  // accepts every frame

    bool Accepts(const CanFrame& frame) const { return AcceptanceFilterAccepts(code, mask, frame); }
};

// The C header's record; its name is also a function's, so C++ names it so.
using CanBusStatus = struct telmira_can_bus_status;
using CanLosses = struct telmira_can_losses;
using MappingOriginKind = enum telmira_can_mapping_origin;

// A frame with the time (CLOCK_REALTIME) it reached the host.
struct ReceivedFrame {
    CanFrame frame;
    timespec received{};
};

// One device from its first open to its last close.
class CanNode {
public:
    virtual ~CanNode() = default;
    // A rate from 10000 to 1000000 bit/s; the backend refuses those it cannot run.
    virtual bool SetBitRate(uint32_t bitsPerSecond) = 0;
    virtual void SetAcceptance(const AcceptanceFilter& filter) = 0;
    virtual bool Send(const CanFrame& frame) = 0;
    // Never waits: with no accepted frame waiting it fails with ERROR_NO_DATA.
    virtual bool Receive(ReceivedFrame& out) = 0;
    // The frames the node holds that Receive returns without asking the
    // system; those still in a socket are not counted.
    virtual std::size_t Queued() const = 0;
    // Frames lost since the open: accepted frames the node's queue dropped
    // and, on a Linux CAN interface, frames the kernel filter passed that the
    // kernel dropped on the node's socket.
    virtual uint64_t Overruns() const = 0;
    // The losses by where they happened; a bus of the driver's own loses
    // frames only in the node's queue.
    virtual CanLosses Losses() const {
        CanLosses losses{};
        losses.queue_overruns = Overruns();
        return losses;
    }
    // Readable (POLLIN) while a frame waits, from the first call on; owned by
    // the node.
    virtual int WaitDescriptor() = 0;
    // Sizes the socket's receive buffer to `bytes` (1 to INT_MAX) and
    // stores what the kernel then holds; a bus of the driver's own has no
    // socket, only its fixed queue.
    virtual bool SetReceiveBuffer(int bytes, int& granted) {
        (void)bytes;
        (void)granted;
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    // False, after SetLastError, when the backend has no bus state.
    virtual bool BusStatus(CanBusStatus& status) const = 0;
    // Leaves the bus. Called once, at the device's last close; a call racing
    // with it on the same node stays safe but may fail.
    virtual void Close() = 0;
    // In a forked child, from its fork handler (fork_guard.h): closes the
    // child's copies of the node's descriptors and unmaps its mappings,
    // touching nothing they lead to, which stays the parent's. No locks (a
    // thread the child does not have may hold one) and only calls that are
    // safe after fork; a later child may run it again. The node is never
    // used or destroyed afterwards.
    virtual void DropForkedCopies() = 0;
};

// What serves one device: each open of the device joins its bus as a node.
class CanBackend {
public:
    virtual ~CanBackend() = default;
    virtual std::shared_ptr<CanNode> OpenNode() = 0;
};

// What serves each device, by device number.
using DeviceBackends = std::array<std::shared_ptr<CanBackend>, kLastDevice + 1>;

}  // namespace telmira::platform::can
