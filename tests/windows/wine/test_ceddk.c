/* SPDX-License-Identifier: MIT */
/* A CEDDK.dll for the Wine test: HalGetBusDataByOffset, with CE's x86
 * calling convention (__cdecl), serves a scripted PCI configuration space and
 * checks that the calls come in the board scan's order (bus outer, device
 * inner, function 0, 148 bytes from offset 0). */
#include <string.h>
#include <windows.h>

#define PCI_CONFIGURATION 4
#define CONFIG_SPACE_SIZE 256
#define DEVICES_PER_BUS 32
#define SCAN_LENGTH 148
#define MAX_DEVICES 16

typedef struct {
    ULONG bus;
    ULONG slot;
    BYTE space[CONFIG_SPACE_SIZE];
} ScriptedDevice;

static ScriptedDevice devices[MAX_DEVICES];
static ULONG deviceCount;
static ULONG calls;
static ULONG callsOutOfScanOrder;

void TestCeddkReset(void) {
    deviceCount = 0;
    calls = 0;
    callsOutOfScanOrder = 0;
}

/* A device at `slot` (device number in bits 0 to 4, function in bits 5 to 7)
 * with the given identifiers; the rest of its space holds a pattern. */
BOOL TestCeddkAddDevice(ULONG bus, ULONG slot, WORD vendor, WORD device) {
    if (deviceCount == MAX_DEVICES) return FALSE;
    ScriptedDevice *added = &devices[deviceCount++];
    added->bus = bus;
    added->slot = slot;
    for (ULONG i = 0; i < CONFIG_SPACE_SIZE; ++i) added->space[i] = (BYTE)(i ^ 0x5A);
    added->space[0] = (BYTE)vendor;
    added->space[1] = (BYTE)(vendor >> 8);
    added->space[2] = (BYTE)device;
    added->space[3] = (BYTE)(device >> 8);
    return TRUE;
}

ULONG TestCeddkCalls(void) { return calls; }

ULONG TestCeddkCallsOutOfScanOrder(void) { return callsOutOfScanOrder; }

static const ScriptedDevice *FindDevice(ULONG bus, ULONG slot) {
    for (ULONG i = 0; i < deviceCount; ++i) {
        if (devices[i].bus == bus && devices[i].slot == slot) return &devices[i];
    }
    return NULL;
}

/* Call n of a scan reads bus n / 32, device n % 32. */
static BOOL IsNextScanRead(int type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    return type == PCI_CONFIGURATION && bus == calls / DEVICES_PER_BUS && slot == calls % DEVICES_PER_BUS &&
           buffer != NULL && offset == 0 && length == SCAN_LENGTH;
}

ULONG __cdecl HalGetBusDataByOffset(int type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    if (!IsNextScanRead(type, bus, slot, buffer, offset, length)) ++callsOutOfScanOrder;
    ++calls;
    if (type != PCI_CONFIGURATION || buffer == NULL) return 0;
    const ScriptedDevice *device = FindDevice(bus, slot);
    if (device == NULL) {
        /* An empty slot answers as a PCI bus does: vendor 0xFFFF, two bytes. */
        if (offset != 0 || length < 2) return 0;
        memset(buffer, 0xFF, 2);
        return 2;
    }
    if (offset >= CONFIG_SPACE_SIZE) return 0;
    const ULONG size = length < CONFIG_SPACE_SIZE - offset ? length : CONFIG_SPACE_SIZE - offset;
    memcpy(buffer, device->space + offset, size);
    return size;
}
