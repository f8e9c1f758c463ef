/* SPDX-License-Identifier: MIT */
// The built-in CAN stream driver (prefix "CAN", devices CAN1: to CAN8:) as
// tests and tools see it: its control requests, the frame it carries, its
// acceptance filter, its receive-queue overruns and the setting that maps
// devices to Linux CAN interfaces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "telmira_platform/win32.h"

namespace telmira::platform::can {

constexpr unsigned kFirstDevice = 1;  // CAN1:
constexpr unsigned kLastDevice = 8;   // CAN8:

// Control requests; each carries one 32-bit value at its input address.
// Its 4 bytes are read whatever input length the caller gives, since the
// library passes the length 1 with the address of a 32-bit value; any other
// code is refused (ERROR_INVALID_FUNCTION) before its input is read.
constexpr DWORD kCanDeviceType = 0x1B;
constexpr DWORD kSetBitRate = CTL_CODE(kCanDeviceType, 26, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kSetAcceptanceCode = CTL_CODE(kCanDeviceType, 27, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kSetAcceptanceMask = CTL_CODE(kCanDeviceType, 28, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Frames a device's receive queue holds; further frames are overruns.
constexpr std::size_t kReceiveQueueFrames = 4096;

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr uint8_t kMaxDataLength = 8;

struct CanFrame {
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0;
    uint8_t data[kMaxDataLength] = {};  // bytes from dlc on (all, for a remote frame) are 0
};

// The single-filter acceptance rule: `code` and `mask` hold AC0..AC3 and
// AM0..AM3, AC0 the least significant byte; a mask bit of 1 means "don't
// care". A standard frame is compared as ID bits 10..3, then ID bits 2..0
// with RTR (low four bits unused), then data bytes 0 and 1 (don't care when
// the frame carries fewer); an extended frame as ID bits 28..5, then ID bits
// 4..0 with RTR (low two bits unused).
TELMIRA_PLATFORM_API bool AcceptanceFilterAccepts(uint32_t code, uint32_t mask, const CanFrame& frame);

// Frames dropped on CANn: because its receive queue was full, since the
// device was opened; 0 for a device that is not open. On a Linux CAN
// interface the count is the socket's, as of the last frame read.
TELMIRA_PLATFORM_API uint64_t ReceiveOverruns(unsigned device);

// The host layer's setting, read from the environment when the first CAN
// device is opened: comma-separated pairs such as "CAN1:=vcan0,CAN2:=can0".
// "CANn:=@name" puts the device on the bus of that name shared by every
// process of the user. A device without a pair stays on the virtual bus; an
// empty setting is the same as none, all devices on the virtual bus. A
// setting that does not parse fails every CAN open (ERROR_BAD_DEVICE) and is
// reported once on standard error.
constexpr char kDeviceMappingVariable[] = "TELMIRA_CAN_DEVICES";
constexpr std::size_t kMaxInterfaceNameLength = 15;  // the kernel's limit, without the terminating 0

struct DeviceMapping {
    std::array<std::string, kLastDevice + 1> interfaces;  // by device number; empty: the virtual bus
    std::array<std::string, kLastDevice + 1> buses;       // shared buses by device number, without the '@'
    std::string error;                                    // why the setting is refused; empty when valid
};

TELMIRA_PLATFORM_API DeviceMapping ParseDeviceMapping(std::string_view setting);

}  // namespace telmira::platform::can
