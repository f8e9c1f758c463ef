/* SPDX-License-Identifier: MIT */
/* A user's program that reads the last error: it needs the host layer's
 * header and library from the installed files, not only the library's.
 * Polls an open port with nothing waiting and prints the last error's name. */
#include <stdio.h>

#include <can_api.h>
#include <telmira_platform/win32.h>

int main(void) {
    CAN_Message frame;
    if (CAN_Init(0, 1) != CAN_OK) return 1;
    int32_t result = CAN_ReceiveMsg(0, 1, &frame);
    DWORD error = GetLastError();
    CAN_Reset(0, 1);
    if (result == CAN_ERR_READ && error == ERROR_NO_DATA) {
        puts("ERROR_NO_DATA");
        return 0;
    }
    printf("result %d, last error %u\n", (int)result, (unsigned)error);
    return 1;
}
