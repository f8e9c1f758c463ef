/* SPDX-License-Identifier: MIT */
// The descriptor a program waits on for one device: the driver's own, the
// same number for the life of the process, so that a close can wake every
// poller and a reopen never leaves one asleep on a number that has come to
// mean something else.
//
// It is an epoll descriptor, readable while what it holds is: the open
// node's own wait descriptor (readable while a frame waits), or, once the
// device is closed, one eventfd that is always readable, so that a poller
// wakes and its read tells it the device is closed. The next open puts the
// new node's descriptor in its place. Only a device whose descriptor a
// program has asked for has one.
//
// Not synchronised: its device's lock is held around every call.
#pragma once

#include "core/can_backend.h"

namespace telmira::platform::can {

class DeviceWait {
public:
    DeviceWait() = default;
    ~DeviceWait();
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;

    // The descriptor, made on the first call, following the open `node`;
    // -1, after SetLastError, when it cannot be made.
    int Descriptor(CanNode& node);
    // The device was opened on `node` or closed.
    void Opened(CanNode& node);
    void Closed();

private:
    // Whether this process made the descriptor: a forked child shares its
    // parent's epoll and must never change what the parent waits on.
    bool Ours() const;
    void Follow(int descriptor);

    int epoll_ = -1;
    int followed_ = -1;        // the descriptor epoll_ holds
    unsigned generation_ = 0;  // ProcessGeneration() when epoll_ was made
};

}  // namespace telmira::platform::can
