/* SPDX-License-Identifier: MIT */
/* telmira-canplayer: replay a candump -L log at its recorded pace or as fast
 * as possible, each frame on the device its interface is assigned to, or
 * on the device the log names. */
#define _GNU_SOURCE /* getline */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lib.h"

/* Replays a recorded log by carrying one struct player from the options down to the sending of a
   frame. main fills it and runs play_log once for each loop; play_log hands lines to play_line,
   which parses one, finds its device with device_for, waits in keep_pace and sends with
   send_frame. The options must be parsed completely before the first line is played, since the
   choice of devices depends on what all the arguments name. Devices open at their first frame and
   stay open across loops, while the pace starts anew with each pass. A failure is told where it
   occurs, then passed up until main ends with status 1. */
#define NANOSECONDS_PER_SECOND 1000000000LL

/* "<device>=<log interface>": frames logged on the interface go to the device. */
struct assignment {
	/* Both names are stored as normalized() writes them, so that device_for can compare them with
	   plain strcmp. */
	char device[TOOLS_TEXT_SIZE];
	char logged[TOOLS_TEXT_SIZE];
};

struct player {
	const char *program;
	struct assignment assignments[TOOLS_DEVICES];
	int assignment_count;
	const char *every_frame_to; /* one device for every frame, or NULL */
	/* the last line's interface and its device: a log names the same
	 * one line after line */
	char last_logged[TOOLS_TEXT_SIZE];
	const struct tool_device *last_device;
	/* The first opened_count entries are open ports. device_for returns pointers into this array,
	   which stay valid because entries are neither moved nor removed. */
	struct tool_device opened[TOOLS_DEVICES];
	int opened_count;
	/* Bits (1 << n) of CANn: devices: `reserved` those the arguments name, `taken` those already
	   in use by this run. */
	unsigned reserved, taken;
	uint32_t rate;
	int ignore_timestamps, verbose, strict;
	unsigned long loops; /* 0: for ever */
};

static int usage(const char *program, int status)
{
	fprintf(status ? stderr : stdout,
		"%s - replay a candump -L log on CAN devices.\n\n"
		"Usage: %s [options] [<device>=<log interface>]... | <device>\n\n"
		"Options:\n"
		"  -I <infile>  the log (default stdin)\n"
		"  -l <num>     play the log <num> times, or i: for ever (default 1)\n"
		"  -t           ignore timestamps: send as fast as possible\n"
		"  -v           print each frame sent, as a log line\n"
		"  -b <rate>    set the bit rate (default: keep the bus's):\n"
		"               " TOOLS_RATES "\n"
		"  --strict     stop at a CAN FD or error frame, which are skipped otherwise\n"
		"  -h, --help   this text\n"
		"  --version    the version\n\n"
		"<device>: CAN1: to CAN8: as mapped, an interface (vcan0) or a shared bus (@name).\n"
		"With assignments only the assigned interfaces are replayed; with none each\n"
		"frame goes to the device its log line names; a lone <device> takes every frame.\n"
		"Lines not beginning with '(' are skipped.\n"
		"Examples: %s vcan0=can0 CAN1:=@bench < drive.log\n"
		"          %s -I drive.log @bench\n",
		program, program, program, program);
	return status;
}

/* "can1:" as "CAN1:", so that a device matches whatever case a log or an
 * assignment gives it; others as they are. */
static void normalized(const char *name, char *out)
{
	unsigned number;

	if (parse_device(name, &number) == 0)
		snprintf(out, TOOLS_TEXT_SIZE, "CAN%u:", number);
	else
		snprintf(out, TOOLS_TEXT_SIZE, "%s", name);
}

static int parse_assignment(struct player *player, const char *text)
{
	const char *equals = strchr(text, '=');
	struct assignment *assignment = &player->assignments[player->assignment_count];
	char device[TOOLS_TEXT_SIZE];

	if (!equals || equals == text || equals[1] == '\0' || strlen(text) >= TOOLS_TEXT_SIZE) {
		complain(player->program, "", text, " is not an assignment <device>=<log interface>");
		return -1;
	}
	if (player->assignment_count == TOOLS_DEVICES) {
		fprintf(stderr, "%s: more than %d assignments\n", player->program, TOOLS_DEVICES);
		return -1;
	}
	snprintf(device, sizeof device, "%.*s", (int)(equals - text), text);
	if (strcmp(device, "stdout") == 0) {
		complain(player->program, "", text, ": stdout= is not taken: -v prints each frame sent");
		return -1;
	}
	normalized(device, assignment->device);
	normalized(equals + 1, assignment->logged);
	player->reserved |= reserved_device(assignment->device);
	player->assignment_count++;
	return 0;
}

/* The device a frame logged on `logged` goes to: NULL when the frame is not
 * replayed, or after an error when its device cannot be opened. */
static const struct tool_device *device_for(struct player *player, const char *logged, int *failed)
{
	char name[TOOLS_TEXT_SIZE], target[TOOLS_TEXT_SIZE];
	int i;

	normalized(logged, name);
	if (player->every_frame_to) {
		normalized(player->every_frame_to, target);
	} else if (player->assignment_count) {
		/* Stops at the first match, so when two assignments name the same log interface the
		   earlier one takes its frames. */
		for (i = 0; i < player->assignment_count && strcmp(player->assignments[i].logged, name); i++)
			;
		if (i == player->assignment_count)
			return NULL;
		strcpy(target, player->assignments[i].device);
	} else {
		strcpy(target, name);
	}
	for (i = 0; i < player->opened_count; i++) {
		if (strcmp(player->opened[i].name, target) == 0)
			return &player->opened[i];
	}
	/* The order matters: the full table is ruled out before the next slot is written,
	   device_argument fills that slot, and open_port reads it. The slot counts as open only at the
	   return below, so main does not reset a port that failed to open. */
	if (player->opened_count == TOOLS_DEVICES ||
	    device_argument(player->program, target, player->reserved, &player->taken,
			    &player->opened[player->opened_count]) != 0 ||
	    open_port(player->program, &player->opened[player->opened_count], player->rate, 0, 0xFFFFFFFF) != 0) {
		/* The two calls have already told their own failures; the full table is the one case still
		   without a message. */
		if (player->opened_count == TOOLS_DEVICES)
			fprintf(stderr, "%s: %s: more than %d devices\n", player->program, target, TOOLS_DEVICES);
		*failed = 1;
		return NULL;
	}
	return &player->opened[player->opened_count++];
}

static long long nanoseconds_of(const struct timespec *time)
{
	/* Timestamps up to TOOLS_MAX_LOG_SECONDS fit: 4294967295 s is about 4.3e18 ns, and a long long
	   holds about 9.2e18. */
	return (long long)time->tv_sec * NANOSECONDS_PER_SECOND + time->tv_nsec;
}

static long long monotonic_now(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return nanoseconds_of(&now);
}

/* Sleeps until `target` nanoseconds on the monotonic clock. */
static void wait_until(long long target)
{
	struct timespec until = {(time_t)(target / NANOSECONDS_PER_SECOND), (long)(target % NANOSECONDS_PER_SECOND)};

	/* The target is an absolute time, so a sleep cut short by a signal resumes with the same
	   value, and a target already past returns at once. */
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR)
		;
}

/* The log's clock against ours: a frame logged at `logged` goes at `clock`
 * plus its offset from `logged`. */
struct pace {
	/* Zero until the first replayed frame of a pass has set the base times. */
	int started;
	long long logged, clock, previous;
};

/* Waits for the frame's moment. A timestamp before the previous one starts
 * the clock again from this frame, as canplayer does. */
static void keep_pace(struct pace *pace, const struct timespec *time)
{
	long long logged = nanoseconds_of(time);

	/* Frames logged at 10.0, 10.5 and 10.2 s go at once, 0.5 s later, and at once again with 10.2
	   as the new base. Equal timestamps do not restart the clock. */
	if (!pace->started || logged < pace->previous) {
		pace->started = 1;
		pace->logged = logged;
		pace->clock = monotonic_now();
	}
	pace->previous = logged;
	/* Measured from the base, not from the previous frame, so small delays do not add up; a late
	   replay catches up by not sleeping. */
	wait_until(pace->clock + (logged - pace->logged));
}

static int send_frame(struct player *player, const struct tool_device *device, const struct timespec *time,
		      const CAN_Message *message)
{
	char frame[TOOLS_TEXT_SIZE];

	if (CAN_SendMsg(0, (uint8_t)device->number, message) != CAN_OK) {
		report(player->program, device->name, "cannot send");
		return -1;
	}
	if (!player->verbose)
		return 0;
	format_frame(frame, message);
	/* Prints the logged time, not the time of sending, with nanoseconds cut to microseconds. The
	   flush brings the line out at once and reveals a write error that buffering would hide. */
	if (printf("(%010llu.%06ld) %s %s\n", (unsigned long long)time->tv_sec, time->tv_nsec / 1000, device->name,
		   frame) < 0 ||
	    fflush(stdout) != 0) {
		fprintf(stderr, "%s: standard output: %s\n", player->program, strerror(errno));
		return -1;
	}
	return 0;
}

/* Indexed by enum log_line; the entries before LOG_FD_FRAME are NULL, so look up just the two
   kinds listed. */
static const char *const unreplayable_kinds[] = {
    [LOG_FD_FRAME] = "a CAN FD frame",
    [LOG_ERROR_FRAME] = "an error frame",
};

/* One log line; 0 to go on, -1 after telling why on standard error. */
static int play_line(struct player *player, struct pace *pace, char *line, unsigned long number)
{
	char logged[TOOLS_TEXT_SIZE], where[TOOLS_TEXT_SIZE];
	const struct tool_device *device;
	struct timespec time;
	CAN_Message message;
	enum log_line kind;
	int failed = 0;

	line[strcspn(line, "\n")] = '\0';
	kind = parse_log_line(line, &time, logged, &message);
	switch (kind) {
	case LOG_COMMENT:
		return 0;
	case LOG_BAD:
		snprintf(where, sizeof where, "line %lu: incorrect line format: ", number);
		complain(player->program, where, line, "");
		return -1;
	case LOG_TOO_LATE:
		fprintf(stderr, "%s: line %lu: timestamp after %llu s, too large to replay\n", player->program, number,
			TOOLS_MAX_LOG_SECONDS);
		return -1;
	case LOG_FD_FRAME:
	case LOG_ERROR_FRAME:
		fprintf(stderr, "%s: line %lu: %s, which the library cannot send: %s\n", player->program, number,
			unreplayable_kinds[kind], player->strict ? "stopped (--strict)" : "skipped");
		return player->strict ? -1 : 0;
	case LOG_FRAME:
		break;
	}
	if (player->last_device && strcmp(logged, player->last_logged) == 0) {
		device = player->last_device;
	} else {
		device = device_for(player, logged, &failed);
		if (!device)
			return failed ? -1 : 0;
		snprintf(player->last_logged, sizeof player->last_logged, "%s", logged);
		player->last_device = device;
	}
	if (!player->ignore_timestamps)
		keep_pace(pace, &time);
	return send_frame(player, device, &time, &message);
}

/* With neither assignments nor a lone device, each CANn: the log names is
 * reserved before the first frame is sent, so that no interface or @name
 * of the log is placed on a device a later line names. A log that cannot be
 * read twice (a pipe) has its devices placed as its lines come. */
static void reserve_logged_devices(struct player *player, FILE *log)
{
	char logged[TOOLS_TEXT_SIZE], name[TOOLS_TEXT_SIZE];
	struct timespec time;
	CAN_Message message;
	char *line = NULL;
	size_t size = 0;
	ssize_t length;

	if (player->every_frame_to || player->assignment_count || fseek(log, 0, SEEK_SET) != 0)
		return;
	while ((length = getline(&line, &size, log)) >= 0) {
		if (length > TOOLS_LOG_LINE_MAX + 1 || memchr(line, '\0', (size_t)length))
			continue; /* the replay stops there */
		line[strcspn(line, "\n")] = '\0';
		if (parse_log_line(line, &time, logged, &message) == LOG_FRAME) {
			normalized(logged, name);
			player->reserved |= reserved_device(name);
		}
	}
	free(line);
	rewind(log);
}

/* One pass over the log; 0, or -1 after telling why. */
static int play_log(struct player *player, FILE *log)
{
	struct pace pace = {0, 0, 0, 0};
	char *line = NULL;
	size_t size = 0;
	ssize_t length;
	unsigned long number = 0;
	int result = 0;

	while (result == 0 && (length = getline(&line, &size, log)) >= 0) {
		number++;
		if (length > 0 && line[length - 1] == '\n')
			length--;
		if (length > TOOLS_LOG_LINE_MAX) {
			fprintf(stderr, "%s: line %lu: longer than %d bytes\n", player->program, number,
				TOOLS_LOG_LINE_MAX);
			result = -1;
			break;
		}
		if (memchr(line, '\0', (size_t)length)) {
			fprintf(stderr, "%s: line %lu: holds a NUL byte: ", player->program, number);
			put_quoted(stderr, line, (size_t)length);
			fputc('\n', stderr);
			result = -1;
			break;
		}
		result = play_line(player, &pace, line, number);
	}
	if (result == 0 && ferror(log)) {
		fprintf(stderr, "%s: reading the log: %s\n", player->program, strerror(errno));
		result = -1;
	}
	free(line);
	return result;
}

static int parse_loops(const char *program, const char *text, unsigned long *loops)
{
	if (strcmp(text, "i") == 0) {
		*loops = 0;
		return 0;
	}
	if (text[0] != '\0' && strlen(text) <= 9 && strspn(text, "0123456789") == strlen(text)) {
		*loops = strtoul(text, NULL, 10);
		if (*loops > 0)
			return 0;
	}
	complain(program, "", text, " is not a number of loops or i");
	return -1;
}

/* Starts above the character range, so that these values cannot collide with the short options'
   letters. */
enum { OPTION_STRICT = 256, OPTION_VERSION };

static const struct option long_options[] = {
    {"strict", no_argument, NULL, OPTION_STRICT},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPTION_VERSION},
    {NULL, 0, NULL, 0},
};

/* Returns -1 to go on, or the exit status. */
static int parse_options(struct player *player, int argc, char **argv, const char **infile)
{
	int option, i;

	while ((option = getopt_long(argc, argv, "I:l:tvb:g:s:xh", long_options, NULL)) != -1) {
		switch (option) {
		case 'I':
			*infile = optarg;
			break;
		case 'l':
			if (parse_loops(player->program, optarg, &player->loops) != 0)
				return 1;
			break;
		case 't':
			player->ignore_timestamps = 1;
			break;
		case 'v':
			player->verbose = 1;
			break;
		case 'b':
			if (rate_argument(player->program, optarg, &player->rate) != 0)
				return 1;
			break;
		case OPTION_STRICT:
			player->strict = 1;
			break;
		case 'g':
		case 's':
		case 'x':
			fprintf(stderr, "%s: -%c is canplayer's, not taken: %s\n", player->program, option,
				option == 'x' ? "a frame refused by a device stops the replay"
					      : "frames go at the log's pace, or at once with -t");
			return 1;
		case 'h':
			return usage(player->program, 0);
		case OPTION_VERSION:
			return print_version(player->program);
		default:
			return usage(player->program, 1);
		}
	}
	if (argc - optind == 1 && !strchr(argv[optind], '=')) {
		player->every_frame_to = argv[optind];
		player->reserved = reserved_device(argv[optind]);
		return -1;
	}
	for (i = optind; i < argc; i++) {
		if (parse_assignment(player, argv[i]) != 0)
			return 1;
	}
	return -1;
}

int main(int argc, char **argv)
{
	struct player player;
	const char *infile = NULL;
	char why[TOOLS_TEXT_SIZE];
	FILE *log = stdin;
	unsigned long loop;
	int status, i;

	/* options and assignments */
	memset(&player, 0, sizeof player);
	player.program = program_name(argv[0]);
	player.loops = 1;
	status = parse_options(&player, argc, argv, &infile);
	if (status >= 0)
		return status;

	/* open the log: every loop after the first reads it again */
	if (infile && !(log = fopen(infile, "r"))) {
		snprintf(why, sizeof why, ": %s", strerror(errno));
		complain(player.program, "", infile, why);
		return 1;
	}
	if (player.loops != 1 && fseek(log, 0, SEEK_SET) != 0) {
		snprintf(why, sizeof why, ": cannot be read again for -l: %s", strerror(errno));
		if (infile)
			complain(player.program, "", infile, why);
		else
			fprintf(stderr, "%s: standard input%s\n", player.program, why);
		return 1;
	}

	/* replay, each pass at the log's own pace; devices open at their first frame */
	reserve_logged_devices(&player, log);
	status = 0;
	for (loop = 0; status == 0 && (player.loops == 0 || loop < player.loops); loop++) {
		if (loop > 0)
			rewind(log);
		status = play_log(&player, log) == 0 ? 0 : 1;
	}

	/* close the devices */
	for (i = 0; i < player.opened_count; i++)
		CAN_Reset(0, (uint8_t)player.opened[i].number);
	return status;
}
