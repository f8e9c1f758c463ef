/* SPDX-License-Identifier: MIT */
// The host layer's stream-driver model: a driver serves the devices of one
// name prefix ("CAN" for CAN1: to CAN8:), and each successful open gives one
// OpenDevice that lives until its handle is closed.
//
// Drivers report failures as on the platform: return false (or null from
// Open) after SetLastError with the reason.
#pragma once

#include <memory>
#include <string>

#include "telmira_platform/win32.h"

namespace telmira::platform {

struct OpenRequest {
    unsigned index = 0;  // the n of "PFXn:"
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD disposition = 0;
    DWORD attributes = 0;
};

class TELMIRA_PLATFORM_API OpenDevice {
public:
    virtual ~OpenDevice();
    // False keeps the handle open, so that the caller may close it again.
    virtual bool Close() = 0;
    virtual bool SetTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    virtual bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* bytesReturned) = 0;
    virtual bool Read(void* buffer, DWORD size, DWORD* bytesRead) = 0;
    virtual bool Write(const void* buffer, DWORD size, DWORD* bytesWritten) = 0;
};

// A failure as drivers and the device files report it: the reason in the
// last error, false as the result.
inline bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

class TELMIRA_PLATFORM_API StreamDriver {
public:
    virtual ~StreamDriver();
    virtual std::unique_ptr<OpenDevice> Open(const OpenRequest& request) = 0;
};

// A built-in driver of the host layer names itself once, while the layer
// loads: `builtIn` gives its one instance, made on the first open of a device
// of `prefix` that no registered driver serves.
using BuiltInStreamDriver = std::shared_ptr<StreamDriver> (*)();
void RegisterBuiltInStreamDriver(const std::string& prefix, BuiltInStreamDriver builtIn);

}  // namespace telmira::platform
