/* SPDX-License-Identifier: MIT */
/* Compile-time checks of the 32-bit Windows CE build, in C: the records keep
 * their sizes and the control codes their values. */
#include "can_api.h"
#include "control_codes.h"

_Static_assert(sizeof(void *) == 4, "a 32-bit build");
_Static_assert(sizeof(CAN_Message) == 15, "CAN_Message is 15 bytes");
_Static_assert(sizeof(CAN_PortConfig) == 9, "CAN_PortConfig is 9 bytes");

_Static_assert(IOCTL_CAN_SET_BAUD == 0x001B0068, "rate request value");
_Static_assert(IOCTL_CAN_SET_ACC_CODE == 0x001B006C, "acceptance-code request value");
_Static_assert(IOCTL_CAN_SET_ACC_MASK == 0x001B0070, "acceptance-mask request value");
