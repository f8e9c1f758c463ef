// SPDX-License-Identifier: MIT
// Mappings of bus files that survive the file shrinking under them. Any
// process of the user may truncate a bus file (`: > file`, a buggy program),
// and an access to a page of a shared mapping past the file's end raises
// SIGBUS, which kills the process by default: every program mapped to the
// bus would die. Sealed memory (a memfd) cannot be shrunk, but it has no
// name in the file system, and a bus must be found by its name with no
// daemon to hand it out; so the access is guarded instead, as display
// servers guard the memory pools their clients share:
// - A SIGBUS handler looks up the faulting address among the guarded
//   mappings. If it is one, it maps private zero pages over the pages the
//   file lost (from the fault or the file's new end, whichever comes first,
//   to the mapping's end), marks the mapping lost, and returns: the access
//   runs again and reads zeros, an empty bus with no open nodes. The pages
//   the file still has stay shared, so that a thread of this process that
//   holds the bus lock in them still releases it for the other processes.
// - A fault anywhere else goes on to the handler the program had when the
//   mapping was made (or to the default action, which ends the process as
//   it would have), called as the system would have called it: with its
//   mask, SA_NODEFER and SA_RESETHAND. A program that sets its own handler
//   later takes over every fault until the next mapping is made, which
//   puts this handler back in front of it. A program's handler that calls
//   the one it replaced (this one) or raises the signal again while it
//   runs ends in the default action, never back in its own handler.
// - A forked child's copies of the mappings go at the fork with their
//   guards: they are the parent's, and a mapping the child makes where one
//   was is its own.
// - A mapping whose first page was lost is never given back to the system
//   on unmapping: that page held the bus's robust lock, which a thread of
//   ours may have held when the page went, and the thread's list of robust
//   locks still points there. The range stays reserved as zero pages.
// The handler only reads lock-free atomics and calls fstat and mmap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telmira::platform::can {

// `length` bytes of `fd`, shared and read-write, guarded until
// UnmapGuarded; null with errno set when the mapping cannot be made or
// guarded (ENOMEM when every guard is taken). `fd` must stay open as long.
void* MapGuarded(int fd, std::size_t length);
void UnmapGuarded(void* address);

// The guard of a mapping from MapGuarded, to ask LostAtSize about.
int GuardOf(const void* address);
// -1 while the mapping has every page; else the size the file had when a
// fault found pages gone.
int64_t LostAtSize(int guard);

}  // namespace telmira::platform::can
