/* SPDX-License-Identifier: MIT */
/* The program's own Win32 functions: each counts its call and answers with
 * the program's marker; the last error is the program's own. */
#include "own_win32.h"

/* Nothing here touches a device: arguments are ignored, apart from the error given to
   SetLastError, and output buffers and counts are left unwritten. Each call adds one to its slot
   here, indexed by the enum in own_win32.h, so a test clears the array first and then reads which
   functions were reached. The counters are plain integers, so calls must not overlap between
   threads. */
unsigned own_win32_calls[OWN_WIN32_FUNCTIONS];

/* Private to this file and changed only by SetLastError; the other calls leave it alone, whatever
   they return. */
static uint32_t own_last_error;

void *CreateFileW(const wchar_t *name, uint32_t access, uint32_t share, void *security, uint32_t disposition,
                  uint32_t attributes, void *template_file) {
    (void)name, (void)access, (void)share, (void)security, (void)disposition, (void)attributes, (void)template_file;
    ++own_win32_calls[OWN_CREATE_FILE];
    return OWN_HANDLE;
}

int SetCommTimeouts(void *handle, void *timeouts) {
    (void)handle, (void)timeouts;
    ++own_win32_calls[OWN_SET_COMM_TIMEOUTS];
    return OWN_RESULT;
}

int DeviceIoControl(void *handle, uint32_t code, void *in, uint32_t in_size, void *out, uint32_t out_size,
                    uint32_t *returned, void *overlapped) {
    (void)handle, (void)code, (void)in, (void)in_size, (void)out, (void)out_size, (void)returned, (void)overlapped;
    ++own_win32_calls[OWN_DEVICE_IO_CONTROL];
    return OWN_RESULT;
}

int ReadFile(void *handle, void *buffer, uint32_t size, uint32_t *read, void *overlapped) {
    (void)handle, (void)buffer, (void)size, (void)read, (void)overlapped;
    ++own_win32_calls[OWN_READ_FILE];
    /* The marker is nonzero, which a Win32 caller takes for success, yet neither buffer nor *read
       has been set. */
    return OWN_RESULT;
}

int WriteFile(void *handle, const void *buffer, uint32_t size, uint32_t *written, void *overlapped) {
    (void)handle, (void)buffer, (void)size, (void)written, (void)overlapped;
    ++own_win32_calls[OWN_WRITE_FILE];
    return OWN_RESULT;
}

int CloseHandle(void *handle) {
    (void)handle;
    ++own_win32_calls[OWN_CLOSE_HANDLE];
    return OWN_RESULT;
}

uint32_t GetLastError(void) {
    /* Asking for the error counts as a call too, so a test that compares counts must include its
       own queries. */
    ++own_win32_calls[OWN_GET_LAST_ERROR];
    return own_last_error;
}

void SetLastError(uint32_t error) {
    ++own_win32_calls[OWN_SET_LAST_ERROR];
    own_last_error = error;
}

uint32_t HalGetBusDataByOffset(int type, uint32_t bus, uint32_t slot, void *buffer, uint32_t offset, uint32_t length) {
    (void)type, (void)bus, (void)slot, (void)buffer, (void)offset, (void)length;
    ++own_win32_calls[OWN_HAL_GET_BUS_DATA];
    return OWN_RESULT;
}
