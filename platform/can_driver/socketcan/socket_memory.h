// SPDX-License-Identifier: MIT
// What the kernel says of a socket's receive buffer (SO_MEMINFO): how full
// it is and how many frames it dropped for want of room.
#pragma once

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace telmira::platform::can {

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
