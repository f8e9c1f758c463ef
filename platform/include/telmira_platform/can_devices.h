/* The built-in CAN stream driver's calls for programs, beside the device
 * files: what a device's read alone cannot tell. Plain C; every call takes a
 * device number n of CANn: (1 to 8). */
#ifndef TELMIRA_PLATFORM_CAN_DEVICES_H
#define TELMIRA_PLATFORM_CAN_DEVICES_H

#include <stdint.h>

#include "telmira_platform/win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frames dropped on CANn: since it was opened because its receive queue was
 * full. Returns 0 for a device that is not open or a number outside 1 to 8. */
TELMIRA_PLATFORM_API uint64_t telmira_can_receive_overruns(unsigned device);

#ifdef __cplusplus
}
#endif

#endif
