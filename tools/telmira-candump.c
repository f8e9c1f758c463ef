/* SPDX-License-Identifier: MIT */
/* telmira-candump: print what a device CAN1: to CAN8: receives, in
 * candump's formats, until interrupted; the number of frames dropped is
 * told on standard error at the end and on SIGUSR1. */
#define _GNU_SOURCE /* ppoll */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lib.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/win32.h"

static volatile sig_atomic_t running = 1;
static volatile sig_atomic_t drops_asked = 0;

static void stop(int signal_number)
{
	(void)signal_number;
	running = 0;
}

static void ask_drops(int signal_number)
{
	(void)signal_number;
	drops_asked = 1;
}

static int usage(const char *program, int status)
{
	fprintf(stderr,
		"%s - dump what a CAN device receives.\n\n"
		"Usage: %s [options] <device>\n\n"
		"Options:\n"
		"  -t <type>    timestamp: (a)bsolute, (d)elta, (z)ero\n"
		"  -L           log lines: (timestamp) device frame, as candump -L\n"
		"  -b <rate>    bit rate the device is set to (default 500000):\n"
		"               " TOOLS_RATES "\n"
		"  -c <code>    acceptance code, 8 hex digits (default 00000000)\n"
		"  -m <mask>    acceptance mask, 8 hex digits (default FFFFFFFF: all)\n"
		"  -n <count>   end after <count> frames\n"
		"  -h, --help   this text\n\n"
		"<device>: CAN1: to CAN8:. SIGUSR1 prints the drop count on stderr.\n",
		program, program);
	return status;
}

/* A 32-bit number of 1 to 8 hex digits; -1 for anything else. */
static int parse_hex32(const char *text, uint32_t *value)
{
	char *end;
	unsigned long parsed;

	if (strlen(text) == 0 || strlen(text) > 8 || strspn(text, "0123456789abcdefABCDEF") != strlen(text))
		return -1;
	parsed = strtoul(text, &end, 16);
	*value = (uint32_t)parsed;
	return 0;
}

static void print_drops(unsigned device)
{
	fprintf(stderr, "CAN%u: %llu frames dropped\n", device,
		(unsigned long long)telmira_can_receive_overruns(device));
}

static void install(int signal_number, void (*handler)(int), sigset_t *handled)
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	sigaction(signal_number, &action, NULL);
	sigaddset(handled, signal_number);
}

int main(int argc, char **argv)
{
	char timestamp = 0, log_lines = 0;
	uint32_t code = 0, mask = 0xFFFFFFFF;
	unsigned long count = 0, dumped = 0;
	unsigned device;
	uint8_t rate = TOOLS_DEFAULT_RATE;
	int option, descriptor, indent = 0;
	struct timespec time, last = {0, 0};
	char stamp[TOOLS_TEXT_SIZE], frame[TOOLS_TEXT_SIZE];
	CAN_Message message;
	sigset_t handled, unblocked;

	/* options */
	if (argc == 2 && strcmp(argv[1], "--help") == 0)
		return usage(argv[0], 0);
	while ((option = getopt(argc, argv, "t:Lb:c:m:n:h")) != -1) {
		switch (option) {
		case 't':
			if (strlen(optarg) != 1 || !strchr("adz", optarg[0])) {
				fprintf(stderr, "%s: unknown timestamp type '%s'\n", argv[0], optarg);
				return 1;
			}
			timestamp = optarg[0];
			break;
		case 'L':
			log_lines = 1;
			break;
		case 'b':
			if (rate_argument(argv[0], optarg, &rate) != 0)
				return 1;
			break;
		case 'c':
		case 'm':
			if (parse_hex32(optarg, option == 'c' ? &code : &mask) != 0) {
				fprintf(stderr, "%s: '%s' is not 1 to 8 hex digits\n", argv[0], optarg);
				return 1;
			}
			break;
		case 'n':
			count = strtoul(optarg, NULL, 10);
			if (count == 0 || strspn(optarg, "0123456789") != strlen(optarg)) {
				fprintf(stderr, "%s: '%s' is not a count of frames\n", argv[0], optarg);
				return 1;
			}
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
	/* a log's timestamps are absolute or from zero, as candump's */
	if (log_lines && timestamp != 'z')
		timestamp = 'a';

	/* signals: end on SIGINT and SIGTERM, drop count on SIGUSR1. They stay
	 * blocked except in ppoll and while printing, so that one arriving after
	 * the flags were looked at still ends the wait; blocked before the
	 * device opens, so that the library's threads never take them. */
	sigemptyset(&handled);
	install(SIGINT, stop, &handled);
	install(SIGTERM, stop, &handled);
	install(SIGUSR1, ask_drops, &handled);
	sigprocmask(SIG_BLOCK, &handled, &unblocked);

	/* open the device */
	if (open_port(device, rate, code, mask) != 0)
		return 1;
	descriptor = telmira_can_wait_descriptor(device);
	if (descriptor < 0) {
		fprintf(stderr, "%s: CAN%u: has nothing to wait on (error %u)\n", argv[0], device,
			(unsigned)GetLastError());
		return 1;
	}

	/* print each frame as it comes */
	while (running && (count == 0 || dumped < count)) {
		struct pollfd wait = {descriptor, POLLIN, 0};

		if (drops_asked) {
			drops_asked = 0;
			print_drops(device);
		}
		if (CAN_ReceiveMsg(0, (uint8_t)device, &message) != CAN_OK) {
			if (GetLastError() != ERROR_NO_DATA) {
				fprintf(stderr, "%s: reading CAN%u: failed (error %u)\n", argv[0], device,
					(unsigned)GetLastError());
				return 1;
			}
			if (ppoll(&wait, 1, NULL, &unblocked) < 0 && errno != EINTR) {
				perror("ppoll");
				return 1;
			}
			continue;
		}
		/* a signal may end a write blocked on a full pipe */
		sigprocmask(SIG_SETMASK, &unblocked, NULL);
		telmira_can_receive_time(device, &time);
		format_timestamp(stamp, timestamp, &time, &last);
		if (log_lines) {
			format_frame(frame, &message);
			printf("%sCAN%u %s\n", stamp, device, frame);
		} else {
			indent = indent || message.Mode;
			format_long_frame(frame, &message, indent);
			printf(" %s CAN%u  %s\n", stamp, device, frame);
		}
		fflush(stdout);
		sigprocmask(SIG_BLOCK, &handled, NULL);
		dumped++;
	}

	/* the drop count, and close */
	print_drops(device);
	CAN_Reset(0, (uint8_t)device);
	return 0;
}
