/* SPDX-License-Identifier: MIT */
/* A ported program's own Win32 compatibility layer, as such programs bring:
 * the nine names of the host layer's calls with the program's own meaning,
 * declared with plain C types and without the host layer's header. */
#ifndef OWN_WIN32_H
#define OWN_WIN32_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

enum own_win32_function {
    OWN_CREATE_FILE,
    OWN_SET_COMM_TIMEOUTS,
    OWN_DEVICE_IO_CONTROL,
    OWN_READ_FILE,
    OWN_WRITE_FILE,
    OWN_CLOSE_HANDLE,
    OWN_GET_LAST_ERROR,
    OWN_SET_LAST_ERROR,
    OWN_HAL_GET_BUS_DATA,
    OWN_WIN32_FUNCTIONS
};

/* Calls of each function since the count was last cleared. */
extern unsigned own_win32_calls[OWN_WIN32_FUNCTIONS];

/* What every function returns, so that a caller sees whose it reached. */
#define OWN_HANDLE ((void *)0x5EED0)
#define OWN_RESULT 0x5EED

void *CreateFileW(const wchar_t *name, uint32_t access, uint32_t share, void *security, uint32_t disposition,
                  uint32_t attributes, void *template_file);
int SetCommTimeouts(void *handle, void *timeouts);
int DeviceIoControl(void *handle, uint32_t code, void *in, uint32_t in_size, void *out, uint32_t out_size,
                    uint32_t *returned, void *overlapped);
int ReadFile(void *handle, void *buffer, uint32_t size, uint32_t *read, void *overlapped);
int WriteFile(void *handle, const void *buffer, uint32_t size, uint32_t *written, void *overlapped);
int CloseHandle(void *handle);
uint32_t GetLastError(void);
void SetLastError(uint32_t error);
uint32_t HalGetBusDataByOffset(int type, uint32_t bus, uint32_t slot, void *buffer, uint32_t offset, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
