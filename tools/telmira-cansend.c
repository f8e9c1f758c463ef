/* SPDX-License-Identifier: MIT */
/* telmira-cansend: send one CAN frame, given in can-utils' compact form, on
 * a device CAN1: to CAN8:. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "lib.h"
#include "telmira_platform/win32.h"

static int usage(const char *program, int status)
{
	fprintf(stderr,
		"%s - send one CAN frame.\n\n"
		"Usage: %s [options] <device> <frame>\n\n"
		"Options:\n"
		"  -b <rate>    bit rate the device is set to (default 500000):\n"
		"               " TOOLS_RATES "\n"
		"  -h, --help   this text\n\n"
		"<device>: CAN1: to CAN8:\n"
		"<frame>:  <id>#{data} or <id>#R{len}\n"
		"          <id> is 3 hex digits (standard) or 8 (extended),\n"
		"          {data} 0 to 8 hex bytes, optionally separated by '.'\n\n"
		"Examples: %s CAN1: 123#DEADBEEF\n"
		"          %s CAN2: 12345678#R\n",
		program, program, program, program);
	return status;
}

int main(int argc, char **argv)
{
	unsigned device;
	uint8_t rate = TOOLS_DEFAULT_RATE;
	int option;
	CAN_Message message;

	/* options */
	if (argc == 2 && strcmp(argv[1], "--help") == 0)
		return usage(argv[0], 0);
	while ((option = getopt(argc, argv, "b:h")) != -1) {
		switch (option) {
		case 'b':
			if (rate_argument(argv[0], optarg, &rate) != 0)
				return 1;
			break;
		case 'h':
			return usage(argv[0], 0);
		default:
			return usage(argv[0], 1);
		}
	}
	if (optind != argc - 2)
		return usage(argv[0], 1);

	/* parse device and frame */
	if (device_argument(argv[0], argv[optind], &device) != 0)
		return 1;
	if (parse_frame(argv[optind + 1], &message) != 0) {
		fprintf(stderr, "%s: wrong CAN frame format: '%s'\n", argv[0], argv[optind + 1]);
		return 1;
	}

	/* open the device */
	if (open_port(device, rate, 0, 0xFFFFFFFF) != 0)
		return 1;

	/* send the frame */
	if (CAN_SendMsg(0, (uint8_t)device, &message) != CAN_OK) {
		fprintf(stderr, "%s: sending on CAN%u: failed (error %u)\n", argv[0], device, (unsigned)GetLastError());
		return 1;
	}

	/* close the device */
	CAN_Reset(0, (uint8_t)device);
	return 0;
}
