/* SPDX-License-Identifier: MIT */
// A test hook, in the tests' host layer only: a test puts a driver of its
// own (a recording double, say) in place of the one that serves a prefix.
#pragma once

#include <memory>
#include <string>

#include "telmira_platform/stream_driver.h"

namespace telmira::platform {

// Makes `driver` serve the devices named prefix + index + ":" from the next
// open on; handles already open stay with the driver that opened them.
// A null driver restores the built-in one. Returns the driver replaced.
TELMIRA_PLATFORM_API std::shared_ptr<StreamDriver> RegisterStreamDriver(const std::string& prefix,
                                                                        std::shared_ptr<StreamDriver> driver);

}  // namespace telmira::platform
