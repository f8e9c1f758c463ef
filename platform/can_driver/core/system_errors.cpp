// SPDX-License-Identifier: MIT
#include "system_errors.h"

#include <cerrno>

namespace telmira::platform::can {
namespace {

// Translates errno values into the platform's error codes by a search of one table, either
// returning the code or setting it as the last error.
struct ErrnoMapping {
    int errnoValue;
    DWORD error;
};

// Several errno values share a code, so the original cannot be recovered from it.
constexpr ErrnoMapping kMappings[] = {
    {EPERM, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_ACCESS_DENIED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EDOM, ERROR_INVALID_PARAMETER},
    {ERANGE, ERROR_INVALID_PARAMETER},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EAFNOSUPPORT, ERROR_NOT_SUPPORTED},
    {EPROTONOSUPPORT, ERROR_NOT_SUPPORTED},
    {ENODEV, ERROR_DEV_NOT_EXIST},
    {ENXIO, ERROR_DEV_NOT_EXIST},
    {ENETDOWN, ERROR_NOT_READY},
    {ENOBUFS, ERROR_BUSY},
    {EAGAIN, ERROR_BUSY},
    {EBUSY, ERROR_BUSY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
};

}  // namespace

DWORD PlatformError(int errnoValue) {
    for (const ErrnoMapping& mapping : kMappings) {
        if (mapping.errnoValue == errnoValue) return mapping.error;
    }
    // Every unlisted value ends here, 0 included, so errno must be taken from a call that failed.
    return ERROR_GEN_FAILURE;
}

bool FailWithErrno(int errnoValue) {
    SetLastError(PlatformError(errnoValue));
    return false;
}

}  // namespace telmira::platform::can
