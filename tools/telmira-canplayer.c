/* SPDX-License-Identifier: MIT */
/* telmira-canplayer: replay a candump -L log on a device CAN1: to CAN8:, at
 * its recorded pace or as fast as possible. Every frame of the log goes to
 * the one device, whatever interface the log names. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lib.h"
#include "telmira_platform/win32.h"

static int usage(const char *program, int status)
{
	fprintf(stderr,
		"%s - replay a candump -L log on a CAN device.\n\n"
		"Usage: %s [options] <device>\n\n"
		"Options:\n"
		"  -I <infile>  the log (default stdin)\n"
		"  -b <rate>    bit rate the device is set to (default 500000):\n"
		"               " TOOLS_RATES "\n"
		"  -t           ignore timestamps: send as fast as possible\n"
		"  -h, --help   this text\n\n"
		"<device>: CAN1: to CAN8:. Lines not beginning with '(' are skipped.\n",
		program, program);
	return status;
}

static long long nanoseconds_of(const struct timespec *time)
{
	return (long long)time->tv_sec * 1000000000LL + time->tv_nsec;
}

/* Sleeps until `offset` nanoseconds after `start` on the monotonic clock. */
static void wait_until(const struct timespec *start, long long offset)
{
	long long target = nanoseconds_of(start) + offset;
	struct timespec until = {(time_t)(target / 1000000000LL), (long)(target % 1000000000LL)};

	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR)
		;
}

int main(int argc, char **argv)
{
	const char *infile = NULL;
	int ignore_timestamps = 0;
	int option, result, have_first = 0;
	unsigned device;
	uint8_t rate = TOOLS_DEFAULT_RATE;
	FILE *log = stdin;
	char line[512];
	unsigned long number = 0;
	struct timespec start, first, time;
	CAN_Message message;

	/* options */
	if (argc == 2 && strcmp(argv[1], "--help") == 0)
		return usage(argv[0], 0);
	while ((option = getopt(argc, argv, "I:b:th")) != -1) {
		switch (option) {
		case 'I':
			infile = optarg;
			break;
		case 'b':
			if (rate_argument(argv[0], optarg, &rate) != 0)
				return 1;
			break;
		case 't':
			ignore_timestamps = 1;
			break;
		case 'h':
			return usage(argv[0], 0);
		default:
			return usage(argv[0], 1);
		}
	}
	if (optind != argc - 1)
		return usage(argv[0], 1);
	if (device_argument(argv[0], argv[optind], &device) != 0)
		return 1;

	/* open the log */
	if (infile && !(log = fopen(infile, "r"))) {
		fprintf(stderr, "%s: %s: %s\n", argv[0], infile, strerror(errno));
		return 1;
	}

	/* open the device */
	if (open_port(device, rate, 0, 0xFFFFFFFF) != 0)
		return 1;

	/* replay each frame, at its offset from the first */
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (fgets(line, sizeof line, log)) {
		number++;
		result = parse_log_line(line, &time, &message);
		if (result == 0)
			continue;
		if (result < 0) {
			line[strcspn(line, "\n")] = '\0';
			fprintf(stderr, "%s: line %lu: incorrect line format: '%s'\n", argv[0], number, line);
			return 1;
		}
		if (!have_first) {
			first = time;
			have_first = 1;
		}
		if (!ignore_timestamps)
			wait_until(&start, nanoseconds_of(&time) - nanoseconds_of(&first));
		if (CAN_SendMsg(0, (uint8_t)device, &message) != CAN_OK) {
			fprintf(stderr, "%s: sending on CAN%u: failed (error %u)\n", argv[0], device,
				(unsigned)GetLastError());
			return 1;
		}
	}

	/* close the device */
	CAN_Reset(0, (uint8_t)device);
	return 0;
}
