// SPDX-License-Identifier: MIT
// The platform's last error: one value per thread, as callers expect.
#include "telmira_platform/win32.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError(void) { return lastError; }

extern "C" void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
