// SPDX-License-Identifier: MIT
// Every shared bus of a test program lives in a runtime folder of its own,
// never the user's: made, and named in XDG_RUNTIME_DIR, before main runs,
// so before the program's first CAN open reads the environment. The
// program's devices are mapped then too: CAN1: and CAN2: to the bus "pair",
// CAN3: to "flood", CAN4: to "kill", CAN6: and CAN7: to "twins"; CAN5:
// stays on the in-process bus. The folder goes when the program exits.
#pragma once

#include <string>

namespace telmira::test {

const std::string& PrivateRuntimeDir();

// The bus file of `name` in that folder.
std::string BusFile(const std::string& name);

}  // namespace telmira::test
