/* SPDX-License-Identifier: MIT */
/* What the command-line tools share: device names, frames in can-utils'
 * text forms, and opening a device's port through the library. */
#ifndef TELMIRA_TOOLS_LIB_H
#define TELMIRA_TOOLS_LIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "can_api.h"

/* The longest text any formatting function below writes, with its 0. */
#define TOOLS_TEXT_SIZE 128

int parse_device(const char *name, unsigned *device);
/* "CAN1:" to "CAN8:" (the colon optional, CAN in any case) into *device.
 * Returns 0, or -1 for any other text. */

int device_argument(const char *program, const char *text, unsigned *device);
/* parse_device for a tool's <device> argument: on -1 it has said on
 * standard error, after the program's name, that `text` is no device. */

int parse_frame(const char *text, CAN_Message *message);
/* A frame in can-utils' compact form into *message:
 *   123#DEADBEEF      standard frame (3 hex digits, up to 7FF), data bytes
 *   12345678#R        extended frame (8 hex digits, up to 1FFFFFFF), remote
 *   123#R2            remote frame asking for 2 bytes
 *   123#11.22.33      data bytes may be separated by dots
 * Returns 0, or -1 (message untouched) for anything else, including trailing
 * text and more than 8 data bytes. */

void format_frame(char *text, const CAN_Message *message);
/* The compact form of parse_frame, as candump -L writes it: "123#DEADBEEF",
 * "12345678#R", "123#R2". `text` holds TOOLS_TEXT_SIZE bytes. */

void format_long_frame(char *text, const CAN_Message *message, int indent_standard);
/* candump's default column form: "123   [4]  DE AD BE EF",
 * "123   [0]  remote request"; with indent_standard set (once an extended
 * frame has been seen) standard identifiers are indented to line up with
 * extended ones. `text` holds TOOLS_TEXT_SIZE bytes. */

void format_timestamp(char *text, char mode, const struct timespec *time, struct timespec *last);
/* candump's timestamp before a frame: 'a' absolute "(1436509052.249713) ",
 * 'd' delta since the previous frame and 'z' since the first frame
 * "(000.000123) "; any other mode writes "". *last is the previous (for 'd')
 * or first (for 'z') frame's time, all zero before the first frame; it is
 * updated here. `text` holds TOOLS_TEXT_SIZE bytes. */

int parse_log_line(const char *line, struct timespec *time, CAN_Message *message);
/* One line of a candump -L log, "(1436509052.249713) can0 123#DEADBEEF"
 * (six or nine decimals) into *time and *message; the interface name is
 * not kept. A last field R or T (received or sent, as python-can's logger
 * and asc2log write) is allowed and not kept. Returns 1 for a frame, 0 for a line that is not one (it does not
 * begin with '(': a comment), -1 for a line that begins with '(' but does not
 * parse. */

/* The rates a tool's -b takes, as the usage and errors list them. */
#define TOOLS_RATES	   "125000, 250000, 500000, 800000 or 1000000"
#define TOOLS_DEFAULT_RATE CAN_BAUD_500K

int parse_rate(const char *text, uint8_t *rate_code);
/* A bit rate in bit/s, one of TOOLS_RATES, into the library's rate code.
 * Returns 0, or -1 for any other text. */

int rate_argument(const char *program, const char *text, uint8_t *rate_code);
/* parse_rate for a tool's -b: on -1 it has said on standard error, after
 * the program's name, that `text` is no bit rate and which ones are. */

int open_port(unsigned device, uint8_t rate_code, uint32_t acceptance_code, uint32_t acceptance_mask);
/* Opens CANn: through the library (board 0, port n) and configures it with
 * the given rate code, acceptance code and mask. Returns 0, or -1 after
 * telling why on standard error. */

#endif
