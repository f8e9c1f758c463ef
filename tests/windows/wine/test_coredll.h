/* SPDX-License-Identifier: MIT */
/* What the Wine test's COREDLL.dll records of the calls it serves. */
#ifndef TELMIRA_TEST_COREDLL_H
#define TELMIRA_TEST_COREDLL_H

#include <windows.h>

typedef struct {
    unsigned creates, timeouts, controls, writes, reads, closes;
    unsigned lastErrorSets; /* SetLastError */
    WCHAR names[2][16];     /* the device names of the first two opens */
    DWORD openError;        /* the last error Wine set on the latest open */
    HANDLE handle;          /* of the latest control, write or read */
    DWORD code, inSize, size;
} TestCoredllCalls;

#endif
