/* SPDX-License-Identifier: MIT */
/* A COREDLL.dll for the Wine test: the Windows CE core services that
 * TELMIRA_CE.dll imports, with CE's x86 calling convention (__cdecl: the
 * caller pops the arguments), each recorded and then served by Wine's
 * KERNEL32. A caller that used the desktop convention would find its stack
 * off by the arguments' size after every call. test_coredll.def exports each
 * under its CE name. */
#include <windows.h>

#include "test_coredll.h"

static TestCoredllCalls calls;

void TestCoredllReset(void) { ZeroMemory(&calls, sizeof calls); }

const TestCoredllCalls *TestCoredllRecord(void) { return &calls; }

HANDLE __cdecl CeCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                             DWORD attributes, HANDLE templateFile) {
    if (calls.creates < 2) lstrcpynW(calls.names[calls.creates], name, 16);
    ++calls.creates;
    const HANDLE handle = CreateFileW(name, access, share, security, disposition, attributes, templateFile);
    calls.openError = GetLastError();
    return handle;
}

BOOL __cdecl CeSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    ++calls.timeouts;
    return SetCommTimeouts(handle, timeouts);
}

BOOL __cdecl CeDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD returned, LPOVERLAPPED overlapped) {
    ++calls.controls;
    calls.handle = handle;
    calls.code = code;
    calls.inSize = inSize;
    return DeviceIoControl(handle, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL __cdecl CeWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    ++calls.writes;
    calls.handle = handle;
    calls.size = size;
    return WriteFile(handle, buffer, size, written, overlapped);
}

BOOL __cdecl CeReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    ++calls.reads;
    calls.handle = handle;
    calls.size = size;
    return ReadFile(handle, buffer, size, read, overlapped);
}

BOOL __cdecl CeCloseHandle(HANDLE handle) {
    ++calls.closes;
    return CloseHandle(handle);
}

void __cdecl CeSetLastError(DWORD error) {
    ++calls.lastErrorSets;
    SetLastError(error);
}
