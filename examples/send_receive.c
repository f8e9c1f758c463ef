/* SPDX-License-Identifier: MIT */
/* Opens two CAN ports, configures both, sends a frame on the first, receives
 * it on the second and prints it as Linux CAN tools do: 123#DEADBEEF
 * (extended identifiers with eight digits, remote frames as 123#R).
 *
 * Without hardware both ports are nodes of the built-in virtual bus. */
#include <stdio.h>

#include <can_api.h>

#define BOARD 0
#define SENDER 1   /* CAN1: */
#define RECEIVER 2 /* CAN2: */

static int open_port(uint8_t port) {
    int32_t result = CAN_Init(BOARD, port);
    if (result == CAN_OK) result = CAN_ConfigWithoutStructure(BOARD, port, 0x00000000, 0xFFFFFFFF, CAN_BAUD_500K);
    if (result != CAN_OK) fprintf(stderr, "port %d: error %d\n", port, (int)result);
    return result == CAN_OK;
}

static void print_frame(const CAN_Message *frame) {
    printf(frame->Mode == 1 ? "%08X#" : "%03X#", (unsigned)frame->ID);
    if (frame->RTR) {
        printf("R");
    } else {
        for (int i = 0; i < frame->DLC && i < 8; ++i) printf("%02X", frame->Data[i]);
    }
    printf("\n");
}

int main(void) {
    CAN_Message sent = {0, 0, 0x123, 4, {0xDE, 0xAD, 0xBE, 0xEF}};
    CAN_Message received;
    int ok = open_port(SENDER) && open_port(RECEIVER);
    if (ok && CAN_SendMsg(BOARD, SENDER, &sent) != CAN_OK) {
        fprintf(stderr, "send failed\n");
        ok = 0;
    }
    if (ok && CAN_ReceiveMsg(BOARD, RECEIVER, &received) != CAN_OK) {
        fprintf(stderr, "nothing received\n");
        ok = 0;
    }
    if (ok) print_frame(&received);
    CAN_Reset(BOARD, SENDER);
    CAN_Reset(BOARD, RECEIVER);
    return ok ? 0 : 1;
}
