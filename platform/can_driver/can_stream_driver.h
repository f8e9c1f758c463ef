/* SPDX-License-Identifier: MIT */
// The stand-in CAN stream driver: serves CAN1: to CAN8:, each device through
// its backend. It keeps what belongs to a device (its open handles, its
// node on the bus, its acceptance filter); each handle's requests go through CanHandle.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/can_backend.h"
#include "core/can_handle.h"
#include "core/device_sharing.h"
#include "device_backends.h"
#include "device_wait.h"
#include "telmira_platform/stream_driver.h"

namespace telmira::platform::can {

struct DeviceState {
    static constexpr int64_t kNothingRead = INT64_MIN;

    // With the mutex held: a node an ancestor process opened (fork_guard.h)
    // is put aside, so that the device is closed in this process. It is kept
    // for the life of the process, unused: destroying it would join threads
    // that this process does not have.
    void ForgetInherited();

    std::mutex mutex;  // guards the members below but lastRead
    DeviceSharing sharing;
    std::shared_ptr<CanNode> node;  // set while any handle is open
    unsigned nodeGeneration = 0;    // ProcessGeneration() when the node was opened
    std::vector<std::shared_ptr<CanNode>> inherited;
    AcceptanceFilter filter;
    DeviceWait wait;  // the descriptor programs wait on, kept across closes
    // Receive time of the frame last read, in nanoseconds since the epoch:
    // one word, so that a read stores it without taking the mutex.
    std::atomic<int64_t> lastRead{kNothingRead};
};

class CanStreamDriver final : public StreamDriver,
                              public DeviceOwner,
                              public std::enable_shared_from_this<CanStreamDriver> {
public:
    // The driver of the process: its devices' copies are dropped in every
    // forked child.
    explicit CanStreamDriver(const char* setting);

    std::unique_ptr<OpenDevice> Open(const OpenRequest& request) override;

    // One control request for an open device: a known code, then its 32-bit
    // value read from `in` (4 bytes, even when `inSize` says fewer).
    bool Control(unsigned device, DWORD code, const void* in, DWORD inSize) override;
    void Release(unsigned device, const OpenMode& mode) override;
    void NoteRead(unsigned device, const timespec& received) override;
    uint64_t Overruns(unsigned device);

    // The calls for programs (can_devices.h): false after SetLastError.
    bool ReceiveTime(unsigned device, timespec& time);
    // `time`, unless null, as ReceiveTime gives it.
    bool Queued(unsigned device, std::size_t& frames, timespec* time);
    bool BusStatus(unsigned device, CanBusStatus& status);
    bool Losses(unsigned device, CanLosses& losses);
    bool WaitDescriptor(unsigned device, int& descriptor);
    bool MapDevice(unsigned device, std::string_view target);
    bool Mapping(unsigned device, std::string& target);
    bool MappingOrigin(unsigned device, MappingOriginKind& origin);
    bool SetAcceptance(unsigned device, const AcceptanceFilter& filter);
    bool SetBitRate(unsigned device, uint32_t bitsPerSecond);
    bool SetReceiveBuffer(unsigned device, uint32_t bytes, int& granted);

private:
    // Calls ask(state) on an open device, with its lock held.
    template <typename Ask>
    bool AskOpenDevice(unsigned device, Ask ask);
    // In a forked child's fork handler: the process has that one thread and
    // no lock is taken.
    void DropForkedCopies();
    // Calls ask(state) on any device, with its lock held.
    template <typename Ask>
    bool AskDevice(unsigned device, Ask ask);

    DeviceBackendTable backends_;  // each device's entry under that device's lock
    std::array<DeviceState, kLastDevice + 1> devices_;
};

// The driver registered for "CAN" unless a test registers another: one
// instance for the life of the process.
std::shared_ptr<CanStreamDriver> BuiltInCanDriver();

}  // namespace telmira::platform::can
