/* SPDX-License-Identifier: MIT */
// The table of open ports and the rule that names a port's slot.
#pragma once

#include <stdint.h>

#include "telmira_platform/win32.h"

namespace telmira {

// The slot index of a board/port pair; the table holds slots 1 to 8 only.
unsigned PortSlotIndex(uint8_t board, uint8_t port);

// The handle of the pair's slot, EMPTY_SLOT while the port is closed. For a
// pair outside the table: false, and the last error ERROR_INVALID_PARAMETER,
// so that no caller sees a stale error from an earlier call.
bool FindPortHandle(uint8_t board, uint8_t port, HANDLE* handle);

}  // namespace telmira
