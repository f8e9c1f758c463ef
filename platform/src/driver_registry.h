/* SPDX-License-Identifier: MIT */
// Which stream driver serves which device prefix.
#pragma once

#include <memory>
#include <string>

#include "telmira_platform/stream_driver.h"

namespace telmira::platform {

// The driver registered for `prefix`, or the built-in one; null if none.
std::shared_ptr<StreamDriver> RegisteredDriver(const std::string& prefix);

}  // namespace telmira::platform
