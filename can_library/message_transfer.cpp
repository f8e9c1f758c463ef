// SPDX-License-Identifier: MIT
// Message transfer: one 15-byte device write or read per call.
#include <string.h>

#include <bit>

#include "can_api.h"
#include "port_table.h"

namespace telmira {
namespace {

// The record's ID is stored and read as a native 32-bit number.
static_assert(std::endian::native == std::endian::little);

// The struct's memory is passed to the device as it stands, so its layout is the record format: a
// reordered field or added padding would change what the driver receives.
constexpr DWORD kRecordSize = sizeof(CAN_Message);
constexpr uint8_t kMaxDataBytes = sizeof(CAN_Message::Data);

// A closed port still passes the lookup, with EMPTY_SLOT as its handle, and fails only in
// WriteFile. Both failures give CAN_ERR_WRITE; the last error tells them apart.
int32_t WriteRecord(uint8_t board, uint8_t port, const CAN_Message* message) {
    HANDLE device;
    if (!FindPortHandle(board, port, &device)) return CAN_ERR_WRITE;
    DWORD written = 0;
    if (!WriteFile(device, message, kRecordSize, &written, nullptr)) return CAN_ERR_WRITE;
    return CAN_OK;
}

int32_t ReadRecord(uint8_t board, uint8_t port, CAN_Message* message) {
    HANDLE device;
    if (!FindPortHandle(board, port, &device)) return CAN_ERR_READ;
    DWORD read = 0;
    if (!ReadFile(device, message, kRecordSize, &read, nullptr)) return CAN_ERR_READ;
    return CAN_OK;
}

}  // namespace
}  // namespace telmira

using namespace telmira;

extern "C" int32_t CAN_SendMsg(uint8_t board, uint8_t port, const CAN_Message* message) {
    return WriteRecord(board, port, message);
}

extern "C" int32_t CAN_ReceiveMsg(uint8_t board, uint8_t port, CAN_Message* message) {
    return ReadRecord(board, port, message);
}

extern "C" int32_t CAN_SendMsgWithOutStruct(uint8_t board, uint8_t port, uint8_t mode, uint32_t id, uint8_t rtr,
                                            uint8_t dlc, const uint8_t* data) {
    CAN_Message message;
    message.Mode = mode;
    message.RTR = rtr;
    message.ID = id;
    message.DLC = dlc;
    // The whole Data array is copied whatever dlc says, so data must point to kMaxDataBytes
    // readable bytes even for a shorter or remote frame.
    memcpy(message.Data, data, kMaxDataBytes);
    return WriteRecord(board, port, &message);
}

extern "C" int32_t CAN_ReceiveMsgWithOutStruct(uint8_t board, uint8_t port, uint8_t* mode, uint32_t* id, uint8_t* rtr,
                                               uint8_t* dlc, uint8_t* data) {
    // Cleared so that a short read passes out zeros, not stack contents.
    CAN_Message message = {};
    const int32_t result = ReadRecord(board, port, &message);
    // On failure none of the caller's outputs has been written.
    if (result != CAN_OK) return result;
    *id = message.ID;
    *dlc = message.DLC;
    // With DLC 0 data is not touched. A DLC above the array size is clamped for the copy only: 15
    // copies 8 bytes while *dlc still reports 15. Bytes of data past the copied ones keep their
    // old values.
    if (message.DLC != 0) memcpy(data, message.Data, message.DLC < kMaxDataBytes ? message.DLC : kMaxDataBytes);
    *mode = message.Mode;
    *rtr = message.RTR;
    return CAN_OK;
}
