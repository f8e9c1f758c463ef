/* SPDX-License-Identifier: MIT */
// One open handle of a CAN device: checks each request (access, lengths,
// the record) and passes it to the device's node or to the driver.
#pragma once

#include <atomic>
#include <memory>

#include "can_stream_driver.h"

namespace telmira::platform::can {

class CanHandle final : public OpenDevice {
public:
    CanHandle(std::shared_ptr<CanStreamDriver> driver, unsigned device, OpenMode mode, std::shared_ptr<CanNode> node)
        : driver_(std::move(driver)), device_(device), mode_(mode), node_(std::move(node)) {}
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

    std::shared_ptr<CanStreamDriver> driver_;
    unsigned device_;
    OpenMode mode_;
    std::shared_ptr<CanNode> node_;
    std::atomic<bool> closed_{false};
};

}  // namespace telmira::platform::can
