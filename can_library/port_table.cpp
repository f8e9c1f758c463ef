// SPDX-License-Identifier: MIT
#include "port_table.h"

#include "can_api.h"

namespace telmira {
namespace {

// The same value CreateFileW returns on failure, so a failed open leaves its slot marked empty
// with no further step.
const HANDLE EMPTY_SLOT = INVALID_HANDLE_VALUE;

constexpr unsigned kFirstSlot = 1;
constexpr unsigned kLastSlot = 8;

constexpr unsigned kBoardsWithTwoPorts = 3;
constexpr unsigned kDeviceNameLength = 10;

// Slot index i lives at PortHandleTable[i - kFirstSlot].
HANDLE PortHandleTable[kLastSlot] = {EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT,
                                     EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT, EMPTY_SLOT};
COMMTIMEOUTS PortTimeouts;

bool IsTableSlot(unsigned index) { return index >= kFirstSlot && index <= kLastSlot; }

// Does no range check: the caller must have passed the index through IsTableSlot, since index 0
// would wrap below the array.
HANDLE& Slot(unsigned index) { return PortHandleTable[index - kFirstSlot]; }

// "CAN%d:" for a table slot; its index is a single digit.
void FormatDeviceName(unsigned index, WCHAR (&name)[kDeviceNameLength]) {
    name[0] = L'C';
    name[1] = L'A';
    name[2] = L'N';
    name[3] = static_cast<WCHAR>(L'0' + index);
    name[4] = L':';
    name[5] = L'\0';
}

HANDLE OpenDevice(const WCHAR* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Boards 1 to 3 map ports 1 and 2 to 2 * board + port: board 1 gets slots 3 and 4, board 3 gets 7
// and 8. Any other pair uses the port number itself, so board 0 port 3 shares slot 3 with board 1
// port 1. Port 0 or a port above 8 falls outside the table.
unsigned PortSlotIndex(uint8_t board, uint8_t port) {
    if (board >= 1 && board <= kBoardsWithTwoPorts && (port == 1 || port == 2)) return 2u * board + port;
    return port;
}

bool FindPortHandle(uint8_t board, uint8_t port, HANDLE* handle) {
    const unsigned index = PortSlotIndex(board, port);
    if (!IsTableSlot(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *handle = Slot(index);
    return true;
}

}  // namespace telmira

using namespace telmira;

extern "C" int32_t CAN_Init(uint8_t board, uint8_t port) {
    const unsigned index = PortSlotIndex(board, port);
    if (!IsTableSlot(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CAN_ERR_OPEN;
    }
    HANDLE& slot = Slot(index);
    // Opening an open port succeeds and changes nothing. Opens are not counted, so a single
    // successful CAN_Reset closes the port.
    if (slot != EMPTY_SLOT) return CAN_OK;

    WCHAR name[kDeviceNameLength];
    FormatDeviceName(index, name);
    slot = OpenDevice(name);
    // One immediate second attempt. If it fails too, the slot is empty again and a later CAN_Init
    // starts afresh.
    if (slot == INVALID_HANDLE_VALUE) slot = OpenDevice(name);
    if (slot == INVALID_HANDLE_VALUE) return CAN_ERR_OPEN;

    PortTimeouts = COMMTIMEOUTS{};
    SetCommTimeouts(slot, &PortTimeouts);
    return CAN_OK;
}

extern "C" int32_t CAN_Reset(uint8_t board, uint8_t port) {
    const unsigned index = PortSlotIndex(board, port);
    if (!IsTableSlot(index)) return CAN_OK;
    HANDLE& slot = Slot(index);
    if (slot == EMPTY_SLOT) return CAN_OK;
    // A failed close keeps the handle in the slot, so CAN_Reset can be repeated, and CAN_Init
    // still takes the port as open.
    if (!CloseHandle(slot)) return CAN_ERR_CLOSE;
    slot = EMPTY_SLOT;
    return CAN_OK;
}
