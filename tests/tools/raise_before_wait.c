/* SPDX-License-Identifier: MIT */
/* Preloaded into telmira-candump: the main thread's first wait without a
 * timeout raises the signal numbered $RAISE_BEFORE_WAIT just before it
 * starts, the moment at which a signal is lost when the flags are looked at
 * before an unguarded wait. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static void raise_once(void) {
    static int raised;
    const char *number = getenv("RAISE_BEFORE_WAIT");

    /* only the main thread: a library thread may have the signal blocked */
    if (raised || !number || syscall(SYS_gettid) != getpid()) return;
    raised = 1;
    raise(atoi(number));
}

typedef int poll_function(struct pollfd *, nfds_t, int);
typedef int ppoll_function(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

int poll(struct pollfd *fds, nfds_t count, int timeout) {
    poll_function *next = (poll_function *)dlsym(RTLD_NEXT, "poll");

    if (timeout < 0) raise_once();
    return next(fds, count, timeout);
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *mask) {
    ppoll_function *next = (ppoll_function *)dlsym(RTLD_NEXT, "ppoll");

    if (!timeout) raise_once();
    return next(fds, count, timeout, mask);
}
