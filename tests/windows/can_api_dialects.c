/* SPDX-License-Identifier: MIT */
/* A program as a caller of the library writes it, in any C or C++ dialect
 * from C89 and C++98 on. With WIDE_BYTES, the header meets records whose
 * bytes are 16 bits wide and its layout checks must refuse them. */
#include <stdint.h>
#ifdef WIDE_BYTES
#define uint8_t uint16_t
#endif
#include "can_api.h"

static int32_t (*const send)(uint8_t, uint8_t, const CAN_Message *) = CAN_SendMsg;

int32_t SendFirstFrame(void) {
    CAN_Message message;
    message.Mode = 0;
    message.RTR = 0;
    message.ID = 0x123;
    message.DLC = 0;
    return send(0, 1, &message);
}
