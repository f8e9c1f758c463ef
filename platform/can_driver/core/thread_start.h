// SPDX-License-Identifier: MIT
// Every thread of the driver starts here, for two reasons:
// - std::thread throws when the system has no thread to give (a process or
//   thread limit, no memory), and nothing may throw out of the library: a
//   thread that cannot start is an open that fails instead.
// - A new thread inherits the signal mask of whichever thread opened the
//   device, and a process-directed signal goes to any thread that does not
//   block it. A program that blocks a signal to read it from a signalfd, or
//   keeps a handler to one thread, would lose it to a driver thread; so the
//   driver's threads block every signal from their first instruction on,
//   but those a fault raises in the thread itself: a blocked SIGBUS from a
//   shrunk bus file would end the process instead of reaching the shared
//   bus's fault guard.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace telmira::platform::can {

// The signals a thread's own fault raises, which no mask may hold back.
inline constexpr int kFaultSignals[] = {SIGBUS, SIGFPE, SIGILL, SIGSEGV};

// A thread running `run` with every signal but the fault signals blocked,
// or one that is not joinable when none could be had. The caller's mask is
// as it was.
template <typename Run>
std::thread StartThread(Run run) noexcept {
    sigset_t all, callers;
    sigfillset(&all);
    for (int fault : kFaultSignals) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    std::thread thread;
    try {
        thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    return thread;
}

}  // namespace telmira::platform::can
