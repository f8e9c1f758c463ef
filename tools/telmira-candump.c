/* SPDX-License-Identifier: MIT */
/* telmira-candump: print what one or more devices receive, in candump's
 * formats, through candump's filters, until interrupted; the number of
 * frames each device dropped is told on standard error at the end and on
 * SIGUSR1. */
#define _GNU_SOURCE /* ppoll */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lib.h"
#include "telmira_platform/can_devices.h"

struct dumped_device {
	struct tool_device device;
	struct filter_set filters;
};

struct dump_options {
	char timestamp, log_lines;
	int log_file;
	uint32_t rate;
	int raw_acceptance; /* --code or --mask given */
	uint32_t code, mask;
	unsigned long count;
	long timeout_ms;
	uint32_t receive_buffer; /* bytes; 0: as the device opens */
};

static volatile sig_atomic_t running = 1;
static volatile sig_atomic_t drops_asked = 0;
/* Each handled signal also writes a byte here, which the wait watches: a
 * signal between the look at the flags and the wait ends the wait at once,
 * without blocking signals around each wait (two system calls a wait). */
static int signal_pipe[2] = {-1, -1};

static void note_signal(void)
{
	int saved = errno;

	(void)!write(signal_pipe[1], "s", 1);
	errno = saved;
}

/* Ends the run. The alarm a second later cuts short any write still
 * blocked then, so that a reader that stalls cannot keep the tool from
 * ending. */
static void stop(int signal_number)
{
	(void)signal_number;
	running = 0;
	alarm(1);
	note_signal();
}

static void ask_drops(int signal_number)
{
	(void)signal_number;
	drops_asked = 1;
	note_signal();
}

static int usage(const char *program, int status)
{
	fprintf(status ? stderr : stdout,
		"%s - dump what CAN devices receive.\n\n"
		"Usage: %s [options] <device>[,filter]* [<device>[,filter]*]...\n\n"
		"Options:\n"
		"  -t <type>      timestamp: (a)bsolute, (A)bsolute with date, (d)elta, (z)ero\n"
		"  -L             log lines: (timestamp) device frame, as candump -L\n"
		"  -l             log to candump-<date>_<time>.log, not standard output\n"
		"  -n <count>     end after <count> frames\n"
		"  -T <ms>        end after <ms> milliseconds without a frame passing the filters\n"
		"  -r <size>      set the socket receive buffer to <size> bytes, 1 to 2147483647\n"
		"                 (the kernel doubles it; beyond net.core.rmem_max with CAP_NET_ADMIN);\n"
		"                 a virtual or shared bus has none and is dumped as it is\n"
		"  -b <rate>      set the bit rate (default: keep the bus's):\n"
		"                 " TOOLS_RATES "\n"
		"  --code <hex>   the driver's acceptance code, 1 to 8 hex digits (default 00000000)\n"
		"  --mask <hex>   the driver's acceptance mask, 1 to 8 hex digits (default FFFFFFFF: all)\n"
		"  -h, --help     this text\n"
		"  --version      the version\n\n"
		"<device>: CAN1: to CAN8: as mapped, an interface (vcan0) or a shared bus (@name);\n"
		"          any: every CAN interface of the machine.\n"
		"<filter>: <id>:<mask> passes (id & mask) == (frame & mask),\n"
		"          <id>~<mask> what that refuses, j: every filter must pass.\n"
		"          8 hex digits before ':' or '~' mean an extended frame.\n"
		"Example:  %s vcan0,123:7FF,400:700 @bench\n"
		"SIGUSR1 prints the drop counts on standard error.\n",
		program, program, program);
	return status;
}

static int parse_count(const char *text, unsigned long *count)
{
	if (text[0] == '\0' || strlen(text) > 9 || strspn(text, "0123456789") != strlen(text))
		return -1;
	*count = strtoul(text, NULL, 10);
	return *count == 0 ? -1 : 0;
}

/* A size in bytes as the kernel takes it, 1 to INT_MAX. */
static int parse_size(const char *text, uint32_t *bytes)
{
	unsigned long long parsed;

	if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text))
		return -1;
	parsed = strtoull(text, NULL, 10);
	if (parsed == 0 || parsed > INT_MAX)
		return -1;
	*bytes = (uint32_t)parsed;
	return 0;
}

enum { OPTION_CODE = 256, OPTION_MASK, OPTION_VERSION };

static const struct option long_options[] = {
    {"code", required_argument, NULL, OPTION_CODE},
    {"mask", required_argument, NULL, OPTION_MASK},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPTION_VERSION},
    {NULL, 0, NULL, 0},
};

/* Returns -1 to go on, or the exit status. */
static int parse_options(const char *program, int argc, char **argv, struct dump_options *options)
{
	unsigned long timeout;
	int option;

	while ((option = getopt_long(argc, argv, "t:Lln:T:r:b:h", long_options, NULL)) != -1) {
		switch (option) {
		case 't':
			if (strlen(optarg) != 1 || !strchr("aAdz", optarg[0])) {
				complain(program, "unknown timestamp type ", optarg, "");
				return 1;
			}
			options->timestamp = optarg[0];
			break;
		case 'L':
			options->log_lines = 1;
			break;
		case 'l':
			options->log_file = 1;
			break;
		case 'n':
			if (parse_count(optarg, &options->count) != 0) {
				complain(program, "", optarg, " is not a count of frames");
				return 1;
			}
			break;
		case 'T':
			if (parse_count(optarg, &timeout) != 0) {
				complain(program, "", optarg, " is not a time in milliseconds");
				return 1;
			}
			options->timeout_ms = (long)timeout;
			break;
		case 'r':
			if (parse_size(optarg, &options->receive_buffer) != 0) {
				complain(program, "", optarg, " is not a size in bytes, 1 to 2147483647");
				return 1;
			}
			break;
		case 'b':
			if (rate_argument(program, optarg, &options->rate) != 0)
				return 1;
			break;
		case OPTION_CODE:
		case OPTION_MASK:
			if (parse_hex32(optarg, option == OPTION_CODE ? &options->code : &options->mask) != 0) {
				complain(program, "", optarg, " is not 1 to 8 hex digits");
				return 1;
			}
			options->raw_acceptance = 1;
			break;
		case 'h':
			return usage(program, 0);
		case OPTION_VERSION:
			return print_version(program);
		default:
			return usage(program, 1);
		}
	}
	if (optind == argc)
		return usage(program, 1);
	if (argc - optind > TOOLS_DEVICES) {
		fprintf(stderr, "%s: at most %d devices in one run\n", program, TOOLS_DEVICES);
		return 1;
	}
	return -1;
}

#define ANY_DEVICE "any"

/* The device arguments, "any" replaced by every CAN interface with its
 * filters: each one a text of its own, "vcan0,123:7FF". Returns the count,
 * or -1 after telling why. */
static int expanded_devices(const char *program, char **texts, int count, uint32_t rate,
			    char (*expanded)[TOOLS_TEXT_SIZE])
{
	char interfaces[TOOLS_DEVICES][TOOLS_INTERFACE_SIZE];
	int total = 0, found, i, j;

	for (i = 0; i < count; i++) {
		const char *filters = strchr(texts[i], ',');
		size_t length = filters ? (size_t)(filters - texts[i]) : strlen(texts[i]);

		if (length != strlen(ANY_DEVICE) || strncmp(texts[i], ANY_DEVICE, length) != 0) {
			if (total == TOOLS_DEVICES || strlen(texts[i]) >= TOOLS_TEXT_SIZE)
				break;
			snprintf(expanded[total++], TOOLS_TEXT_SIZE, "%s", texts[i]);
			continue;
		}
		/* a rate on every controller of the machine is never what a dump means */
		if (rate != TOOLS_NO_RATE) {
			fprintf(stderr, "%s: -b with any: name the interfaces whose rate to set\n", program);
			return -1;
		}
		found = can_interfaces(interfaces, TOOLS_DEVICES);
		if (found <= 0) {
			fprintf(stderr, "%s: any: %s\n", program,
				found < 0 ? strerror(errno) : "this machine has no CAN interface");
			return -1;
		}
		for (j = 0; j < found && j < TOOLS_DEVICES && total < TOOLS_DEVICES; j++)
			snprintf(expanded[total++], TOOLS_TEXT_SIZE, "%s%s", interfaces[j], filters ? filters : "");
		if (j < found)
			break;
	}
	if (i < count) {
		fprintf(stderr, "%s: at most %d devices in one run\n", program, TOOLS_DEVICES);
		return -1;
	}
	return total;
}

/* Each "<device>[,filter]*" argument, cut at its first ',' in place. */
static int parse_devices(const char *program, char (*texts)[TOOLS_TEXT_SIZE], int count,
			 struct dumped_device *dumped)
{
	char *filters[TOOLS_DEVICES];
	unsigned reserved = 0, taken = 0;
	int i;

	for (i = 0; i < count; i++) {
		filters[i] = strchr(texts[i], ',');
		if (filters[i])
			*filters[i]++ = '\0';
		reserved |= reserved_device(texts[i]);
	}
	for (i = 0; i < count; i++) {
		memset(&dumped[i], 0, sizeof dumped[i]);
		if (device_argument(program, texts[i], reserved, &taken, &dumped[i].device) != 0)
			return -1;
		if (filters[i] && parse_filters(program, dumped[i].device.name, filters[i], &dumped[i].filters) != 0)
			return -1;
	}
	return 0;
}

/* -r as candump has it, the kernel's cap told as candump tells it. A bus
 * without a socket is told and dumped as it is, as candump goes on past a
 * buffer it could not grow: the size tunes the dump, it does not change
 * what is dumped. */
static int set_receive_buffer(const char *program, const struct tool_device *device, uint32_t bytes)
{
	int granted = telmira_can_set_receive_buffer(device->number, bytes);

	if (granted < 0 && GetLastError() == ERROR_NOT_SUPPORTED) {
		report(program, device->name, "has no socket receive buffer; -r left out");
		return 0;
	}
	if (granted < 0) {
		report(program, device->name, "cannot set the receive buffer");
		return -1;
	}
	if ((unsigned long long)granted < 2ULL * bytes)
		fprintf(stderr, "%s: %s%sthe receive buffer holds %d bytes, not %llu: capped by net.core.rmem_max\n",
			program, device->name, device_separator(device->name), granted, 2ULL * bytes);
	return 0;
}

static void print_drops(const struct dumped_device *dumped, int count)
{
	int i;

	for (i = 0; i < count; i++) {
		fprintf(stderr, "%s%s%llu frames dropped\n", dumped[i].device.name,
			device_separator(dumped[i].device.name),
			(unsigned long long)telmira_can_receive_overruns(dumped[i].device.number));
	}
}

/* A dump woken by a frame does not preempt the program that sent it on a
 * busy processor: it runs once the sender's turn ends and takes what came
 * meanwhile in one wake, instead of a wake and a task switch for every
 * frame. On an idle processor it runs at once. Only the default policy
 * gives way: a policy the user chose (chrt) stays. Before the devices
 * open, so that the library's threads inherit it. */
static void give_way_to_senders(void)
{
	struct sched_param param;

	memset(&param, 0, sizeof param);
	if (sched_getscheduler(0) == SCHED_OTHER)
		sched_setscheduler(0, SCHED_BATCH, &param);
}

static void install(int signal_number, void (*handler)(int), int flags, sigset_t *handled)
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	action.sa_flags = flags;
	sigaction(signal_number, &action, NULL);
	sigaddset(handled, signal_number);
}

/* Names -l tries in one second: candump's, then with -1 to -99 added. */
#define LOG_NAMES 100

/* The file -l writes, named as candump names it. A file already at a name
 * (another run's log, or a link put there) is never opened: the next name
 * is tried, so that no run truncates a file it did not create. */
static FILE *open_log_file(const char *program)
{
	char stem[48], name[64];
	time_t now = time(NULL);
	struct tm local;
	FILE *file;
	int fd = -1, number;

	localtime_r(&now, &local);
	strftime(stem, sizeof stem, "candump-%Y-%m-%d_%H%M%S", &local);
	for (number = 0; number < LOG_NAMES && fd < 0; number++) {
		if (number == 0)
			snprintf(name, sizeof name, "%s.log", stem);
		else
			snprintf(name, sizeof name, "%s-%d.log", stem, number);
		fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd < 0) {
		fprintf(stderr, "%s: %s: %s\n", program, name, strerror(errno));
		return NULL;
	}
	fprintf(stderr, "Enabling Logfile '%s'\n", name);
	file = fdopen(fd, "w");
	if (!file) {
		fprintf(stderr, "%s: %s: %s\n", program, name, strerror(errno));
		close(fd);
	}
	return file;
}

struct printer {
	const char *program;
	FILE *out;
	const char *out_name;
	char timestamp, log_lines;
	int name_width, indent;
	struct timespec last;
};

static int print_frame(struct printer *printer, const struct dumped_device *dumped, const CAN_Message *message,
		       const struct timespec *time)
{
	char stamp[TOOLS_TEXT_SIZE], frame[TOOLS_TEXT_SIZE];

	format_timestamp(stamp, printer->timestamp, time, &printer->last);
	if (printer->log_lines) {
		/* the line whole, in one call: each call on a stream takes its lock */
		char line[3 * TOOLS_TEXT_SIZE + 2];
		char *end = line;

		format_frame(frame, message);
		end = stpcpy(stpcpy(end, stamp), dumped->device.name);
		*end++ = ' ';
		end = stpcpy(end, frame);
		*end++ = '\n';
		return fwrite(line, 1, (size_t)(end - line), printer->out) == (size_t)(end - line) ? 0 : -1;
	}
	printer->indent = printer->indent || message->Mode;
	format_long_frame(frame, message, printer->indent);
	return fprintf(printer->out, " %s %*s  %s\n", stamp, printer->name_width, dumped->device.name, frame);
}

/* A write's result: 0 when it went out or a signal that ends the run cut
 * it short, -1 (told on standard error) when it failed. */
static int checked(const struct printer *printer, int result)
{
	if (result >= 0 || (errno == EINTR && !running))
		return 0;
	fprintf(stderr, "%s: %s: %s\n", printer->program, printer->out_name, strerror(errno));
	return -1;
}

struct dump_run {
	struct dumped_device *dumped;
	int devices;
	unsigned long count, frames;
	int queued; /* the last round left frames in a device's queue */
};

static int finished(const struct dump_run *run)
{
	return !running || (run->count && run->frames >= run->count);
}

/* One frame from each device that has one, so that a busy device cannot
 * starve the others. Returns the frames read, or -1 after telling why. */
static int read_round(struct dump_run *run, struct printer *printer)
{
	int read = 0, i;

	run->queued = 0;
	for (i = 0; i < run->devices && !finished(run); i++) {
		const struct dumped_device *dumped = &run->dumped[i];
		struct timespec time = {0, 0};
		CAN_Message message;

		if (CAN_ReceiveMsg(0, (uint8_t)dumped->device.number, &message) != CAN_OK) {
			if (GetLastError() == ERROR_NO_DATA)
				continue;
			report(printer->program, dumped->device.name, "cannot be read");
			return -1;
		}
		read++;
		/* the frame's time, and whether the device has more at hand */
		run->queued = telmira_can_frames_queued(dumped->device.number, &time) > 0 || run->queued;
		if (!filters_pass(&dumped->filters, &message))
			continue;
		if (checked(printer, print_frame(printer, dumped, &message, &time)) != 0)
			return -1;
		run->frames++;
	}
	return read;
}

static int flushed(struct printer *printer)
{
	return checked(printer, fflush(printer->out) == 0 ? 0 : -1);
}

/* Sleeps until a device has a frame, the quiet time ends or a signal comes
 * (signal_pipe, the last of `waits`). */
static int wait_for_frames(struct dump_run *run, struct pollfd *waits, const struct timespec *timeout)
{
	char bytes[64];
	int result;

	if (finished(run) || drops_asked)
		return 0;
	result = ppoll(waits, (nfds_t)run->devices + 1, timeout, NULL);
	if (result > 0 && waits[run->devices].revents)
		while (read(signal_pipe[0], bytes, sizeof bytes) > 0)
			;
	return result;
}

static long long monotonic_ms(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The wait from now until `deadline`. */
static struct timespec *until_time(long long deadline, struct timespec *wait)
{
	long long left = deadline - monotonic_ms();

	left = left < 0 ? 0 : left;
	wait->tv_sec = (time_t)(left / 1000);
	wait->tv_nsec = (long)(left % 1000) * 1000000L;
	return wait;
}

int main(int argc, char **argv)
{
	const char *program = program_name(argv[0]);
	struct dump_options options;
	struct dumped_device dumped[TOOLS_DEVICES];
	char devices[TOOLS_DEVICES][TOOLS_TEXT_SIZE];
	struct pollfd waits[TOOLS_DEVICES + 1];
	struct printer printer;
	struct dump_run run;
	sigset_t handled, unblocked;
	long long quiet_until;
	int status, i;

	/* options and devices */
	memset(&options, 0, sizeof options);
	options.mask = 0xFFFFFFFF;
	status = parse_options(program, argc, argv, &options);
	if (status >= 0)
		return status;
	memset(&run, 0, sizeof run);
	run.dumped = dumped;
	run.devices = expanded_devices(program, argv + optind, argc - optind, options.rate, devices);
	run.count = options.count;
	if (run.devices < 0 || parse_devices(program, devices, run.devices, dumped) != 0)
		return 1;
	/* a log's timestamps are absolute or from zero, as candump's */
	if ((options.log_lines || options.log_file) && options.timestamp != 'z')
		options.timestamp = 'a';

	/* the output: standard output, or the log file alone */
	memset(&printer, 0, sizeof printer);
	printer.program = program;
	printer.out = stdout;
	printer.out_name = "standard output";
	printer.timestamp = options.timestamp;
	printer.log_lines = options.log_lines || options.log_file;
	for (i = 0; i < run.devices; i++) {
		int width = (int)strlen(dumped[i].device.name);

		printer.name_width = width > printer.name_width ? width : printer.name_width;
	}
	if (options.log_file) {
		printer.out = open_log_file(program);
		if (!printer.out)
			return 1;
		printer.out_name = "log file";
	}

	/* signals: end on SIGINT, SIGTERM and SIGHUP, drop counts on SIGUSR1.
	 * Blocked before the devices open, so that the library's threads never
	 * take them; then open while frames are read and printed, and while
	 * the tool waits, which a signal ends through signal_pipe. SIGUSR1
	 * restarts a write it
	 * interrupts, so that no line is lost to it; the others cut a blocked
	 * write short, so that a stalled reader cannot keep the tool from
	 * ending. */
	if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
		fprintf(stderr, "%s: no pipe for signals: %s\n", program, strerror(errno));
		return 1;
	}
	sigemptyset(&handled);
	install(SIGINT, stop, 0, &handled);
	install(SIGTERM, stop, 0, &handled);
	install(SIGHUP, stop, 0, &handled);
	install(SIGALRM, stop, 0, &handled);
	install(SIGUSR1, ask_drops, SA_RESTART, &handled);
	sigprocmask(SIG_BLOCK, &handled, &unblocked);
	give_way_to_senders();

	/* open each device with CAN_Init alone, its filter in force before its
	 * first frame is taken; what came in before that passes the filters in
	 * software too */
	for (i = 0; i < run.devices; i++) {
		uint32_t code = options.code, mask = options.mask;

		if (!options.raw_acceptance)
			filter_acceptance(&dumped[i].filters, &code, &mask);
		if (open_port(program, &dumped[i].device, options.rate, code, mask) != 0)
			return 1;
		if (options.receive_buffer &&
		    set_receive_buffer(program, &dumped[i].device, options.receive_buffer) != 0)
			return 1;
		waits[i].fd = telmira_can_wait_descriptor(dumped[i].device.number);
		waits[i].events = POLLIN;
		if (waits[i].fd < 0) {
			report(program, dumped[i].device.name, "has nothing to wait on");
			return 1;
		}
	}
	waits[run.devices].fd = signal_pipe[0];
	waits[run.devices].events = POLLIN;
	quiet_until = monotonic_ms() + options.timeout_ms;

	/* print the frames as they come; once no device holds more in its queue,
	 * flush and wait */
	sigprocmask(SIG_SETMASK, &unblocked, NULL);
	status = 0;
	while (!finished(&run)) {
		struct timespec timeout;
		unsigned long frames;
		int result;

		if (drops_asked) {
			drops_asked = 0;
			print_drops(dumped, run.devices);
		}
		frames = run.frames;
		result = read_round(&run, &printer);
		if (result < 0) {
			status = 1;
			break;
		}
		if (options.timeout_ms && run.frames != frames)
			quiet_until = monotonic_ms() + options.timeout_ms;
		if (options.timeout_ms && monotonic_ms() >= quiet_until)
			break;
		/* a device that queued no more frames is asked again only once
		 * the wait says it has one: a frame in the kernel's hands ends
		 * the wait at once, and a reader that keeps up saves a read
		 * that would find nothing */
		if (result > 0 && run.queued)
			continue;
		if (flushed(&printer) != 0) {
			status = 1;
			break;
		}
		result = wait_for_frames(&run, waits, options.timeout_ms ? until_time(quiet_until, &timeout) : NULL);
		if (result < 0 && errno != EINTR) {
			fprintf(stderr, "%s: waiting for frames: %s\n", program, strerror(errno));
			status = 1;
			break;
		}
	}

	/* the rest of the output, the drop counts, and close */
	if (status == 0 && flushed(&printer) != 0)
		status = 1;
	if (options.log_file && fclose(printer.out) != 0 && status == 0)
		status = checked(&printer, -1) ? 1 : 0;
	print_drops(dumped, run.devices);
	for (i = 0; i < run.devices; i++)
		CAN_Reset(0, (uint8_t)dumped[i].device.number);
	return status;
}
