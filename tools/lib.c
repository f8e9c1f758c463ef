/* SPDX-License-Identifier: MIT */
#include "lib.h"

#include <ctype.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telmira_platform/can_devices.h"
#include "telmira_platform/win32.h"

/* Turns command-line and log text into devices, frames, bit rates and filters, and frames and
   times back into text. A device argument passes through device_argument, which claims a number in
   the caller's `taken` set; open_port then opens the device by that number. Most parsers return -1
   silently, while parse_filters and the functions that take a whole argument print their own
   complaint to stderr. Library failures are explained from GetLastError, so they must be reported
   before another call changes it. Filters work in two steps: filter_acceptance derives a coarse
   filter in the form open_port takes, and filters_pass decides exactly, frame by frame. */
#define MAX_STANDARD_ID 0x7FFu
#define MAX_EXTENDED_ID 0x1FFFFFFFu

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	/* The terminating NUL ends up here too, so parsers that stop at -1 do not read past the end of
	   their text. */
	return -1;
}

const char *program_name(const char *argv0)
{
	const char *slash = strrchr(argv0, '/');

	return slash ? slash + 1 : argv0;
}

int print_version(const char *program)
{
	/* Output is buffered, so a write error such as a full disk may show only at the flush. */
	if (printf("%s (TELMIRA_CE) %s\n", program, TOOLS_VERSION) < 0 || fflush(stdout) != 0)
		return 1;
	return 0;
}

/* `#` takes the argument before macro expansion, so the text is the constant's name and not its
   number. */
#define NAMED(error)                                                                                                   \
	{                                                                                                              \
		error, #error                                                                                          \
	}

static const struct {
	DWORD value;
	const char *name;
} error_names[] = {
    NAMED(ERROR_SUCCESS),
    NAMED(ERROR_INVALID_FUNCTION),
    NAMED(ERROR_FILE_NOT_FOUND),
    NAMED(ERROR_TOO_MANY_OPEN_FILES),
    NAMED(ERROR_ACCESS_DENIED),
    NAMED(ERROR_INVALID_HANDLE),
    NAMED(ERROR_NOT_READY),
    NAMED(ERROR_WRITE_FAULT),
    NAMED(ERROR_READ_FAULT),
    NAMED(ERROR_GEN_FAILURE),
    NAMED(ERROR_SHARING_VIOLATION),
    NAMED(ERROR_NOT_SUPPORTED),
    NAMED(ERROR_DEV_NOT_EXIST),
    NAMED(ERROR_INVALID_PARAMETER),
    NAMED(ERROR_INSUFFICIENT_BUFFER),
    NAMED(ERROR_BUSY),
    NAMED(ERROR_BAD_DEVICE),
    NAMED(ERROR_NO_DATA),
};

/* An error without a name is written into a static buffer that the next such call overwrites: use
   the result at once, and from one thread. */
const char *error_name(DWORD error)
{
	static char unnamed[32];
	size_t i;

	for (i = 0; i < sizeof error_names / sizeof error_names[0]; i++) {
		if (error_names[i].value == error)
			return error_names[i].name;
	}
	snprintf(unnamed, sizeof unnamed, "error %lu", (unsigned long)error);
	return unnamed;
}

/* Keeps a message from showing two colons: "CAN1:" is followed by a space, "vcan0" by a colon and
   a space. */
const char *device_separator(const char *device)
{
	size_t length = strlen(device);

	return length && device[length - 1] == ':' ? " " : ": ";
}

void put_quoted(FILE *out, const char *text, size_t length)
{
	size_t i;

	fputc('"', out);
	for (i = 0; i < length; i++) {
		unsigned char byte = (unsigned char)text[i];

		/* Control bytes are written as \x1b and the like, so that text from outside cannot steer
		   the terminal. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable, and a
		   backslash is doubled to tell it from an escape. */
		if (byte < 0x20 || byte == 0x7F)
			fprintf(out, "\\x%02x", byte);
		else if (byte == '\\')
			fputs("\\\\", out);
		else
			fputc(byte, out);
	}
	fputc('"', out);
}

void complain(const char *program, const char *before, const char *text, const char *after)
{
	fprintf(stderr, "%s: %s", program, before);
	put_quoted(stderr, text, strlen(text));
	fprintf(stderr, "%s\n", after);
}

void report(const char *program, const char *device, const char *what)
{
	/* Fetched before any output, since stdio may change the last error. `device` may be NULL for a
	   failure that belongs to no device. */
	const char *name = error_name(GetLastError());

	if (device)
		fprintf(stderr, "%s: %s%s%s (%s)\n", program, device, device_separator(device), what, name);
	else
		fprintf(stderr, "%s: %s (%s)\n", program, what, name);
}

/* Why an open failed, for the errors a user can act on. */
static const struct {
	DWORD error;
	const char *why;
} open_failures[] = {
    {ERROR_DEV_NOT_EXIST, "no CAN interface of that name ('ip link' lists the interfaces)"},
    {ERROR_NOT_SUPPORTED, "this machine's kernel has no CAN sockets (its module can_raw)"},
};

static void report_open_failure(const char *program, const char *device)
{
	DWORD error = GetLastError();
	size_t i;

	for (i = 0; i < sizeof open_failures / sizeof open_failures[0]; i++) {
		if (open_failures[i].error == error) {
			fprintf(stderr, "%s: %s%scannot open: %s (%s)\n", program, device, device_separator(device),
				open_failures[i].why, error_name(error));
			return;
		}
	}
	/* Reads the last error again, which works because the search above calls nothing that could
	   change it. */
	report(program, device, "cannot open");
}

/* "CANn:" with its colon, CAN in any case: a Linux interface name never has
 * a colon, so "can1" stays free to name the interface. */
int parse_device(const char *name, unsigned *device)
{
	/* The length is compared first, so that positions 0 to 4 exist when they are read. *device is
	   written only on success. */
	if (strlen(name) != 5 || name[4] != ':' || toupper((unsigned char)name[0]) != 'C' ||
	    toupper((unsigned char)name[1]) != 'A' || toupper((unsigned char)name[2]) != 'N' || name[3] < '1' ||
	    name[3] > '8')
		return -1;
	*device = (unsigned)(name[3] - '0');
	return 0;
}

/* Gives the device's bit in a set: "CAN3:" gives 1 << 3 = 8, and an interface name gives 0. Sets
   in this form are what device_argument takes as `reserved` and `taken`. */
unsigned reserved_device(const char *text)
{
	unsigned number;

	return parse_device(text, &number) == 0 ? 1u << number : 0;
}

/* The highest device in neither set, or 0 when all eight are: from the top,
 * since logs and settings name the lowest ones. */
static unsigned free_device(unsigned used)
{
	unsigned number;

	/* Bits 1 to 8 stand for the devices and bit 0 is unused. With nothing used the answer is 8;
	   with CAN8: used (0x100) it is 7. */
	for (number = TOOLS_DEVICES; number >= 1; number--) {
		if (!(used & 1u << number))
			return number;
	}
	return 0;
}

static int map_named_device(const char *program, const char *text, unsigned used, struct tool_device *device)
{
	device->number = free_device(used);
	if (device->number == 0) {
		fprintf(stderr, "%s: %s: no device left to map it to: one run takes at most %d\n", program, text,
			TOOLS_DEVICES);
		return -1;
	}
	/* The library judges the name, so the complaint below covers a malformed name as well as other
	   causes and adds the error's name. */
	if (telmira_can_map_device(device->number, text) != 0) {
		char why[2 * TOOLS_TEXT_SIZE];

		snprintf(why, sizeof why,
			 " is not a device CAN1: to CAN8:, an interface name (1 to 15 letters, digits, '_', '-', "
			 "'.') or a shared bus @name (%s)",
			 error_name(GetLastError()));
		complain(program, "", text, why);
		return -1;
	}
	return 0;
}

/* `reserved` only keeps numbers from being handed to interface names, while `taken` also refuses a
   second use. With CAN8: reserved for a later argument, "vcan0" gets device 7, and "CAN8:" can
   still be claimed afterwards. Returns 0, or -1 with the reason printed. */
int device_argument(const char *program, const char *text, unsigned reserved, unsigned *taken,
		    struct tool_device *device)
{
	char mapping[TOOLS_TEXT_SIZE];

	if (strlen(text) >= sizeof device->name) {
		fprintf(stderr, "%s: ", program);
		put_quoted(stderr, text, 20);
		fputs("... is not a device: too long\n", stderr);
		return -1;
	}
	snprintf(device->name, sizeof device->name, "%s", text);
	if (parse_device(text, &device->number) == 0) {
		if (*taken & 1u << device->number) {
			fprintf(stderr, "%s: %s named twice in one run\n", program, device->name);
			return -1;
		}
	} else if (map_named_device(program, text, reserved | *taken, device) != 0) {
		return -1;
	}
	*taken |= 1u << device->number;
	/* Asked before any open, so that a device that leads nowhere is refused with its own reason. */
	if (telmira_can_device_mapping(device->number, mapping, sizeof mapping) < 0) {
		report(program, device->name,
		       GetLastError() == ERROR_DEV_NOT_EXIST
			       ? "cannot be opened: it is a port of a board whose channel has no interface"
			       : "cannot be opened: TELMIRA_CAN_DEVICES does not parse");
		return -1;
	}
	/* The query succeeded, but an empty text means that no interface or shared bus stands behind
	   the device. */
	if (mapping[0] == '\0') {
		fprintf(stderr,
			"%s: %s is this process's own virtual bus, which no other program hears; name an interface "
			"(vcan0) or a shared bus (@bench), or map the device in TELMIRA_CAN_DEVICES "
			"(CAN%u:=vcan0 or CAN%u:=@bench)\n",
			program, device->name, device->number, device->number);
		return -1;
	}
	return 0;
}

#define ARPHRD_CAN_TYPE 280 /* the link type of every CAN interface, as sysfs gives it */

static int is_can_interface(const char *name)
{
	char path[64];
	int type = -1;
	FILE *file;

	snprintf(path, sizeof path, "/sys/class/net/%s/type", name);
	file = fopen(path, "r");
	/* An interface without a readable type file counts as not CAN; it may also have gone since the
	   list was made. */
	if (!file)
		return 0;
	if (fscanf(file, "%d", &type) != 1)
		type = -1;
	fclose(file);
	return type == ARPHRD_CAN_TYPE;
}

/* Returns how many CAN interfaces exist, even beyond `most`, or -1 when they cannot be listed.
   With 5 interfaces and room for 3, it stores 3 names and returns 5, so a caller must not read
   names up to the result without comparing it with `most`. */
int can_interfaces(char (*names)[TOOLS_INTERFACE_SIZE], int most)
{
	struct if_nameindex *interfaces = if_nameindex(), *interface;
	int count = 0;

	if (!interfaces)
		return -1;
	/* The list ends with an entry whose index is 0. */
	for (interface = interfaces; interface->if_index != 0; interface++) {
		if (!is_can_interface(interface->if_name))
			continue;
		if (count < most)
			snprintf(names[count], TOOLS_INTERFACE_SIZE, "%s", interface->if_name);
		count++;
	}
	if_freenameindex(interfaces);
	return count;
}

/* The identifier before '#': 3 digits standard, 8 extended; its length or -1. */
static int parse_id(const char *text, CAN_Message *frame)
{
	const char *hash = strchr(text, '#');
	int digits, i;

	if (!hash)
		return -1;
	digits = (int)(hash - text);
	if (digits != 3 && digits != 8)
		return -1;
	frame->ID = 0;
	for (i = 0; i < digits; i++) {
		int value = hex_value(text[i]);

		if (value < 0)
			return -1;
		/* "123" grows as 0x1, 0x12, 0x123. Eight digits fill the 32 bits exactly, so nothing is
		   shifted out. */
		frame->ID = frame->ID << 4 | (uint32_t)value;
	}
	/* The number of digits decides the kind, not the value: "00000123" is an extended frame. */
	frame->Mode = digits == 8;
	/* Three digits can still exceed 11 bits and eight can exceed 29: "7FF" passes, while "800" and
	   "20000000" are refused. */
	if (frame->ID > (frame->Mode ? MAX_EXTENDED_ID : MAX_STANDARD_ID))
		return -1;
	return digits;
}

/* Takes what follows the R: nothing leaves the DLC at the 0 set by parse_frame, one digit from 0
   to 8 sets it, and "9" or "10" is refused. */
static int parse_remote(const char *text, CAN_Message *frame)
{
	frame->RTR = 1;
	if (text[0] == '\0')
		return 0;
	if (text[0] < '0' || text[0] > '8' || text[1] != '\0')
		return -1;
	frame->DLC = (uint8_t)(text[0] - '0');
	return 0;
}

static int parse_data(const char *text, CAN_Message *frame)
{
	while (*text) {
		int high, low;

		/* One dot may stand before each byte and at the end, so "11.22" equals "1122". A dot
		   inside a byte ("1.2") or two in a row are refused. */
		if (*text == '.')
			text++;
		if (*text == '\0')
			break;
		high = hex_value(text[0]);
		/* The second character is read only after a valid first one, which keeps the read inside
		   the text. */
		low = high < 0 ? -1 : hex_value(text[1]);
		if (low < 0 || frame->DLC == 8)
			return -1;
		frame->Data[frame->DLC++] = (uint8_t)(high << 4 | low);
		text += 2;
	}
	return 0;
}

int parse_frame(const char *text, CAN_Message *message)
{
	CAN_Message frame;
	int digits;
	const char *rest;

	/* Built in a local copy, so a bad text leaves *message untouched. The zeros matter: parse_data
	   counts up from DLC 0, and data bytes not given stay 0. */
	memset(&frame, 0, sizeof frame);
	digits = parse_id(text, &frame);
	if (digits < 0)
		return -1;
	/* Skips the '#': for "123#R4", `digits` is 3 and `rest` is "R4". R is no hex digit, so it
	   cannot begin a data byte. */
	rest = text + digits + 1;
	if (rest[0] == 'R' || rest[0] == 'r') {
		if (parse_remote(rest + 1, &frame) != 0)
			return -1;
	} else if (parse_data(rest, &frame) != 0) {
		return -1;
	}
	*message = frame;
	return 0;
}

static int data_length(const CAN_Message *message)
{
	/* A classic CAN frame may carry a DLC of 9 to 15 yet holds 8 data bytes; the limit keeps the
	   formatters inside Data. */
	return message->DLC > 8 ? 8 : message->DLC;
}

static const char hex_digits[] = "0123456789ABCDEF";

/* `value` in hex, at least `width` digits; returns the end. printf costs a
 * dump more than the rest of a frame's way to it. */
static char *put_hex(char *out, unsigned long value, int width)
{
	int digits = 1, i;

	/* no shift by the whole width: unsigned long has 32 bits on i386 */
	while (digits < (int)(2 * sizeof value) && (value >> (4 * digits)) != 0)
		digits++;
	/* 0x123 has 3 digits and at width 8 becomes 00000123; 0 still gives one digit. `width` must
	   not exceed the digits of an unsigned long, 8 on i386, or the shift below would be too wide.
	   No NUL is added. */
	digits = digits < width ? width : digits;
	for (i = 0; i < digits; i++)
		out[i] = hex_digits[(value >> (4 * (digits - 1 - i))) & 0xF];
	return out + digits;
}

/* `value` in decimal, at least `width` digits; returns the end. */
static char *put_decimal(char *out, unsigned long long value, int width)
{
	/* The largest 64-bit value has 20 digits, so 24 are enough as long as `width` is at most 24.
	   Digits come out last first: 42 at width 6 is stored as 2, 4 and four zeros, then copied
	   backwards as 000042. */
	char reversed[24];
	int count = 0;

	do {
		reversed[count++] = (char)('0' + value % 10);
		value /= 10;
	} while (value != 0);
	while (count < width)
		reversed[count++] = '0';
	while (count > 0)
		*out++ = reversed[--count];
	return out;
}

/* Writes the form that parse_frame reads. `text` needs 26 bytes at most: 8 identifier digits, '#',
   16 data digits and the NUL. */
void format_frame(char *text, const CAN_Message *message)
{
	int length = data_length(message);
	char *end = put_hex(text, message->ID, message->Mode ? 8 : 3);
	int i;

	*end++ = '#';
	if (message->RTR) {
		*end++ = 'R';
		/* A length of 0 is left out, giving "123#R", which parse_remote reads as 0 again. */
		if (length)
			end = put_decimal(end, (unsigned)length, 1);
		*end = '\0';
		return;
	}
	for (i = 0; i < length; i++)
		end = put_hex(end, message->Data[i], 2);
	*end = '\0';
}

void format_long_frame(char *text, const CAN_Message *message, int indent_standard)
{
	int length = data_length(message);
	char *end = text;
	int i;

	if (!message->Mode && indent_standard) {
		/* Five spaces are the difference between 8 and 3 identifier digits, so both kinds line up
		   on the right. Standard frame 123 with two bytes reads "123   [2]  11 22" after the
		   indent. */
		memcpy(end, "     ", 5);
		end += 5;
	}
	end = put_hex(end, message->ID, message->Mode ? 8 : 3);
	memcpy(end, "   [", 4);
	end = put_decimal(end + 4, (unsigned)length, 1);
	memcpy(end, "] ", 2);
	end += 2;
	if (message->RTR) {
		strcpy(end, " remote request");
		return;
	}
	for (i = 0; i < length; i++) {
		*end++ = ' ';
		end = put_hex(end, message->Data[i], 2);
	}
	*end = '\0';
}

/* "(<seconds>.<microseconds>) ", the seconds at least `width` digits. */
static void put_stamp(char *text, unsigned long long seconds, unsigned long long microseconds, int width)
{
	char *end = text;

	*end++ = '(';
	end = put_decimal(end, seconds, width);
	*end++ = '.';
	/* Expects less than 1000000 here; a larger value would take a seventh digit and shift the
	   column. */
	end = put_decimal(end, microseconds, 6);
	strcpy(end, ") ");
}

/* Mode 'a' prints the time as seconds, 'A' as local date and time, 'd' the time since the previous
   frame and 'z' since the first; another mode gives empty text. For 'd' and 'z' the caller keeps
   *last between calls and must set it to zero before the first, as zero marks that no frame has
   come yet. */
void format_timestamp(char *text, char mode, const struct timespec *time, struct timespec *last)
{
	struct timespec since;

	if (mode == 'a') {
		put_stamp(text, (unsigned long long)time->tv_sec, (unsigned long long)time->tv_nsec / 1000, 10);
		return;
	}
	if (mode == 'A') {
		struct tm local;
		size_t length;

		localtime_r(&time->tv_sec, &local);
		length = strftime(text, TOOLS_TEXT_SIZE, "(%Y-%m-%d %H:%M:%S", &local);
		sprintf(text + length, ".%06llu) ", (unsigned long long)time->tv_nsec / 1000);
		return;
	}
	if (mode != 'd' && mode != 'z') {
		text[0] = '\0';
		return;
	}
	/* The first frame becomes its own reference, so its difference is 0 and it prints as
	   "(000.000000) ". */
	if (last->tv_sec == 0 && last->tv_nsec == 0)
		*last = *time;
	since.tv_sec = time->tv_sec - last->tv_sec;
	since.tv_nsec = time->tv_nsec - last->tv_nsec;
	/* Borrows a second: 5.1 s after 3.9 s gives 2 s and -800000000 ns, which becomes 1 s and
	   200000000 ns. */
	if (since.tv_nsec < 0) {
		since.tv_sec--;
		since.tv_nsec += 1000000000;
	}
	/* A clock set back would give a negative difference, which the unsigned casts below would turn
	   into a huge number. */
	if (since.tv_sec < 0)
		since.tv_sec = since.tv_nsec = 0;
	put_stamp(text, (unsigned long long)since.tv_sec, (unsigned long long)since.tv_nsec / 1000, 3);
	/* Only 'd' moves the reference on; 'z' keeps measuring from the first frame. */
	if (mode == 'd')
		*last = *time;
}

/* Kinds of frame the library cannot send, told apart from a bad line. */
static enum log_line unreplayable(const char *frame)
{
	const char *hash = strchr(frame, '#');

	if (!hash)
		return LOG_BAD;
	if (hash[1] == '#')
		return LOG_FD_FRAME;
	/* An error frame is logged with bit 29 set in an 8-digit identifier, for example 20000004,
	   which parse_id refuses as above 29 bits. The digits are verified first, so strtoul sees
	   nothing but hex. */
	if (hash - frame == 8 && strspn(frame, "0123456789abcdefABCDEF") == 8 &&
	    (strtoul(frame, NULL, 16) & 0x20000000u))
		return LOG_ERROR_FRAME;
	return LOG_BAD;
}

/* `device` must hold 128 bytes. It and *time may be written even when the line is refused;
   *message is set only for LOG_FRAME. */
enum log_line parse_log_line(const char *line, struct timespec *time, char *device, CAN_Message *message)
{
	unsigned long long seconds;
	char fraction[16], frame[TOOLS_TEXT_SIZE], direction[2], rest[2];
	size_t digits;
	long nanoseconds;
	int fields;

	if (line[0] != '(')
		return LOG_COMMENT;
	/* digits only: %llu would take a sign and wrap */
	if (line[1] < '0' || line[1] > '9')
		return LOG_BAD;
	fields =
	    sscanf(line, "(%llu.%15[0-9]) %127s %127s %1s %1s", &seconds, fraction, device, frame, direction, rest);
	/* Four fields are a line without a direction, five one with R or T. Anything after that letter
	   lands in `rest` and makes six, so "Rx" is refused as well. */
	if (fields != 4 && !(fields == 5 && strchr("RTrt", direction[0])))
		return LOG_BAD;
	digits = strlen(fraction);
	/* Six digits are microseconds and nine are nanoseconds: "000250" becomes 250 * 1000 = 250000
	   ns. Other lengths would leave the unit open. */
	if (digits != 6 && digits != 9)
		return LOG_BAD;
	nanoseconds = strtol(fraction, NULL, 10); /* digits only, at most 9 */
	if (digits == 6)
		nanoseconds *= 1000;
	/* Compared while still unsigned long long, before the cast to time_t. */
	if (seconds > TOOLS_MAX_LOG_SECONDS)
		return LOG_TOO_LATE;
	time->tv_sec = (time_t)seconds;
	time->tv_nsec = nanoseconds;
	if (parse_frame(frame, message) != 0)
		return unreplayable(frame);
	return LOG_FRAME;
}

static const uint32_t rates[] = {TELMIRA_CAN_STANDARD_BIT_RATES};

int parse_rate(const char *text, uint32_t *bits_per_second)
{
	unsigned long parsed;
	size_t i;

	/* digits only, so that strtoul's sign, spaces and "0x" are refused */
	if (text[0] == '\0' || strlen(text) > 7 || strspn(text, "0123456789") != strlen(text))
		return -1;
	parsed = strtoul(text, NULL, 10);
	/* A number is not enough: it must equal one of the library's standard rates. The limit of 7
	   characters above leaves room for 1000000 and keeps strtoul far from overflow. */
	for (i = 0; i < sizeof rates / sizeof rates[0]; i++) {
		if (rates[i] == parsed) {
			*bits_per_second = rates[i];
			return 0;
		}
	}
	return -1;
}

int rate_argument(const char *program, const char *text, uint32_t *bits_per_second)
{
	if (parse_rate(text, bits_per_second) == 0)
		return 0;
	complain(program, "", text, " is not a bit rate: " TOOLS_RATES);
	return -1;
}

int open_port(const char *program, const struct tool_device *device, uint32_t bits_per_second, uint32_t code,
	      uint32_t mask)
{
	char what[64];

	/* With board 0 the port is the device number itself. The open comes first, then the rate and
	   the acceptance filter are set on the opened device. */
	if (CAN_Init(0, (uint8_t)device->number) != CAN_OK) {
		report_open_failure(program, device->name);
		return -1;
	}
	/* TOOLS_NO_RATE skips the request and leaves the rate as the open made it. */
	if (bits_per_second != TOOLS_NO_RATE && telmira_can_set_bit_rate(device->number, bits_per_second) != 0) {
		snprintf(what, sizeof what, "cannot set the bit rate %lu", (unsigned long)bits_per_second);
		report(program, device->name, what);
		return -1;
	}
	if (telmira_can_set_acceptance(device->number, code, mask) != 0) {
		report(program, device->name, "cannot set the acceptance filter");
		return -1;
	}
	return 0;
}

int parse_hex32(const char *text, uint32_t *value)
{
	/* Eight digits are the most that fit 32 bits. The character test also refuses the sign, spaces
	   and "0x" that strtoul would take. */
	if (strlen(text) == 0 || strlen(text) > 8 || strspn(text, "0123456789abcdefABCDEF") != strlen(text))
		return -1;
	*value = (uint32_t)strtoul(text, NULL, 16);
	return 0;
}

/* candump's identifier flags, as its filters test them */
#define EFF_FLAG      0x80000000u
#define RTR_FLAG      0x40000000u
#define ERR_FLAG      0x20000000u
#define STANDARD_BITS 0x7FFu
#define EXTENDED_BITS 0x1FFFFFFFu

/* A frame's identifier as candump's filters see it, flags included. */
static uint32_t filter_word(const CAN_Message *message)
{
	/* Extended 0x123 becomes 0x80000123, and a standard remote request for 0x123 becomes
	   0x40000123. */
	return message->ID | (message->Mode ? EFF_FLAG : 0) | (message->RTR ? RTR_FLAG : 0);
}

static int filter_passes(const struct filter *filter, uint32_t word)
{
	/* The comparison gives 0 or 1, so `!=` with `inverted` flips it; `inverted` must therefore be
	   exactly 0 or 1. */
	return ((word & filter->mask) == (filter->id & filter->mask)) != filter->inverted;
}

int filters_pass(const struct filter_set *set, const CAN_Message *message)
{
	uint32_t word = filter_word(message);
	int i;

	if (set->count == 0)
		return 1;
	for (i = 0; i < set->count; i++) {
		/* One test serves both modes. Without join the first filter that passes returns 1, and
		   with none the result is 0; with join the first that fails returns 0, and with none the
		   result is 1. `join` must be 0 or 1. */
		if (filter_passes(&set->filters[i], word) != set->join)
			return !set->join;
	}
	return set->join;
}

/* "123:7FF" or "12345678~1FFFFFFF": 1 to 8 hex digits each side. */
static int parse_filter(const char *text, struct filter *filter)
{
	size_t digits = strspn(text, "0123456789abcdefABCDEF");
	char id[9];

	if (digits == 0 || digits > 8 || (text[digits] != ':' && text[digits] != '~'))
		return -1;
	memcpy(id, text, digits);
	id[digits] = '\0';
	if (parse_hex32(id, &filter->id) != 0 || parse_hex32(text + digits + 1, &filter->mask) != 0)
		return -1;
	filter->inverted = text[digits] == '~';
	/* filter_word adds no error flag, so a mask that tests for it would have nothing to match. */
	filter->mask &= ~ERR_FLAG;
	/* Takes effect only when the mask tests this bit: "123:7FF" does not, so it also passes an
	   extended frame whose low 11 bits are 0x123. */
	if (digits == 8)
		filter->id |= EFF_FLAG;
	return 0;
}

/* Cuts `list` apart at its commas, so the text must be writable and is changed afterwards. Filters
   are added to those already in *set, which the caller must have initialized, and the ones before
   a bad item stay in it. An empty item, as after a trailing comma, is refused. */
int parse_filters(const char *program, const char *device, char *list, struct filter_set *set)
{
	char *item, *next;

	for (item = list; item; item = next) {
		/* Found before the item is looked at, since the `continue` below relies on `next` being
		   set. */
		next = strchr(item, ',');
		if (next)
			*next++ = '\0';
		if (strcmp(item, "j") == 0 || strcmp(item, "J") == 0) {
			set->join = 1;
			continue;
		}
		if (item[0] == '#') {
			fprintf(stderr, "%s: %s%s", program, device, device_separator(device));
			put_quoted(stderr, item, strlen(item));
			fputs(": error-frame filters are not taken, since the library receives no error frames\n", stderr);
			return -1;
		}
		if (set->count == TOOLS_MAX_FILTERS) {
			fprintf(stderr, "%s: %s%smore than %d filters\n", program, device, device_separator(device),
				TOOLS_MAX_FILTERS);
			return -1;
		}
		if (parse_filter(item, &set->filters[set->count]) != 0) {
			fprintf(stderr, "%s: %s%s", program, device, device_separator(device));
			put_quoted(stderr, item, strlen(item));
			fputs(" is not a filter <id>:<mask>, <id>~<mask> or j\n", stderr);
			return -1;
		}
		set->count++;
	}
	return 0;
}

/* What one filter asks of the acceptance filter's four bytes for one kind of
 * frame: the bits it cares about and their values. */
struct acceptance_bits {
	/* A bit set in `care` must match; `value` has no bits outside `care`. */
	uint32_t care, value;
};

static uint32_t filter_bytes(uint32_t byte0, uint32_t byte1, uint32_t byte2, uint32_t byte3)
{
	/* byte0 lands in the lowest bits. Each argument is cut to 8 bits, so the layouts can pass
	   shifted identifiers without masking them. */
	return (byte0 & 0xFF) | (byte1 & 0xFF) << 8 | (byte2 & 0xFF) << 16 | (byte3 & 0xFF) << 24;
}

/* The acceptance filter's layouts: a standard frame's ID bits 10..3, then
 * 2..0 with RTR; an extended frame's ID bits 28..5, then 4..0 with RTR. */
static uint32_t standard_layout(uint32_t id, int rtr)
{
	/* 0x123 gives the bytes 24 60, that is 0x6024. The last two bytes stay 0, also when a mask is
	   laid out, so they are not cared about. */
	return filter_bytes(id >> 3, (id & 0x7) << 5 | (uint32_t)rtr << 4, 0, 0);
}

static uint32_t extended_layout(uint32_t id, int rtr)
{
	/* 0x12345678 gives the bytes 91 A2 B3 C0, that is 0xC0B3A291. */
	return filter_bytes(id >> 21, id >> 13, id >> 5, (id & 0x1F) << 3 | (uint32_t)rtr << 2);
}

static struct acceptance_bits layout_bits(const struct filter *filter, int extended)
{
	uint32_t bits = extended ? EXTENDED_BITS : STANDARD_BITS;
	uint32_t (*layout)(uint32_t, int) = extended ? extended_layout : standard_layout;
	struct acceptance_bits result;

	/* Mask and identifier go through the same layout, so a bit of `care` and its bit of `value`
	   share a position. The flags are cut off first, with RTR passed on separately. */
	result.care = layout(filter->mask & bits, (filter->mask & RTR_FLAG) != 0);
	result.value = layout(filter->id & filter->mask & bits, (filter->id & filter->mask & RTR_FLAG) != 0);
	return result;
}

/* Narrows `sum` to the bits on which it and `more` agree. */
static void merge_bits(struct acceptance_bits *sum, int *first, struct acceptance_bits more)
{
	/* The first set is copied, because narrowing the initial zeros could only give zeros. */
	if (*first) {
		*sum = more;
		*first = 0;
		return;
	}
	/* Uses the old `value`, so it must come before the line below. Filters 123:800007FF and
	   122:800007FF give 0x6024 and 0x4024, which differ in 0x2000: care shrinks from 0xE0FF to
	   0xC0FF and value becomes 0x4024. */
	sum->care &= more.care & ~(sum->value ^ more.value);
	sum->value &= sum->care;
}

/* The result may let through more than the filters do, but must not hold back a frame that they
   pass; filters_pass sorts out the rest. In *mask a set bit means "ignore", so code 0 with mask
   0xFFFFFFFF accepts everything, and that is the answer for an empty or joined set. */
void filter_acceptance(const struct filter_set *set, uint32_t *code, uint32_t *mask)
{
	struct acceptance_bits sum = {0, 0};
	int first = 1, i;

	*code = 0;
	*mask = 0xFFFFFFFF;
	if (set->count == 0 || set->join)
		return;
	for (i = 0; i < set->count; i++) {
		const struct filter *filter = &set->filters[i];
		int eff_cared = (filter->mask & EFF_FLAG) != 0, eff_wanted = (filter->id & EFF_FLAG) != 0;

		/* An inverted filter passes nearly everything, which these bits cannot express. Returning
		   here keeps the open filter, as the results are stored only after the loop. */
		if (filter->inverted)
			return;
		/* A filter that does not test the frame kind must fit both layouts, and at least one of
		   the two merges runs for each filter. For "123:7FF" the layouts share no cared-for bit,
		   so the acceptance filter ends up fully open. */
		if (!eff_cared || !eff_wanted)
			merge_bits(&sum, &first, layout_bits(filter, 0));
		if (!eff_cared || eff_wanted)
			merge_bits(&sum, &first, layout_bits(filter, 1));
	}
	*code = sum.value;
	*mask = ~sum.care;
}
