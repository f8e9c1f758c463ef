/* SPDX-License-Identifier: MIT */
/* What the command-line tools share: device arguments, messages, frames and
 * filters in can-utils' text forms, and opening a device's port. */
#ifndef TELMIRA_TOOLS_LIB_H
#define TELMIRA_TOOLS_LIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "can_api.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest text any formatting function below writes, with its 0. */
#define TOOLS_TEXT_SIZE 128

/* The program's name for messages: argv[0] without its folder. */
const char *program_name(const char *argv0);

int print_version(const char *program);
/* "telmira-candump (TELMIRA_CE) 2.0.0" on standard output; returns 0, or 1
 * when it cannot be written. */

const char *error_name(DWORD error);
/* The name of a last-error value, "ERROR_NOT_READY"; "error 1234" (in a
 * static buffer) for a value without one. */

const char *device_separator(const char *device);
/* What follows a device's name in a message: " " after "CAN1:", which ends
 * in its own colon, ": " after "vcan0" or "@bench". */

void put_quoted(FILE *out, const char *text, size_t length);
/* The `length` bytes of text as the library quotes a setting: in double
 * quotes, control bytes as \xHH and a backslash as \\, so that what a log
 * or an argument holds cannot drive the terminal it is shown on. */

void complain(const char *program, const char *before, const char *text, const char *after);
/* "program: before", text quoted (put_quoted), "after" and a newline on
 * standard error. */

void report(const char *program, const char *device, const char *what);
/* "program: device: what (ERROR_NAME)" on standard error, the name that of
 * GetLastError(); "program: CAN1: what (...)" for a device, and without the
 * device when it is NULL. */

int parse_device(const char *name, unsigned *device);
/* "CAN1:" to "CAN8:" (with the colon, CAN in any case) into *device.
 * Returns 0, or -1 for any other text, "can1" included: that is an
 * interface. */

#define TOOLS_DEVICES 8 /* CAN1: to CAN8: */

struct tool_device {
	char name[TOOLS_TEXT_SIZE]; /* as the user typed it: "CAN1:", "vcan0", "@bench" */
	unsigned number;	    /* n of CANn: */
};

unsigned reserved_device(const char *text);
/* The bit (1 << n) of a device argument that names CANn: itself, 0 for one
 * that names an interface or shared bus: a run's interfaces are mapped
 * onto devices that none of its arguments names. */

int device_argument(const char *program, const char *text, unsigned reserved, unsigned *taken,
		    struct tool_device *device);
/* A tool's <device> argument: "CANn:" is CANn: as the setting
 * or a mapping left it; an interface name ("vcan0") or "@name" is mapped
 * with telmira_can_map_device onto the highest device whose bit is in
 * neither `reserved` nor *taken; CANn: already in *taken is refused. Each
 * device taken is added to *taken. A device that would be the process's own
 * virtual bus is refused: no other program hears it. Returns 0, or -1 after
 * saying why on standard error. */

#define TOOLS_INTERFACE_SIZE 16 /* a Linux interface name with its 0 */

int can_interfaces(char (*names)[TOOLS_INTERFACE_SIZE], int most);
/* The names of the machine's CAN interfaces (vcan included), at most
 * `most`, in the order the kernel lists them; returns how many there are,
 * which may be more than `most`, or -1 when they cannot be listed. */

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
 * 'A' absolute with the local date "(2015-07-10 08:17:32.249713) ",
 * 'd' delta since the previous frame and 'z' since the first frame
 * "(000.000123) "; any other mode writes "". *last is the previous (for 'd')
 * or first (for 'z') frame's time, all zero before the first frame; it is
 * updated here. `text` holds TOOLS_TEXT_SIZE bytes. */

#define TOOLS_LOG_LINE_MAX    511	    /* the longest log line read, without its newline */
#define TOOLS_MAX_LOG_SECONDS 4294967295ULL /* later timestamps would overflow the replay's clock */

enum log_line {
	LOG_BAD = -1,	     /* begins with '(' but does not parse */
	LOG_COMMENT = 0,     /* does not begin with '(' */
	LOG_FRAME = 1,	     /* a frame, in *message */
	LOG_FD_FRAME = 2,    /* a CAN FD frame ("123##1..."): the library has none */
	LOG_ERROR_FRAME = 3, /* an error frame (identifier with 20000000 set) */
	LOG_TOO_LATE = 4     /* a timestamp after TOOLS_MAX_LOG_SECONDS */
};

enum log_line parse_log_line(const char *line, struct timespec *time, char *device, CAN_Message *message);
/* One line of a candump -L log, "(1436509052.249713) can0 123#DEADBEEF"
 * (six or nine decimals) into *time, device (TOOLS_TEXT_SIZE bytes: the
 * interface the log names) and *message. A last field R or T (received or
 * sent, as python-can's logger and asc2log write) is allowed and not kept.
 * LOG_FD_FRAME, LOG_ERROR_FRAME and LOG_TOO_LATE fill *time and device, not
 * *message. */

/* The rates a tool's -b takes, the standard ones, as the usage and errors
 * list them: "10000, 20000, ..., 1000000". */
#define TOOLS_TEXT_OF(...)  #__VA_ARGS__
#define TOOLS_LISTED(items) TOOLS_TEXT_OF(items)
#define TOOLS_RATES	    TOOLS_LISTED(TELMIRA_CAN_STANDARD_BIT_RATES)

int parse_rate(const char *text, uint32_t *bits_per_second);
/* A bit rate in bit/s, one of TOOLS_RATES. Returns 0, or -1 for any other
 * text. */

int rate_argument(const char *program, const char *text, uint32_t *bits_per_second);
/* parse_rate for a tool's -b: on -1 it has said on standard error, after
 * the program's name, that `text` is no bit rate and which ones are. */

#define TOOLS_NO_RATE 0 /* keep the rate the bus runs at */

int open_port(const char *program, const struct tool_device *device, uint32_t bits_per_second, uint32_t code,
	      uint32_t mask);
/* Opens the device's port through the library (board 0, port n) with
 * CAN_Init, sets its rate (telmira_can_set_bit_rate) only when
 * bits_per_second is not TOOLS_NO_RATE,
 * then its acceptance code and mask (telmira_can_set_acceptance). Returns
 * 0, or -1 after telling why on standard error. */

int parse_hex32(const char *text, uint32_t *value);
/* A 32-bit number of 1 to 8 hex digits; 0, or -1 for anything else. */

/* candump's filters on a device: <id>:<mask> passes a frame whose
 * identifier word (the ID, 80000000 for an extended frame, 40000000 for a
 * remote one) matches id wherever mask is set; <id>~<mask> passes what that
 * refuses; 8 hex digits before ':' or '~' set 80000000 in id, and the error
 * flag 20000000 is no filter bit. A frame passes any filter of the set, or
 * every one once the set holds "j". */
#define TOOLS_MAX_FILTERS 32

struct filter {
	uint32_t id, mask;
	int inverted;
};

struct filter_set {
	struct filter filters[TOOLS_MAX_FILTERS];
	int count; /* none: every frame passes */
	int join;
};

int parse_filters(const char *program, const char *device, char *list, struct filter_set *set);
/* The comma-separated filters after a device argument's first ',' (list is
 * cut up) added to *set. Returns 0, or -1 after saying on standard error
 * which item is no filter. */

int filters_pass(const struct filter_set *set, const CAN_Message *message);
/* Non-zero when the set passes the frame. */

void filter_acceptance(const struct filter_set *set, uint32_t *code, uint32_t *mask);
/* The driver's acceptance code and mask for the set: one pair that passes
 * at least every frame the set passes, and no more where one pair can say
 * it (filters on one kind of frame whose bits agree); testing the set in
 * software as well makes the result exact either way. An inverted or
 * joined set opens the pair fully. */

#ifdef __cplusplus
}
#endif

#endif
