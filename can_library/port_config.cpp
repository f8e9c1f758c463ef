// SPDX-License-Identifier: MIT
// Port configuration: bit rate, acceptance code and acceptance mask, as three
// control requests in this fixed order.
#include "can_api.h"
#include "control_codes.h"
#include "little_endian.h"
#include "port_table.h"

namespace telmira {
namespace {

// The driver has always been given the input length 1 for its 32-bit value.
constexpr DWORD kControlInputLength = 1;

constexpr DWORD kBitRates[] = {0, 125000, 250000, 500000, 800000, 1000000};
constexpr uint8_t kHighestRateCode = 5;

DWORD BitRateForCode(uint8_t code) { return kBitRates[code < kHighestRateCode ? code : kHighestRateCode]; }

bool SendControl(HANDLE device, DWORD code, DWORD value) {
    return DeviceIoControl(device, code, &value, kControlInputLength, nullptr, 0, nullptr, nullptr) != FALSE;
}

int32_t Configure(uint8_t board, uint8_t port, uint32_t accCode, uint32_t accMask, uint8_t baudCode) {
    HANDLE device;
    if (!FindPortHandle(board, port, &device)) return CAN_ERR_BAUD;
    if (!SendControl(device, IOCTL_CAN_SET_BAUD, BitRateForCode(baudCode))) return CAN_ERR_BAUD;
    if (!SendControl(device, IOCTL_CAN_SET_ACC_CODE, accCode)) return CAN_ERR_ACC_CODE;
    SendControl(device, IOCTL_CAN_SET_ACC_MASK, accMask);
    return CAN_OK;
}

}  // namespace
}  // namespace telmira

using namespace telmira;

extern "C" int32_t CAN_Config(uint8_t board, uint8_t port, const CAN_PortConfig* config) {
    return Configure(board, port, LittleEndian(config->AccCode, sizeof config->AccCode),
                     LittleEndian(config->AccMask, sizeof config->AccMask), config->BaudCode);
}

extern "C" int32_t CAN_ConfigWithoutStructure(uint8_t board, uint8_t port, uint32_t accCode, uint32_t accMask,
                                              uint8_t baudCode) {
    return Configure(board, port, accCode, accMask, baudCode);
}
