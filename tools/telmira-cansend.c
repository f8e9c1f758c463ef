/* SPDX-License-Identifier: MIT */
/* telmira-cansend: send one CAN frame, given in can-utils' compact form, on
 * a device, an interface or a shared bus. */
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lib.h"
#include "telmira_platform/win32.h"

/* Turns the command line into an optional bit rate, one device and one frame, then opens the
   device, sends the frame and resets the port. The frame is parsed before the device is resolved,
   so a malformed frame ends the run with no device opened. Exactly two arguments must follow the
   options; otherwise the usage text goes to stderr and the exit status is 1. */
static int usage(const char *program, int status)
{
	fprintf(status ? stderr : stdout,
		"%s - send one CAN frame.\n\n"
		"Usage: %s [options] <device> <frame>\n\n"
		"Options:\n"
		"  -b <rate>    set the bit rate (default: keep the bus's):\n"
		"               " TOOLS_RATES "\n"
		"  -h, --help   this text\n"
		"  --version    the version\n\n"
		"<device>: CAN1: to CAN8: as mapped, an interface (vcan0) or a shared bus (@name)\n"
		"<frame>:  <id>#{data} or <id>#R{len}\n"
		"          <id> is 3 hex digits (standard) or 8 (extended),\n"
		"          {data} 0 to 8 hex bytes, optionally separated by '.'\n\n"
		"Examples: %s vcan0 123#DEADBEEF\n"
		"          %s @bench 12345678#R\n",
		program, program, program, program);
	return status;
}

/* 256 lies above every single-byte character, so --version cannot collide with a short option in
   the switch. */
enum { OPTION_VERSION = 256 };

static const struct option long_options[] = {
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPTION_VERSION},
    {NULL, 0, NULL, 0},
};

int main(int argc, char **argv)
{
	const char *program = program_name(argv[0]);
	struct tool_device device;
	unsigned taken = 0;
	uint32_t rate = TOOLS_NO_RATE;
	int option, status = 0;
	CAN_Message message;

	/* options */
	while ((option = getopt_long(argc, argv, "b:h", long_options, NULL)) != -1) {
		switch (option) {
		case 'b':
			if (rate_argument(program, optarg, &rate) != 0)
				return 1;
			break;
		case 'h':
			return usage(program, 0);
		case OPTION_VERSION:
			return print_version(program);
		default:
			return usage(program, 1);
		}
	}
	if (optind != argc - 2)
		return usage(program, 1);

	/* parse device and frame */
	if (parse_frame(argv[optind + 1], &message) != 0) {
		complain(program, "wrong CAN frame format: ", argv[optind + 1], "");
		return 1;
	}
	if (device_argument(program, argv[optind], 0, &taken, &device) != 0)
		return 1;

	/* open the device, send the frame, close */
	if (open_port(program, &device, rate, 0, 0xFFFFFFFF) != 0)
		return 1;
	if (CAN_SendMsg(0, (uint8_t)device.number, &message) != CAN_OK) {
		report(program, device.name, "cannot send");
		status = 1;
	}
	CAN_Reset(0, (uint8_t)device.number);
	return status;
}
