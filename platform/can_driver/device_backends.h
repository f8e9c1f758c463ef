/* SPDX-License-Identifier: MIT */
// Which backend serves each device: the virtual bus, unless the setting
// maps the device to a Linux CAN interface or a shared bus.
#pragma once

#include "can_backend.h"

namespace telmira::platform::can {

// From the setting's text; null means not set. A setting that does not parse
// is reported here, once, and leaves every device unable to open.
DeviceBackends BackendsForSetting(const char* setting);

}  // namespace telmira::platform::can
