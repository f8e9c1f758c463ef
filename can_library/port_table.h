// The table of open ports and the rule that names a port's slot.
#pragma once

#include <stdint.h>

#include "platform_api.h"

namespace telmira {

constexpr unsigned kFirstSlot = 1;
constexpr unsigned kLastSlot = 8;

// The slot index of a board/port pair; it may lie outside kFirstSlot..kLastSlot.
unsigned PortSlotIndex(uint8_t board, uint8_t port);

bool IsTableSlot(unsigned index);

// The handle in a table slot: EMPTY_SLOT when closed. Only for IsTableSlot.
HANDLE PortHandle(unsigned index);

}  // namespace telmira
