/* SPDX-License-Identifier: MIT */
/* Our declarations of the Win32 core services and the device-driver kit
 * call that TELMIRA_CE uses, written from what the library needs, not from
 * the platform's headers; names, values and argument lists follow the Win32
 * API. On Linux the host platform layer provides them. On the Windows CE
 * target COREDLL.dll and CEDDK.dll do, with CE's x86 calling convention:
 * the C one (the caller pops the arguments), where desktop Windows and
 * MinGW's headers use __stdcall, which would leave the stack unbalanced on
 * every call on the device.
 *
 * On Linux the host layer keeps these names to itself: its symbols are
 * telmira_CreateFileW, telmira_ReadFile, ..., telmira_GetLastError, and this
 * header maps each Win32 name to its own, so that the library and any code
 * that includes the header reach the host layer, while a program's own
 * functions of the Win32 names (a ported program's compatibility layer) stay
 * the program's and never capture the library's calls.
 *
 * A program with a GetLastError of its own reads the library's last error
 * with telmira_GetLastError(): from a file that includes this header, or
 * with its own declaration `uint32_t telmira_GetLastError(void);` where its
 * Win32 declarations are in scope (here the Win32 names are macros, so the
 * header does not go together with a program's own declarations of them).
 * Bindings that load the library without this header (ctypes) call
 * telmira_GetLastError by that name too. */
#ifndef TELMIRA_PLATFORM_WIN32_H
#define TELMIRA_PLATFORM_WIN32_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TELMIRA_PLATFORM_API __declspec(dllimport)
#define WINAPI __cdecl
typedef unsigned long DWORD;
typedef unsigned long ULONG;
#else
#define TELMIRA_PLATFORM_API __attribute__((visibility("default")))
#define WINAPI
typedef uint32_t DWORD;
typedef uint32_t ULONG;
#endif

typedef void *HANDLE;
typedef void *HINSTANCE;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef DWORD *LPDWORD;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef wchar_t WCHAR;
typedef const WCHAR *LPCWSTR;

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define METHOD_BUFFERED 0u
#define FILE_ANY_ACCESS 0u
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_READY 21u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_BUSY 170u
#define ERROR_BAD_DEVICE 1200u
#define ERROR_NO_DATA 232u

#if !defined(_WIN32)
#define CreateFileW telmira_CreateFileW
#define SetCommTimeouts telmira_SetCommTimeouts
#define DeviceIoControl telmira_DeviceIoControl
#define ReadFile telmira_ReadFile
#define WriteFile telmira_WriteFile
#define CloseHandle telmira_CloseHandle
#define GetLastError telmira_GetLastError
#define SetLastError telmira_SetLastError
#define HalGetBusDataByOffset telmira_HalGetBusDataByOffset
#endif

TELMIRA_PLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
TELMIRA_PLATFORM_API BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
TELMIRA_PLATFORM_API BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                                 DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                                 LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
TELMIRA_PLATFORM_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                          LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
TELMIRA_PLATFORM_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                           LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
TELMIRA_PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);
TELMIRA_PLATFORM_API DWORD WINAPI GetLastError(void);
TELMIRA_PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

/* Device-driver kit: reads of a bus's configuration space. */
typedef enum _BUS_DATA_TYPE {
    ConfigurationSpaceUndefined = -1,
    Cmos,
    EisaConfiguration,
    Pos,
    CbusConfiguration,
    PCIConfiguration,
    MaximumBusDataType
} BUS_DATA_TYPE;

TELMIRA_PLATFORM_API ULONG WINAPI HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                                                        PVOID Buffer, ULONG Offset, ULONG Length);

#ifdef __cplusplus
}
#endif

#endif
