/* SPDX-License-Identifier: MIT */
// One open handle of a CAN device: checks each request (access, lengths,
// the record) and passes it to the device's node or to the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "can_backend.h"
#include "device_sharing.h"
#include "fork_guard.h"
#include "telmira_platform/stream_driver.h"

namespace telmira::platform::can {

// What a handle asks of the driver that keeps its device: the driver
// implements it, so that handles need not know the driver.
class DeviceOwner {
public:
    // One control request; `in` holds its 32-bit value.
    virtual bool Control(unsigned device, DWORD code, const void* in, DWORD inSize) = 0;
    // A handle's close: the last one closes the device's node.
    virtual void Release(unsigned device, const OpenMode& mode) = 0;
    // A handle read a frame that reached the host at `received`.
    virtual void NoteRead(unsigned device, const timespec& received) = 0;

protected:
    ~DeviceOwner() = default;
};

class CanHandle final : public OpenDevice {
public:
    CanHandle(std::shared_ptr<DeviceOwner> driver, unsigned device, OpenMode mode, std::shared_ptr<CanNode> node)
        : driver_(std::move(driver)),
          device_(device),
          mode_(mode),
          node_(std::move(node)),
          generation_(ProcessGeneration()) {}
    // A handle the platform could not hand out is dropped without a close.
    ~CanHandle() override;

    bool Close() override;
    // Reads never wait, so the time-outs change nothing; they are accepted.
    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override;
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) override;
    bool Read(void* buffer, DWORD size, DWORD* bytesRead) override;
    bool Write(const void* buffer, DWORD size, DWORD* bytesWritten) override;

private:
    bool Usable() const;
    bool Allows(DWORD access) const;
    // Opened by an ancestor process (fork_guard.h).
    bool Inherited() const;

    std::shared_ptr<DeviceOwner> driver_;
    unsigned device_;
    OpenMode mode_;
    std::shared_ptr<CanNode> node_;
    std::atomic<bool> closed_{false};
    unsigned generation_;
};

}  // namespace telmira::platform::can
