// SPDX-License-Identifier: MIT
// A socket's receive buffer: the size a device's socket asks for, and what
// the kernel says of it (SO_MEMINFO): how full it is and how many frames it
// dropped for want of room.
#pragma once

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

// The kernel doubles the size asked for and charges about 768 bytes for
// each CAN frame it holds: this is a whole receive queue's worth. The
// receive thread can be kept off the processor for milliseconds by the
// program's own threads, and a sender on vcan runs as fast as the processor
// allows; a burst the queue could hold then waits in the socket instead of
// overflowing the few hundred frames of the default buffer.
inline constexpr int kReceiveBufferRequest = static_cast<int>(kReceiveQueueFrames) * 768 / 2;

// Beyond net.core.rmem_max only with CAP_NET_ADMIN, as candump's -r;
// without it, as much as the system gives a process. False, with errno,
// when the socket takes neither.
inline bool AskForReceiveBuffer(int socket, int size = kReceiveBufferRequest) {
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0 ||
           setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
}

// The buffer as the kernel holds it: twice what was asked, within its
// limits; -1 with errno.
inline int ReceiveBufferSize(int socket) {
    int size = 0;
    socklen_t length = sizeof size;
    return getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

struct SocketMemory {
    // 0 where the kernel does not say: an older one fills fewer.
    std::array<uint32_t, SK_MEMINFO_VARS> values{};

    explicit SocketMemory(int socket) {
        socklen_t size = sizeof values;
        if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, values.data(), &size) != 0) values = {};
    }

    uint64_t Drops() const { return values[SK_MEMINFO_DROPS]; }
    // 0 to 1; 0 when unknown.
    double Fill() const {
        return values[SK_MEMINFO_RCVBUF] == 0
                   ? 0
                   : static_cast<double>(values[SK_MEMINFO_RMEM_ALLOC]) / values[SK_MEMINFO_RCVBUF];
    }
};

}  // namespace telmira::platform::can
