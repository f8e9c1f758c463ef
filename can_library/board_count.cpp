// SPDX-License-Identifier: MIT
// The board count: one configuration read of function 0 of every bus and
// device number, counting the slots whose identifiers are the board's.
#include <string.h>

#include "can_api.h"
#include "little_endian.h"
#include "telmira_platform/win32.h"

namespace {

constexpr ULONG kBusCount = 255;  // buses 0 to 254
constexpr ULONG kDevicesPerBus = 32;
constexpr ULONG kFunction = 0;
constexpr unsigned kFunctionShift = 5;
constexpr ULONG kConfigOffset = 0;
constexpr ULONG kConfigLength = 148;
constexpr size_t kVendorIdOffset = 0;
constexpr size_t kDeviceIdOffset = 2;
constexpr uint16_t kBoardVendorId = 0x10B5;
constexpr uint16_t kBoardDeviceId = 0x9030;

// Device number in bits 0 to 4, function number in bits 5 to 7.
ULONG SlotWord(ULONG device, ULONG function) { return device | (function << kFunctionShift); }

constexpr size_t kIdLength = 2;

uint32_t Identifier(const BYTE* config, size_t offset) { return telmira::LittleEndian(config + offset, kIdLength); }

bool HoldsBoard(ULONG bus, ULONG device) {
    // Cleared for every read, so that a read shorter than the identifiers
    // never matches on bytes of an earlier slot.
    BYTE config[kConfigLength];
    memset(config, 0, sizeof config);
    const ULONG length =
        HalGetBusDataByOffset(PCIConfiguration, bus, SlotWord(device, kFunction), config, kConfigOffset, kConfigLength);
    return length != 0 && Identifier(config, kVendorIdOffset) == kBoardVendorId &&
           Identifier(config, kDeviceIdOffset) == kBoardDeviceId;
}

}  // namespace

extern "C" int32_t CAN_TotalBoard(void) {
    int32_t boards = 0;
    for (ULONG bus = 0; bus < kBusCount; ++bus) {
        for (ULONG device = 0; device < kDevicesPerBus; ++device) {
            if (HoldsBoard(bus, device)) ++boards;
        }
    }
    return boards;
}
