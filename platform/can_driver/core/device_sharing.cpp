// SPDX-License-Identifier: MIT
#include "device_sharing.h"

namespace telmira::platform::can {

bool DeviceSharing::Admits(const OpenMode& mode) const {
    const bool reads = (mode.access & GENERIC_READ) != 0;
    const bool writes = (mode.access & GENERIC_WRITE) != 0;
    const bool sharesRead = (mode.shareMode & FILE_SHARE_READ) != 0;
    const bool sharesWrite = (mode.shareMode & FILE_SHARE_WRITE) != 0;
    return !(reads && notSharingRead_ > 0) && !(writes && notSharingWrite_ > 0) && !(readers_ > 0 && !sharesRead) &&
           !(writers_ > 0 && !sharesWrite);
}

void DeviceSharing::Count(const OpenMode& mode, int step) {
    handles_ += step;
    if (mode.access & GENERIC_READ) readers_ += step;
    if (mode.access & GENERIC_WRITE) writers_ += step;
    if (!(mode.shareMode & FILE_SHARE_READ)) notSharingRead_ += step;
    if (!(mode.shareMode & FILE_SHARE_WRITE)) notSharingWrite_ += step;
}

}  // namespace telmira::platform::can
