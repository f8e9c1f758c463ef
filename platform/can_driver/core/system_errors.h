/* SPDX-License-Identifier: MIT */
// The platform's error value for a Linux errno, so that a failure on a CAN
// interface reaches the caller as GetLastError() gives it on the target.
#pragma once

#include "telmira_platform/win32.h"

namespace telmira::platform::can {

DWORD PlatformError(int errnoValue);

// SetLastError(PlatformError(errnoValue)); returns false.
bool FailWithErrno(int errnoValue);

}  // namespace telmira::platform::can
