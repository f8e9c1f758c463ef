/* SPDX-License-Identifier: MIT */
/* Preloaded into telmira-candump: the main thread's first wait without a
 * timeout raises the signal numbered $RAISE_BEFORE_WAIT just before it
 * starts, the moment at which a signal is lost when the flags are looked at
 * before an unguarded wait. $RAISE_WHILE_READING raises it instead in the
 * main thread's first read of a device, before that wait: the moment at
 * which a signal that came while frames were read and printed is lost when
 * the flags are not looked at again before the wait and nothing else ends
 * it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static void raise_once_for(const char *variable) {
    static int raised;
    const char *number = getenv(variable);

    /* only the main thread: a library thread may have the signal blocked */
    if (raised || !number || syscall(SYS_gettid) != getpid()) return;
    raised = 1;
    raise(atoi(number));
}

typedef int poll_function(struct pollfd *, nfds_t, int);
typedef int ppoll_function(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

int poll(struct pollfd *fds, nfds_t count, int timeout) {
    poll_function *next = (poll_function *)dlsym(RTLD_NEXT, "poll");

    if (timeout < 0) raise_once_for("RAISE_BEFORE_WAIT");
    return next(fds, count, timeout);
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask) {
    ppoll_function *next = (ppoll_function *)dlsym(RTLD_NEXT, "ppoll");

    if (!timeout) raise_once_for("RAISE_BEFORE_WAIT");
    return next(fds, count, timeout, mask);
}

typedef int32_t receive_function(uint8_t, uint8_t, void *);

int32_t CAN_ReceiveMsg(uint8_t board, uint8_t port, void *message) {
    receive_function *next = (receive_function *)dlsym(RTLD_NEXT, "CAN_ReceiveMsg");

    raise_once_for("RAISE_WHILE_READING");
    return next(board, port, message);
}
