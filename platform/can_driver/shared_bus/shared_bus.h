// SPDX-License-Identifier: MIT
// The shared bus: a device mapped to "@name" is a node on a bus shared by
// every process of the same user, with the virtual bus's rules (each frame
// reaches every other open node at its rate whose filter accepts it, never
// the sender; 4096 frames queued per node, the newest dropped and counted;
// rates and acknowledgement as bus_acknowledgement.h says).
//
// The mechanism: one file of shared memory per bus, mode 0600 in the user's
// runtime folder (shared_bus_file.h), holding a slot per node with a ring of
// frames; the last node to leave removes it. Speed: a send is a lock and a few memory copies, a receive a copy,
// with no system call while the reader keeps busy; datagram sockets would
// cost a call per frame and peer.
//
// Robustness against a process killed at any instant:
// - Senders write with the bus lock held (bus_lock.h). When its holder dies,
//   a waiter takes it over within a tenth of a second and carries on: a
//   frame is published by one atomic store of the ring's write count after
//   it is copied, so the dead sender left every ring as its last store did.
//   The locker that takes over also wakes every node, in case the dead one
//   published a frame and died before waking its reader.
// - The reader of a node takes no lock: it copies a frame, then advances the
//   read count with one store, and senders never write a slot it may read.
// - Each node's owner holds a lock (an open-file-description lock on the
//   node's byte of the file) that the kernel drops when the process dies, so
//   a new node takes over a dead node's slot; until then the dead node only
//   counts drops and acknowledges frames at its rate.
// Nothing can stop a process that is merely stopped (SIGSTOP) while it holds
// the lock: the others wait until it runs again or dies. The wait reaches
// beyond the bus: a waiting send holds its handle's request lock, so an open
// or close of any device in that process (which waits for every request to
// end) blocks behind it, and every later request on every device waits
// behind the open or close. A timed lock would turn the stop into refused
// sends on a bus that is merely slow, so none is taken; the wait only looks
// at the bus file ten times a second, and ends when the file has changed.
//
// Everything read from the file is checked first (slot_validation.h), and a
// file that shrinks under its mappings harms no process (bus_fault_guard.h).
#pragma once

#include <string>

#include "core/can_backend.h"
#include "core/setting_report.h"

namespace telmira::platform::can {

// 1 to 15 of A-Z, a-z, 0-9, '_' and '-', whatever the locale.
bool IsSharedBusName(std::string_view name);

class SharedBusBackend final : public CanBackend {
public:
    SharedBusBackend(unsigned device, std::string name, OpenReports reports)
        : name_(std::move(name)),
          device_("CAN" + std::to_string(device) + ": (@" + name_ + ")"),
          failures_(device_, reports) {}

    // A failed open is reported once on standard error, then only through
    // the last error: ERROR_ACCESS_DENIED for a file of another user or open
    // to others, ERROR_BAD_DEVICE for a file that is no bus of this version,
    // ERROR_BUSY when every node of the bus is taken. Nodes found in no
    // known state (a damaged file) are freed as a dead node's are, and
    // reported. A node whose file shrinks, grows, is removed or replaced
    // has left its bus: its sends and reads fail with ERROR_DEV_NOT_EXIST,
    // reported once, until it is closed.
    std::shared_ptr<CanNode> OpenNode() override;

private:
    std::string name_;
    std::string device_;  // as reports name it
    OpenFailures failures_;
};

}  // namespace telmira::platform::can
