/* SPDX-License-Identifier: MIT */
/* The built-in CAN stream driver's calls for programs, beside the device
 * files: what a device's read alone cannot tell. Plain C; every call takes a
 * device number n of CANn: (1 to 8).
 *
 * A call that fails returns -1 and sets the last error (GetLastError):
 * ERROR_INVALID_PARAMETER for a number outside 1 to 8 or a null pointer,
 * ERROR_NOT_READY for a device that is not open, ERROR_NOT_SUPPORTED where
 * the device's backend cannot answer.
 *
 * A device belongs to the process that opened it. A child made by fork()
 * without exec has neither the driver's threads nor a share in what its
 * parent's devices lead to (a shared bus's node, a socket): in the child,
 * every call on a device the parent opened fails as on a closed handle
 * (ERROR_INVALID_HANDLE; the calls below: ERROR_NOT_READY), and closing it
 * (CAN_Reset) succeeds and releases nothing of the parent's, whose device
 * goes on as before. The child may then open the device as its own. So a
 * program that becomes a daemon opens its devices after daemon(3), not
 * before. Fork while no other thread of the program is inside a call of the
 * library: a lock such a thread holds would stay held in the child. */
#ifndef TELMIRA_PLATFORM_CAN_DEVICES_H
#define TELMIRA_PLATFORM_CAN_DEVICES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "telmira_platform/win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* POSIX declares it in <time.h>; named here so that strict C dialects take
 * the prototype below. */
struct timespec;

/* Frames lost on CANn: since it was opened: dropped because its receive
 * queue was full, plus those the kernel dropped on its socket, plus the
 * receive overruns its controller reported (telmira_can_losses). The kernel
 * counts frames its filter passed, which may include some the acceptance
 * filter refuses (it cannot test a standard frame's data bits), so received
 * plus this count is at least every accepted frame that reached the device.
 * Returns 0 for a device that is not open or a number outside 1 to 8. */
TELMIRA_PLATFORM_API uint64_t telmira_can_receive_overruns(unsigned device);

/* A device on a Linux CAN interface that is removed while the device is
 * open (an adapter unplugged) keeps the frames it had queued; once they are
 * read, every read and send fails with ERROR_DEV_NOT_EXIST. The device does
 * not bind again when an interface of the same name appears (it may be
 * another adapter, at another rate): closing and opening it again does.
 *
 * The driver's threads block every signal, so that the signals of a
 * program (a SIGTERM read from a signalfd, a handler's signal) reach only
 * the program's own threads. The driver's calls, and the library's, need
 * little of the caller's stack: a thread with PTHREAD_STACK_MIN is enough. */

/* The time (CLOCK_REALTIME) at which the frame most recently read from CANn:
 * reached the host: the kernel's receive time on a Linux CAN interface, the
 * send time on a virtual bus. Returns 0, or -1 when the device is not open or
 * no frame has been read since it was opened (ERROR_NO_DATA). A read that
 * finds no frame leaves the time of the last frame read. */
TELMIRA_PLATFORM_API int telmira_can_receive_time(unsigned device, struct timespec *time);

/* How many frames CANn: holds that a read returns without a system call:
 * those its receive queue took in and no read has taken yet. Frames the
 * kernel still holds on a Linux CAN interface's socket are not counted; the
 * wait descriptor is readable for those too. So a program that sleeps on
 * the descriptor may go back to sleep once this is 0, without the read
 * that would find ERROR_NO_DATA: a frame waiting anywhere ends the sleep at
 * once. Unless `time` is NULL, it also gets what telmira_can_receive_time
 * gives, so that a reader that wants both after each read makes one call.
 * Returns the count (at most the queue's 4096 frames), or -1: when the
 * device is not open (ERROR_NOT_READY), or when `time` is asked for and no
 * frame has been read since the open (ERROR_NO_DATA). */
TELMIRA_PLATFORM_API int telmira_can_frames_queued(unsigned device, struct timespec *time);

/* The controller's state as CAN defines it: error-warning from 96 errors
 * counted, error-passive from 128. On a virtual or shared bus, whose
 * controller is the driver's own, each frame that no other open device at
 * the sender's rate hears (acknowledges) adds 8 to the sender's transmit
 * errors, up to 128, and each frame acknowledged takes 1 off; such a bus
 * never goes bus-off and counts no receive errors. The count starts at 0 on
 * each open. */
enum telmira_can_state {
    TELMIRA_CAN_ERROR_ACTIVE = 0,
    TELMIRA_CAN_ERROR_WARNING = 1,
    TELMIRA_CAN_ERROR_PASSIVE = 2,
    TELMIRA_CAN_BUS_OFF = 3,
    TELMIRA_CAN_STOPPED = 4
};

struct telmira_can_bus_status {
    enum telmira_can_state state;
    uint16_t transmit_errors; /* the transmit error counter */
    uint16_t receive_errors;  /* the receive error counter */
};

/* The bus state of CANn:. On a Linux CAN interface it is read from the
 * kernel at the call, and counters a controller does not keep read 0; on a
 * virtual or shared bus it is the count above. Returns 0, or -1 (an
 * interface without a state, such as vcan: ERROR_NOT_SUPPORTED). In C++ the
 * record is named `struct telmira_can_bus_status`, since the function has
 * the same name. */
TELMIRA_PLATFORM_API int telmira_can_bus_status(unsigned device, struct telmira_can_bus_status *status);

/* What CANn: lost since it was opened, by where it was lost; each count
 * starts at 0 on the open. On a virtual or shared bus only queue_overruns
 * can be non-zero. On a Linux CAN interface:
 * - queue_overruns: accepted frames that found the device's receive queue
 *   full;
 * - socket_drops: frames the kernel dropped on the device's socket, its
 *   buffer full (as telmira_can_receive_overruns, frames its filter passed);
 * - controller_overruns: receive overruns the controller reported in error
 *   frames; in each it lost one frame or more, how many it does not say, so
 *   this is a lower bound of the frames it lost;
 * - interface_overruns, interface_dropped: the kernel's rx_over_errors and
 *   rx_dropped of the interface, counted for every program on it: overruns
 *   the driver saw (also those whose error frame the socket dropped) and
 *   frames the kernel dropped for want of memory;
 * - state_changes: changes of bus state the controller reported (warning,
 *   passive, bus-off, restarted, back to active).
 * Frames lost on the wire (a frame no controller acknowledged, a bus-off)
 * are no receiver's loss and are in none of these. The interface's counts
 * are read at the call; the others as the receiver took them. Returns 0, or
 * -1 (ERROR_NOT_READY when the device is not open). */
struct telmira_can_losses {
    uint64_t queue_overruns;
    uint64_t socket_drops;
    uint64_t controller_overruns;
    uint64_t interface_overruns;
    uint64_t interface_dropped;
    uint64_t state_changes;
};

TELMIRA_PLATFORM_API int telmira_can_losses(unsigned device, struct telmira_can_losses *losses);

/* A descriptor that is readable (poll: POLLIN) while a frame waits on CANn:,
 * so that a program can sleep in poll() instead of reading in a loop. The
 * driver owns it: never read, write or close it. Frames queued before
 * poll() is called make it readable at once; after reading until
 * ERROR_NO_DATA it is not readable until the next frame. On a Linux CAN
 * interface it also wakes for the frames the kernel delivers that the
 * acceptance filter then refuses, and for the controller's error frames:
 * a read takes them, and finds ERROR_NO_DATA.
 *
 * It is the device's own for the life of the process: the same number is
 * returned after the device is closed and opened again. The device's last
 * close makes it readable, so that every thread asleep on it wakes, and a
 * read then fails as on a closed port (ERROR_INVALID_HANDLE); it stays
 * readable until the next open, whose frames it then follows. It is also
 * readable while reads fail for good, as on a Linux CAN interface that was
 * removed (ERROR_DEV_NOT_EXIST).
 *
 * Returns the descriptor, or -1: ERROR_NOT_READY for a device that is not
 * open, ERROR_TOO_MANY_OPEN_FILES when no descriptor can be made. */
TELMIRA_PLATFORM_API int telmira_can_wait_descriptor(unsigned device);

/* Maps CANn: before it is opened, as a pair of the TELMIRA_CAN_DEVICES
 * setting would: `target` is a Linux CAN interface's name ("vcan0", 1 to 15
 * letters, digits, '_', '-', '.'), "@name" for the bus of that name shared
 * by the user's processes, or NULL or "" for the process's virtual bus. The
 * mapping holds over the setting for that device, from the device's next
 * open on; a setting that does not parse leaves unmapped devices unable to
 * open, never this one. Opens of a device so mapped that fail say why
 * through the last error alone, never on standard error: the program tells
 * its user. Returns 0, or -1: ERROR_INVALID_PARAMETER for a
 * number outside 1 to 8 or a target the setting would refuse, ERROR_BUSY
 * while the device is open. */
TELMIRA_PLATFORM_API int telmira_can_map_device(unsigned device, const char *target);

/* Writes CANn:'s mapping to buffer as telmira_can_map_device takes it:
 * "vcan0", "@name", or "" for the virtual bus, NUL-terminated. Returns its
 * length without the NUL, or -1: ERROR_INSUFFICIENT_BUFFER when it and its
 * NUL do not fit in `size` bytes (the buffer is left as it was),
 * ERROR_INVALID_PARAMETER for a number outside 1 to 8 or a null buffer,
 * ERROR_BAD_DEVICE when the setting does not parse and no program mapped the
 * device. */
TELMIRA_PLATFORM_API int telmira_can_device_mapping(unsigned device, char *buffer, size_t size);

/* What made CANn:'s mapping, the one in force from its next open on:
 * TELMIRA_CAN_VIRTUAL_BUS when nothing maps it; TELMIRA_CAN_BY_SETTING for
 * a pair of TELMIRA_CAN_DEVICES (also while a setting that does not parse
 * leaves it unable to open); TELMIRA_CAN_BY_PROGRAM after
 * telmira_can_map_device; TELMIRA_CAN_BY_BOARD when no setting names it and
 * it is a port of a board the board count finds: the k-th board found (in
 * the count's order of bus and device number) serves CAN(2k-1): with its
 * first channel and CAN(2k): with its second, each the network interface
 * the board's kernel driver made for the channel under the board's PCI
 * device folder (TELMIRA_PCI_ROOT/bus/pci/devices/BDF/net/, in dev_id and
 * dev_port order). A board's channel without an interface leaves its device
 * unable to open (ERROR_DEV_NOT_EXIST, said once on standard error), and
 * telmira_can_device_mapping fails for it with the same error; devices of
 * boards not found stay on the virtual bus. Returns the origin, or -1
 * (ERROR_INVALID_PARAMETER for a number outside 1 to 8). */
enum telmira_can_mapping_origin {
    TELMIRA_CAN_VIRTUAL_BUS = 0,
    TELMIRA_CAN_BY_SETTING = 1,
    TELMIRA_CAN_BY_PROGRAM = 2,
    TELMIRA_CAN_BY_BOARD = 3
};

TELMIRA_PLATFORM_API int telmira_can_mapping_origin(unsigned device);

/* Sets an open device's acceptance code and mask together (the rule of
 * CAN_Config), with no bit-rate request: a port opened with CAN_Init alone
 * and filtered so keeps the bit rate its bus runs at. A frame that reached
 * the device before the call was judged by the filter then in force.
 * Returns 0, or -1 (ERROR_NOT_READY when the device is not open). */
TELMIRA_PLATFORM_API int telmira_can_set_acceptance(unsigned device, uint32_t code, uint32_t mask);

/* The standard CAN bit rates in bit/s, 10 kbit/s to 1 Mbit/s, as the items
 * of an initializer: uint32_t rates[] = {TELMIRA_CAN_STANDARD_BIT_RATES}; */
#define TELMIRA_CAN_STANDARD_BIT_RATES 10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000

/* Sets an open device's bit rate in bit/s, where the library's rate codes
 * name five rates only. The virtual and shared buses take exactly the
 * standard rates above; a Linux CAN controller takes any rate from 10000 to
 * 1000000 that it can time, and is restarted for a rate it does not run
 * already (which needs CAP_NET_ADMIN); an interface without bit timing
 * (vcan) takes any rate from 10000 to 1000000 as it is. Returns 0, or -1:
 * ERROR_NOT_READY when the device is not open, ERROR_INVALID_PARAMETER for
 * a rate the device does not take, or the error of the controller's
 * restart (ERROR_ACCESS_DENIED without the privilege). */
TELMIRA_PLATFORM_API int telmira_can_set_bit_rate(unsigned device, uint32_t bits_per_second);

/* Sets the receive buffer of an open device's socket on a Linux CAN
 * interface to `bytes`, as candump -r does: beyond net.core.rmem_max with
 * CAP_NET_ADMIN, capped at it without. The device opens with a buffer of a
 * receive queue's worth; a smaller size is taken too. Returns the size the
 * kernel now holds, as SO_RCVBUF reads it (twice `bytes`, which the kernel
 * doubles for its own bookkeeping, or less where capped), or -1:
 * ERROR_NOT_READY when the device is not open, ERROR_INVALID_PARAMETER for
 * 0 or more than INT_MAX bytes, ERROR_NOT_SUPPORTED on a virtual or shared
 * bus, which has no socket, only its fixed receive queue. */
TELMIRA_PLATFORM_API int telmira_can_set_receive_buffer(unsigned device, uint32_t bytes);

#ifdef __cplusplus
}
#endif

#endif
