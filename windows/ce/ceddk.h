/* SPDX-License-Identifier: MIT */
/* What TELMIRA_CE.dll takes from CEDDK.dll, the device-driver kit of the
 * Windows CE target: the configuration-space read. Like every CE system
 * call on x86 it uses the C calling convention. */
#ifndef TELMIRA_CE_CEDDK_H
#define TELMIRA_CE_CEDDK_H

#include "coredll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _BUS_DATA_TYPE {
    ConfigurationSpaceUndefined = -1,
    Cmos,
    EisaConfiguration,
    Pos,
    CbusConfiguration,
    PCIConfiguration,
    MaximumBusDataType
} BUS_DATA_TYPE;

__declspec(dllimport) ULONG __cdecl HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber,
                                                          ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                                                          ULONG Length);

#ifdef __cplusplus
}
#endif

#endif
