/* SPDX-License-Identifier: MIT */
#include "lib.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telmira_platform/win32.h"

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
	return -1;
}

int parse_device(const char *name, unsigned *device)
{
	size_t length = strlen(name);

	if (length == 5 && name[4] == ':')
		length = 4;
	if (length != 4 || toupper((unsigned char)name[0]) != 'C' || toupper((unsigned char)name[1]) != 'A' ||
	    toupper((unsigned char)name[2]) != 'N' || name[3] < '1' || name[3] > '8')
		return -1;
	*device = (unsigned)(name[3] - '0');
	return 0;
}

int device_argument(const char *program, const char *text, unsigned *device)
{
	if (parse_device(text, device) == 0)
		return 0;
	fprintf(stderr, "%s: '%s' is not a device CAN1: to CAN8:\n", program, text);
	return -1;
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
		frame->ID = frame->ID << 4 | (uint32_t)value;
	}
	frame->Mode = digits == 8;
	if (frame->ID > (frame->Mode ? MAX_EXTENDED_ID : MAX_STANDARD_ID))
		return -1;
	return digits;
}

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

		if (*text == '.')
			text++;
		if (*text == '\0')
			break;
		high = hex_value(text[0]);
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

	memset(&frame, 0, sizeof frame);
	digits = parse_id(text, &frame);
	if (digits < 0)
		return -1;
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
	return message->DLC > 8 ? 8 : message->DLC;
}

void format_frame(char *text, const CAN_Message *message)
{
	int length = data_length(message);
	int offset, i;

	offset = sprintf(text, message->Mode ? "%08X#" : "%03X#", (unsigned)message->ID);
	if (message->RTR) {
		text[offset++] = 'R';
		if (length)
			offset += sprintf(text + offset, "%d", length);
		text[offset] = '\0';
		return;
	}
	for (i = 0; i < length; i++)
		offset += sprintf(text + offset, "%02X", message->Data[i]);
	text[offset] = '\0';
}

void format_long_frame(char *text, const CAN_Message *message, int indent_standard)
{
	int length = data_length(message);
	int offset, i;

	if (message->Mode)
		offset = sprintf(text, "%08X", (unsigned)message->ID);
	else
		offset = sprintf(text, indent_standard ? "     %03X" : "%03X", (unsigned)message->ID);
	offset += sprintf(text + offset, "   [%d] ", length);
	if (message->RTR) {
		sprintf(text + offset, " remote request");
		return;
	}
	for (i = 0; i < length; i++)
		offset += sprintf(text + offset, " %02X", message->Data[i]);
}

void format_timestamp(char *text, char mode, const struct timespec *time, struct timespec *last)
{
	struct timespec since;

	if (mode == 'a') {
		sprintf(text, "(%010llu.%06llu) ", (unsigned long long)time->tv_sec,
			(unsigned long long)time->tv_nsec / 1000);
		return;
	}
	if (mode != 'd' && mode != 'z') {
		text[0] = '\0';
		return;
	}
	if (last->tv_sec == 0 && last->tv_nsec == 0)
		*last = *time;
	since.tv_sec = time->tv_sec - last->tv_sec;
	since.tv_nsec = time->tv_nsec - last->tv_nsec;
	if (since.tv_nsec < 0) {
		since.tv_sec--;
		since.tv_nsec += 1000000000;
	}
	if (since.tv_sec < 0)
		since.tv_sec = since.tv_nsec = 0;
	sprintf(text, "(%03llu.%06llu) ", (unsigned long long)since.tv_sec, (unsigned long long)since.tv_nsec / 1000);
	if (mode == 'd')
		*last = *time;
}

int parse_log_line(const char *line, struct timespec *time, CAN_Message *message)
{
	unsigned long long seconds;
	char fraction[16], device[32], frame[TOOLS_TEXT_SIZE], direction[2], rest[2];
	size_t digits;
	long nanoseconds;
	int fields;

	if (line[0] != '(')
		return 0;
	fields = sscanf(line, "(%llu.%15[0-9]) %31s %127s %1s %1s", &seconds, fraction, device, frame, direction, rest);
	if (fields != 4 && !(fields == 5 && strchr("RTrt", direction[0])))
		return -1;
	digits = strlen(fraction);
	if (digits != 6 && digits != 9)
		return -1;
	if (sscanf(fraction, "%ld", &nanoseconds) != 1)
		return -1;
	if (digits == 6)
		nanoseconds *= 1000;
	if (parse_frame(frame, message) != 0)
		return -1;
	time->tv_sec = (time_t)seconds;
	time->tv_nsec = nanoseconds;
	return 1;
}

static const struct {
	unsigned long bits_per_second;
	uint8_t code;
} rates[] = {
    {125000, CAN_BAUD_125K}, {250000, CAN_BAUD_250K}, {500000, CAN_BAUD_500K},
    {800000, CAN_BAUD_800K}, {1000000, CAN_BAUD_1M},
};

int parse_rate(const char *text, uint8_t *rate_code)
{
	unsigned long bits_per_second;
	size_t i;

	/* digits only, so that strtoul's sign, spaces and "0x" are refused */
	if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text))
		return -1;
	bits_per_second = strtoul(text, NULL, 10);
	for (i = 0; i < sizeof rates / sizeof rates[0]; i++) {
		if (rates[i].bits_per_second == bits_per_second) {
			*rate_code = rates[i].code;
			return 0;
		}
	}
	return -1;
}

int rate_argument(const char *program, const char *text, uint8_t *rate_code)
{
	if (parse_rate(text, rate_code) == 0)
		return 0;
	fprintf(stderr, "%s: '%s' is not a bit rate: " TOOLS_RATES "\n", program, text);
	return -1;
}

int open_port(unsigned device, uint8_t rate_code, uint32_t acceptance_code, uint32_t acceptance_mask)
{
	if (CAN_Init(0, (uint8_t)device) != CAN_OK) {
		fprintf(stderr, "cannot open CAN%u: (error %u)\n", device, (unsigned)GetLastError());
		return -1;
	}
	if (CAN_ConfigWithoutStructure(0, (uint8_t)device, acceptance_code, acceptance_mask, rate_code) != CAN_OK) {
		fprintf(stderr, "cannot configure CAN%u: (error %u)\n", device, (unsigned)GetLastError());
		return -1;
	}
	return 0;
}
