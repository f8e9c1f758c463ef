/* SPDX-License-Identifier: MIT */
// fork() copies a process with only the calling thread, so a child has the
// parent's open devices without the threads that serve them, and shares
// with the parent what they lead to: the shared bus's node slot, ring and
// read position, the SocketCAN socket. Were the child to use or close them,
// it would steal the parent's frames or free the parent's node. So a device
// is inherited in every process but the one that opened it: its calls fail,
// its close releases nothing of the parent's, and the child opens devices
// of its own. At the fork the child's copies of the devices' descriptors and
// mappings are closed, so that a child that never closes them (a daemon)
// holds nothing of the parent's devices either.
#pragma once

namespace telmira::platform::can {

// Counts the forks between the process that loaded the driver and this one:
// what was opened at another count belongs to an ancestor process.
unsigned ProcessGeneration();

// `dropCopies(context)` runs in every forked child, from its fork handler
// (so it may make only the calls that are safe there), after the count has
// grown. One hook, the driver's; a later call replaces it.
void OnForkedChild(void (*dropCopies)(void* context), void* context);

}  // namespace telmira::platform::can
