/* The platform calls the library makes: the toolchain's own headers on
 * Windows, the host platform layer's declarations elsewhere. */
#ifndef TELMIRA_CE_PLATFORM_API_H
#define TELMIRA_CE_PLATFORM_API_H

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The device-driver kit's configuration-space read, imported from ceddk.dll;
 * the toolchain has no header for it. */
typedef enum _BUS_DATA_TYPE {
    ConfigurationSpaceUndefined = -1,
    Cmos,
    EisaConfiguration,
    Pos,
    CbusConfiguration,
    PCIConfiguration,
    MaximumBusDataType
} BUS_DATA_TYPE;

__declspec(dllimport) ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber,
                                                  PVOID Buffer, ULONG Offset, ULONG Length);

#ifdef __cplusplus
}
#endif

#else
#include "telmira_platform/win32.h"
#endif

#endif
