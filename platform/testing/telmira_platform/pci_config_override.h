/* SPDX-License-Identifier: MIT */
// A test hook, in the tests' host layer only: a test puts a configuration
// space of its own (a fixture tree, or a recording double) in place of the
// one the environment names.
#pragma once

#include <memory>

#include "telmira_platform/pci_config.h"

namespace telmira::platform {

// Makes `space` serve every HalGetBusDataByOffset from now on. A null space
// restores the default, read afresh from the environment. Returns the space
// replaced (null when it was the default).
TELMIRA_PLATFORM_API std::shared_ptr<PciConfigSpace> RegisterPciConfigSpace(std::shared_ptr<PciConfigSpace> space);

}  // namespace telmira::platform
