/* SPDX-License-Identifier: MIT */
/* The CAN stream driver's control requests. Each carries one 32-bit value. */
#ifndef TELMIRA_CE_CONTROL_CODES_H
#define TELMIRA_CE_CONTROL_CODES_H

#include "telmira_platform/win32.h"

#define FILE_DEVICE_CAN 0x1B

/* CTL_CODE shifts the device type left by 16 and the function number by 2; the method and access
   used here are both 0. Function 26 thus gives 0x1B0000 + 26 * 4 = 0x001B0068. */
#define IOCTL_CAN_SET_BAUD CTL_CODE(FILE_DEVICE_CAN, 26, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_CAN_SET_ACC_CODE CTL_CODE(FILE_DEVICE_CAN, 27, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_CAN_SET_ACC_MASK CTL_CODE(FILE_DEVICE_CAN, 28, METHOD_BUFFERED, FILE_ANY_ACCESS)

#ifdef __cplusplus
/* Changing a function number or the device type stops the build here. */
static_assert(IOCTL_CAN_SET_BAUD == 0x001B0068, "rate request");
static_assert(IOCTL_CAN_SET_ACC_CODE == 0x001B006C, "acceptance-code request");
static_assert(IOCTL_CAN_SET_ACC_MASK == 0x001B0070, "acceptance-mask request");
#endif

#endif
