// SPDX-License-Identifier: MIT
// std::thread throws when the system has no thread to give (a process or
// thread limit, no memory), and nothing may throw out of the library: a
// thread that cannot start is an open that fails instead.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace telmira::platform::can {

// A thread running `run`, or one that is not joinable when none could be had.
template <typename Run>
std::thread StartThread(Run run) noexcept {
    try {
        return std::thread(std::move(run));
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace telmira::platform::can
