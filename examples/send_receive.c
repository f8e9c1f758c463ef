/* SPDX-License-Identifier: MIT */
/* Opens two CAN ports of board 0, sends a frame on the first, receives it on
 * the second and prints it as Linux CAN tools do: 123#DEADBEEF (extended
 * identifiers with eight digits, remote frames as 123#R). Without hardware
 * both ports are nodes of the built-in virtual bus. Every result is checked;
 * a failure is shown with the last error, which says why.
 *
 *   cc send_receive.c $(pkg-config --cflags --libs telmira-ce) */
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <stdio.h>

#include <can_api.h>
#include <telmira_platform/can_devices.h>
#include <telmira_platform/win32.h>

#define BOARD 0
#define SENDER 1   /* CAN1: */
#define RECEIVER 2 /* CAN2: */
#define WAIT_MS 1000

/* 1 when the call succeeded; else reports it with the last error and gives 0. */
static int check(const char *call, int port, int32_t result) {
    if (result == CAN_OK) return 1;
    fprintf(stderr, "%s on port %d: result %d, last error %lu\n", call, port, (int)result,
            (unsigned long)GetLastError());
    return 0;
}

static int open_port(int port) {
    return check("CAN_Init", port, CAN_Init(BOARD, port)) &&
           check("CAN_ConfigWithoutStructure", port,
                 CAN_ConfigWithoutStructure(BOARD, port, 0x00000000, 0xFFFFFFFF, CAN_BAUD_500K));
}

/* On the virtual bus a frame waits as soon as it is sent; on a Linux CAN
 * interface it comes a moment later, so wait for it, at most WAIT_MS. */
static int receive(CAN_Message *frame) {
    struct pollfd wait = {telmira_can_wait_descriptor(RECEIVER), POLLIN, 0};
    if (wait.fd < 0) return check("telmira_can_wait_descriptor", RECEIVER, -1);
    if (poll(&wait, 1, WAIT_MS) < 0) {
        perror("poll");
        return 0;
    }
    return check("CAN_ReceiveMsg", RECEIVER, CAN_ReceiveMsg(BOARD, RECEIVER, frame));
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
    int ok = open_port(SENDER) && open_port(RECEIVER) &&
             check("CAN_SendMsg", SENDER, CAN_SendMsg(BOARD, SENDER, &sent)) && receive(&received);
    if (ok) print_frame(&received);
    /* Closing a port that is not open does nothing: close both in any case. */
    ok &= check("CAN_Reset", SENDER, CAN_Reset(BOARD, SENDER));
    ok &= check("CAN_Reset", RECEIVER, CAN_Reset(BOARD, RECEIVER));
    return ok ? 0 : 1;
}
