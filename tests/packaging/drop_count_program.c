/* SPDX-License-Identifier: MIT */
/* A user's program, placed after every installed header: opens a port and
 * prints how many frames it has dropped, through the host layer's C call. */
#include <inttypes.h>
#include <stdio.h>

int main(void) {
    if (CAN_Init(0, 1) != CAN_OK) return 1;
    printf("dropped: %" PRIu64 "\n", telmira_can_receive_overruns(1));
    CAN_Reset(0, 1);
    return 0;
}
