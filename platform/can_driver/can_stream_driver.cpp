// SPDX-License-Identifier: MIT
#include "can_stream_driver.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/fork_guard.h"
#include "device_mapping.h"
#include "never_destroyed.h"
#include "telmira_platform/can_devices.h"

namespace telmira::platform::can {
namespace {

// Opens, controls and closes the CAN devices and answers the C calls for programs, all on one
// driver object per process. The first open of a device makes its node, later opens are given the
// same one, and the last Release closes it. Work on a device runs under its mutex, except for the
// atomic time of the last read. Open, Overruns and the Ask helpers call ForgetInherited before
// they look at the node, so a forked child finds its parent's devices closed.
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kMinBitRate = 10000;
constexpr uint32_t kMaxBitRate = 1000000;

bool RequestBitRate(DeviceState& device, DWORD bitsPerSecond) {
    if (bitsPerSecond < kMinBitRate || bitsPerSecond > kMaxBitRate) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return device.node->SetBitRate(bitsPerSecond);
}

// The node takes code and mask together, so the stored filter supplies the half that this request
// leaves alone.
bool SetAcceptanceCode(DeviceState& device, DWORD code) {
    device.filter.code = code;
    device.node->SetAcceptance(device.filter);
    return true;
}

bool SetAcceptanceMask(DeviceState& device, DWORD mask) {
    device.filter.mask = mask;
    device.node->SetAcceptance(device.filter);
    return true;
}

struct ControlRequest {
    DWORD code;
    bool (*apply)(DeviceState& device, DWORD value);
};

constexpr ControlRequest kControlRequests[] = {
    {kSetBitRate, RequestBitRate},
    {kSetAcceptanceCode, SetAcceptanceCode},
    {kSetAcceptanceMask, SetAcceptanceMask},
};

// A device number is also its subscript in devices_, which has kLastDevice + 1 slots, so this test
// has to come before the lookup.
bool IsDevice(unsigned index) { return index >= kFirstDevice && index <= kLastDevice; }

const ControlRequest* FindControlRequest(DWORD code) {
    for (const ControlRequest& request : kControlRequests) {
        if (request.code == code) return &request;
    }
    return nullptr;
}

}  // namespace

void DeviceState::ForgetInherited() {
    if (!node || nodeGeneration == ProcessGeneration()) return;
    inherited.push_back(std::move(node));
    // The old counts belong to handles opened before the fork. Kept, they could refuse this
    // process's first open, or stop Unused() from turning true after its last close.
    sharing = DeviceSharing{};
}

CanStreamDriver::CanStreamDriver(const char* setting) : backends_(setting) {
    // The hook is a plain function pointer, so the lambda captures nothing and gets the driver as
    // its context. That raw pointer is used at every later fork, so the driver has to outlive
    // them.
    OnForkedChild([](void* driver) { static_cast<CanStreamDriver*>(driver)->DropForkedCopies(); }, this);
}

// A device's lock, or the virtual bus's, may be held at the fork by a
// thread the child does not have (a call such as the receive time or the
// bus status, which takes it for a moment), and would then stay held in the
// child for good: the child's one thread starts it afresh. What it guards
// is left as it was before the call took it, or as a call that only reads
// it left it.
void CanStreamDriver::DropForkedCopies() {
    backends_.DropForkedCopies();
    for (DeviceState& device : devices_) {
        std::construct_at(&device.mutex);
        if (device.node) device.node->DropForkedCopies();
    }
}

std::unique_ptr<OpenDevice> CanStreamDriver::Open(const OpenRequest& request) {
    if (!IsDevice(request.index)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const OpenMode mode{request.access, request.shareMode};
    DeviceState& device = devices_[request.index];
    std::lock_guard lock(device.mutex);
    device.ForgetInherited();
    // Checked before a node is made, and the mode is counted only once there is a node, so an open
    // that fails either way leaves the counts as they were.
    if (!device.sharing.Admits(mode)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    if (!device.node) {
        device.node = backends_.Backend(request.index).OpenNode();
        if (!device.node) return nullptr;
        device.nodeGeneration = ProcessGeneration();
        // Filter and last read time start afresh with each new node, so nothing carries over from
        // handles closed earlier.
        device.filter = AcceptanceFilter{};
        device.lastRead.store(DeviceState::kNothingRead, std::memory_order_relaxed);
        // A program may still hold the wait descriptor from an earlier open; this makes it follow
        // the new node.
        device.wait.Opened(*device.node);
    }
    device.sharing.Add(mode);
    return std::make_unique<CanHandle>(shared_from_this(), request.index, mode, device.node);
}

// The code first: only a known request's value is read. That value is 32
// bits whatever length the caller gives, since the library passes length 1
// with the address of a 32-bit value.
bool CanStreamDriver::Control(unsigned index, DWORD code, const void* in, DWORD inSize) {
    const ControlRequest* request = FindControlRequest(code);
    if (request == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    if (in == nullptr || inSize == 0) return Fail(ERROR_INVALID_PARAMETER);
    DWORD value;
    // Copied rather than dereferenced, since `in` may have any alignment.
    std::memcpy(&value, in, sizeof value);
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    return request->apply(device, value);
}

// The mode has to be the one that Open counted, or the sharing counts no longer match the open
// handles.
void CanStreamDriver::Release(unsigned index, const OpenMode& mode) {
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    device.sharing.Remove(mode);
    if (!device.sharing.Unused()) return;
    // Must come before the node closes: it takes the node's descriptor out of the epoll set, which
    // works only while that descriptor is open.
    device.wait.Closed();
    // Closed explicitly, because reset() alone ends the node only when no other shared pointer to
    // it is left.
    device.node->Close();
    device.node.reset();
}

uint64_t CanStreamDriver::Overruns(unsigned index) {
    // A bad index and a closed device both give 0, and neither sets the last error here.
    if (!IsDevice(index)) return 0;
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    device.ForgetInherited();
    return device.node ? device.node->Overruns() : 0;
}

void CanStreamDriver::NoteRead(unsigned index, const timespec& received) {
    // Seconds and nanoseconds become one number: 2 s and 5 ns are stored as 2000000005.
    devices_[index].lastRead.store(received.tv_sec * kNanosecondsPerSecond + received.tv_nsec,
                                   std::memory_order_relaxed);
}

template <typename Ask>
bool CanStreamDriver::AskDevice(unsigned index, Ask ask) {
    if (!IsDevice(index)) return Fail(ERROR_INVALID_PARAMETER);
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    device.ForgetInherited();
    return ask(device);
}

template <typename Ask>
bool CanStreamDriver::AskOpenDevice(unsigned index, Ask ask) {
    // The node is tested after AskDevice has run ForgetInherited, so a device that only the parent
    // process opened gives ERROR_NOT_READY.
    return AskDevice(index, [&](DeviceState& device) { return device.node ? ask(device) : Fail(ERROR_NOT_READY); });
}

namespace {

// With the device's lock held.
bool LastReadTime(const DeviceState& device, timespec& time) {
    const int64_t read = device.lastRead.load(std::memory_order_relaxed);
    if (read == DeviceState::kNothingRead) return Fail(ERROR_NO_DATA);
    time = {static_cast<time_t>(read / kNanosecondsPerSecond), static_cast<long>(read % kNanosecondsPerSecond)};
    return true;
}

}  // namespace

bool CanStreamDriver::ReceiveTime(unsigned index, timespec& time) {
    return AskOpenDevice(index, [&](DeviceState& device) { return LastReadTime(device, time); });
}

bool CanStreamDriver::Queued(unsigned index, std::size_t& frames, timespec* time) {
    return AskOpenDevice(index, [&](DeviceState& device) {
        if (time != nullptr && !LastReadTime(device, *time)) return false;
        frames = device.node->Queued();
        return true;
    });
}

bool CanStreamDriver::BusStatus(unsigned index, CanBusStatus& status) {
    return AskOpenDevice(index, [&](DeviceState& device) { return device.node->BusStatus(status); });
}

bool CanStreamDriver::Losses(unsigned index, CanLosses& losses) {
    return AskOpenDevice(index, [&](DeviceState& device) {
        losses = device.node->Losses();
        return true;
    });
}

bool CanStreamDriver::WaitDescriptor(unsigned index, int& descriptor) {
    return AskOpenDevice(index, [&](DeviceState& device) {
        // Without this test DeviceWait would hand out an epoll descriptor that follows nothing,
        // and a poller would sleep on it until the device closed.
        if (device.node->WaitDescriptor() < 0) return Fail(ERROR_NOT_SUPPORTED);
        descriptor = device.wait.Descriptor(*device.node);
        // On -1 DeviceWait has already set the last error.
        return descriptor >= 0;
    });
}

// A device's backend is chosen at its first open, so the mapping changes
// only while no handle holds the device.
bool CanStreamDriver::MapDevice(unsigned index, std::string_view target) {
    return AskDevice(
        index, [&](DeviceState& device) { return device.node ? Fail(ERROR_BUSY) : backends_.Map(index, target); });
}

bool CanStreamDriver::Mapping(unsigned index, std::string& target) {
    // Asks through AskDevice, as a mapping can be read whether or not the device is open.
    return AskDevice(index, [&](DeviceState&) { return backends_.Target(index, target); });
}

bool CanStreamDriver::MappingOrigin(unsigned index, MappingOriginKind& origin) {
    return AskDevice(index, [&](DeviceState&) {
        origin = backends_.Origin(index);
        return true;
    });
}

// Code and mask in one step, so that no frame meets half of a new filter.
bool CanStreamDriver::SetAcceptance(unsigned index, const AcceptanceFilter& filter) {
    return AskOpenDevice(index, [&](DeviceState& device) {
        // Stored as well as passed on, so that a later control request for the code or mask alone
        // builds on this filter.
        device.filter = filter;
        device.node->SetAcceptance(device.filter);
        return true;
    });
}

// The control request's rule, for programs that reach the device through
// the library and hold no handle of its own.
bool CanStreamDriver::SetBitRate(unsigned index, uint32_t bitsPerSecond) {
    return AskOpenDevice(index, [&](DeviceState& device) { return RequestBitRate(device, bitsPerSecond); });
}

// A size the kernel takes as an int, from 1 byte on.
bool CanStreamDriver::SetReceiveBuffer(unsigned index, uint32_t bytes, int& granted) {
    return AskOpenDevice(index, [&](DeviceState& device) {
        if (bytes == 0 || bytes > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
        return device.node->SetReceiveBuffer(static_cast<int>(bytes), granted);
    });
}

std::shared_ptr<CanStreamDriver> BuiltInCanDriver() {
    // The environment variable is read once, at the first call; later changes to it have no
    // effect.
    static NeverDestroyed<std::shared_ptr<CanStreamDriver>> driver(
        std::make_shared<CanStreamDriver>(std::getenv(kDeviceMappingVariable)));
    return driver.Get();
}

namespace {

// The driver lives as long as the process: a reference taken once saves
// each call the shared pointer's two atomic counts.
CanStreamDriver& Driver() {
    static CanStreamDriver& driver = *BuiltInCanDriver();
    return driver;
}

}  // namespace

uint64_t ReceiveOverruns(unsigned device) { return Driver().Overruns(device); }

namespace {

// The comma expression gives the constant a value, so that registration runs during static
// initialisation. The driver itself is made only when the lambda or another caller first asks for
// it.
[[maybe_unused]] const bool kRegistered =
    (RegisterBuiltInStreamDriver("CAN", []() -> std::shared_ptr<StreamDriver> { return BuiltInCanDriver(); }), true);

}  // namespace

}  // namespace telmira::platform::can

namespace {

using telmira::platform::can::Driver;

int Result(bool succeeded) { return succeeded ? 0 : -1; }

bool InvalidArgument() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

extern "C" uint64_t telmira_can_receive_overruns(unsigned device) {
    return telmira::platform::can::ReceiveOverruns(device);
}

extern "C" int telmira_can_receive_time(unsigned device, struct timespec* time) {
    return Result(time == nullptr ? InvalidArgument() : Driver().ReceiveTime(device, *time));
}

extern "C" int telmira_can_frames_queued(unsigned device, struct timespec* time) {
    std::size_t frames = 0;
    return Driver().Queued(device, frames, time) ? static_cast<int>(frames) : -1;
}

extern "C" int telmira_can_bus_status(unsigned device, struct telmira_can_bus_status* status) {
    return Result(status == nullptr ? InvalidArgument() : Driver().BusStatus(device, *status));
}

extern "C" int telmira_can_losses(unsigned device, struct telmira_can_losses* losses) {
    return Result(losses == nullptr ? InvalidArgument() : Driver().Losses(device, *losses));
}

extern "C" int telmira_can_wait_descriptor(unsigned device) {
    int descriptor = -1;
    return Driver().WaitDescriptor(device, descriptor) ? descriptor : -1;
}

// The target is read no further than the longest that can be valid, so
// that one of any length is refused at once.
extern "C" int telmira_can_map_device(unsigned device, const char* target) {
    using telmira::platform::can::kLongestTarget;
    const std::string_view text(target == nullptr ? "" : target,
                                target == nullptr ? 0 : strnlen(target, kLongestTarget + 1));
    if (text.size() > kLongestTarget) return Result(InvalidArgument());
    return Result(Driver().MapDevice(device, text));
}

extern "C" int telmira_can_device_mapping(unsigned device, char* buffer, size_t size) {
    std::string target;
    if (buffer == nullptr) return Result(InvalidArgument());
    if (!Driver().Mapping(device, target)) return -1;
    if (target.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return -1;
    }
    std::memcpy(buffer, target.c_str(), target.size() + 1);
    return static_cast<int>(target.size());
}

extern "C" int telmira_can_mapping_origin(unsigned device) {
    telmira::platform::can::MappingOriginKind origin;
    return Driver().MappingOrigin(device, origin) ? static_cast<int>(origin) : -1;
}

extern "C" int telmira_can_set_acceptance(unsigned device, uint32_t code, uint32_t mask) {
    return Result(Driver().SetAcceptance(device, {code, mask}));
}

extern "C" int telmira_can_set_bit_rate(unsigned device, uint32_t bits_per_second) {
    return Result(Driver().SetBitRate(device, bits_per_second));
}

extern "C" int telmira_can_set_receive_buffer(unsigned device, uint32_t bytes) {
    int granted = -1;
    return Driver().SetReceiveBuffer(device, bytes, granted) ? granted : -1;
}
