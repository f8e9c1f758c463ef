/* SPDX-License-Identifier: MIT */
/* TELMIRA_CE: access to the CAN ports of a CAN interface board.
 *
 * A port is named by a board number and a port number. Boards 0 to 3 with
 * ports 1 and 2 select the stream devices CAN1: to CAN8: (board 0 port 1 is
 * CAN1:, board 3 port 2 is CAN8:); every other pair selects the device whose
 * number is the port number, so only ports 1 to 8 reach a device. A pair that
 * reaches no device fails without touching any device (see each function)
 * and sets the last error to ERROR_INVALID_PARAMETER.
 *
 * Each call is one operation on the port's device and returns a result code:
 * CAN_OK or the code of the step that failed. After a failed call the
 * platform's last error (GetLastError) tells why, as the device left it.
 *
 * Every function has C's default calling convention (on x86, __cdecl: the
 * caller pops the arguments), also in the Windows CE image; declare no other
 * convention when binding them by address.
 *
 * The library keeps one process-wide table of open ports and no locks:
 * callers serialize their calls. Records are read or filled during the call
 * only; no pointer is kept. */
#ifndef TELMIRA_CE_CAN_API_H
#define TELMIRA_CE_CAN_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define CAN_API
#else
#define CAN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define CAN_OK 0
#define CAN_ERR_OPEN 4     /* CAN_Init: opening the port's device failed twice */
#define CAN_ERR_CLOSE 5    /* CAN_Reset: closing the port's device failed */
#define CAN_ERR_ACC_CODE 9 /* configuration: the device rejected the acceptance code */
#define CAN_ERR_BAUD 11    /* configuration: the device rejected the bit rate */
#define CAN_ERR_WRITE 17   /* send: the device write failed */
#define CAN_ERR_READ 20    /* receive: the device read failed */

/* Bit-rate codes of CAN_PortConfig.BaudCode: 1 to 4 as named, 5 and every
 * code above it 1000000 bit/s. Code 0 names no rate: the device is asked for
 * 0 bit/s, refuses, and configuration fails with CAN_ERR_BAUD. */
#define CAN_BAUD_125K 1
#define CAN_BAUD_250K 2
#define CAN_BAUD_500K 3
#define CAN_BAUD_800K 4
#define CAN_BAUD_1M 5

#pragma pack(push, 1)

/* One CAN frame, exactly 15 bytes; the unit of every device read and write.
 * ID is little-endian at offset 2. The built-in devices take Mode 0
 * (standard frame, ID up to 0x7FF) or 1 (extended frame, ID up to
 * 0x1FFFFFFF), RTR 0 (data) or 1 (remote) and DLC 0 to 8, and refuse any
 * other record (CAN_ERR_WRITE, last error ERROR_INVALID_PARAMETER). */
typedef struct CAN_Message {
    uint8_t Mode;
    uint8_t RTR;
    uint32_t ID;
    uint8_t DLC;
    uint8_t Data[8];
} CAN_Message;

/* The configuration of one port, exactly 9 bytes. AccCode holds AC0..AC3 and
 * AccMask AM0..AM3 in this order; each is handed to the device as the
 * little-endian 32-bit number of its four bytes. A mask bit of 1 means
 * "don't care"; code 0 with mask FFFFFFFF accepts every frame. */
typedef struct CAN_PortConfig {
    uint8_t BaudCode;
    uint8_t AccCode[4];
    uint8_t AccMask[4];
} CAN_PortConfig;

#pragma pack(pop)

/* Layout checks at compile time, in every dialect from C89 and C++98 on: the
 * dialect's static assertion where it has one, else a typedef of an array
 * whose size is negative when the check fails. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define CAN_LAYOUT_CHECK(name, condition, text) static_assert(condition, text)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CAN_LAYOUT_CHECK(name, condition, text) _Static_assert(condition, text)
#else
#define CAN_LAYOUT_CHECK(name, condition, text) typedef char CAN_layout_check_##name[(condition) ? 1 : -1]
#endif
CAN_LAYOUT_CHECK(message_size, sizeof(CAN_Message) == 15, "CAN_Message is a 15-byte record");
CAN_LAYOUT_CHECK(message_id, offsetof(CAN_Message, ID) == 2, "ID at offset 2, unaligned");
CAN_LAYOUT_CHECK(message_dlc, offsetof(CAN_Message, DLC) == 6, "DLC at offset 6");
CAN_LAYOUT_CHECK(message_data, offsetof(CAN_Message, Data) == 7, "Data at offset 7");
CAN_LAYOUT_CHECK(config_size, sizeof(CAN_PortConfig) == 9, "CAN_PortConfig is a 9-byte record");
CAN_LAYOUT_CHECK(config_code, offsetof(CAN_PortConfig, AccCode) == 1, "AccCode at offset 1");
CAN_LAYOUT_CHECK(config_mask, offsetof(CAN_PortConfig, AccMask) == 5, "AccMask at offset 5");
#undef CAN_LAYOUT_CHECK

/* Opens the port's device; CAN_OK at once if the port is already open (it is
 * neither reopened nor reset). Two attempts; CAN_ERR_OPEN if both fail. */
CAN_API int32_t CAN_Init(uint8_t board, uint8_t port);

/* Closes the port's device; CAN_OK if it was not open. On CAN_ERR_CLOSE the
 * port stays open, so a later CAN_Reset tries again. */
CAN_API int32_t CAN_Reset(uint8_t board, uint8_t port);

/* Sets bit rate, acceptance code and acceptance mask, in this order.
 * CAN_ERR_BAUD: rate refused (nothing else sent); CAN_ERR_ACC_CODE: code
 * refused (mask not sent). A refused mask is not reported. A port that is
 * not open gives CAN_ERR_BAUD. */
CAN_API int32_t CAN_Config(uint8_t board, uint8_t port, const CAN_PortConfig *config);
CAN_API int32_t CAN_ConfigWithoutStructure(uint8_t board, uint8_t port, uint32_t accCode, uint32_t accMask,
                                           uint8_t baudCode);

/* Writes one record exactly as given; CAN_ERR_WRITE if the device refuses it
 * or the port is not open. */
CAN_API int32_t CAN_SendMsg(uint8_t board, uint8_t port, const CAN_Message *message);

/* Builds a record from the arguments (DLC unchanged, all eight data bytes
 * copied) and writes it; `data` points to eight bytes. */
CAN_API int32_t CAN_SendMsgWithOutStruct(uint8_t board, uint8_t port, uint8_t mode, uint32_t id, uint8_t rtr,
                                         uint8_t dlc, const uint8_t *data);

/* Reads one record into *message; CAN_ERR_READ if the device delivers none
 * or the port is not open. On CAN_ERR_READ *message is untouched and the last
 * error is the device's reason, left as the device set it. */
CAN_API int32_t CAN_ReceiveMsg(uint8_t board, uint8_t port, CAN_Message *message);

/* Reads one record and passes out its fields; `data` points to eight bytes,
 * of which the first DLC (at most 8) are written. On CAN_ERR_READ nothing is
 * written. */
CAN_API int32_t CAN_ReceiveMsgWithOutStruct(uint8_t board, uint8_t port, uint8_t *mode, uint32_t *id, uint8_t *rtr,
                                            uint8_t *dlc, uint8_t *data);

/* The number of CAN boards on the PCI buses (vendor 0x10B5, device 0x9030). */
CAN_API int32_t CAN_TotalBoard(void);

/* The library's version: 0x0100 (1.0). */
CAN_API uint16_t CAN_GetDllVersion(void);

/* The sample export: returns 42. */
CAN_API int fnTELMIRA(void);

#ifdef __cplusplus
}
#endif

#endif
