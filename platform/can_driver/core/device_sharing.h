/* SPDX-License-Identifier: MIT */
// The sharing rule of the platform's device files: an open is admitted only
// when every handle already open shares the access it asks for, and it
// shares the access that each of them has.
#pragma once

#include "telmira_platform/win32.h"

namespace telmira::platform::can {

struct OpenMode {
    DWORD access = 0;     // GENERIC_READ, GENERIC_WRITE
    DWORD shareMode = 0;  // FILE_SHARE_READ, FILE_SHARE_WRITE
};

class DeviceSharing {
public:
    bool Admits(const OpenMode& mode) const;
    void Add(const OpenMode& mode) { Count(mode, +1); }
    void Remove(const OpenMode& mode) { Count(mode, -1); }
    bool Unused() const { return handles_ == 0; }

private:
    void Count(const OpenMode& mode, int step);

    int handles_ = 0;
    int readers_ = 0;
    int writers_ = 0;
    int notSharingRead_ = 0;
    int notSharingWrite_ = 0;
};

}  // namespace telmira::platform::can
