// SPDX-License-Identifier: MIT
// PCI configuration reads: HalGetBusDataByOffset passes every call to the
// registered configuration space, by default the sysfs tree that the
// environment names.
#include "telmira_platform/pci_config_override.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "never_destroyed.h"
#include "quoted_setting.h"

namespace telmira::platform {

PciConfigSpace::~PciConfigSpace() = default;

namespace {

constexpr const char* kRootVariable = "TELMIRA_PCI_ROOT";
constexpr const char* kDefaultRoot = "/sys";
constexpr const char* kDevicesFolder = "/bus/pci/devices";
constexpr ULONG kDeviceMask = 0x1F;
constexpr unsigned kFunctionShift = 5;
constexpr ULONG kFunctionMask = 0x7;

// `value` in lower-case hexadecimal, at least `width` digits; where it ends.
char* PutHex(char* out, ULONG value, int width) {
    char digits[2 * sizeof value];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    for (auto count = end - digits; count < width; ++count) *out++ = '0';
    return std::copy(static_cast<const char*>(digits), end, out);
}

// A device's configuration file, below the devices folder: 0000:BB:DD.F/config.
// In a buffer of its own, since a scan names thousands; not through printf,
// whose formatting takes kilobytes of the caller's stack.
using ConfigFile = std::array<char, 48>;
static_assert(sizeof "0000:" - 1 + 3 * 2 * sizeof(ULONG) + 2 + sizeof "/config" <= ConfigFile().size(),
              "room for any ULONG");
ConfigFile ConfigFileName(ULONG bus, ULONG device, ULONG function) {
    ConfigFile name{};
    char* out = std::copy_n("0000:", 5, name.data());
    out = PutHex(out, bus, 2);
    *out++ = ':';
    out = PutHex(out, device, 2);
    *out++ = '.';
    out = PutHex(out, function, 1);
    std::copy_n("/config", 7, out);
    return name;
}

// Stands in for the sysfs tree when the environment names a bad root: the
// error has been reported, and no device is found.
class NoPciConfigSpace : public PciConfigSpace {
public:
    ULONG Read(BUS_DATA_TYPE, ULONG, ULONG, void*, ULONG, ULONG) override { return 0; }
};

std::shared_ptr<PciConfigSpace> SpaceFromEnvironment() {
    const PciRootSetting setting = PciRootFromEnvironment();
    if (!setting.error.empty()) {
        std::fprintf(stderr, "telmira_platform: %s; PCI configuration reads find no device\n", setting.error.c_str());
        return std::make_shared<NoPciConfigSpace>();
    }
    return std::make_shared<SysfsPciConfigSpace>(setting.root);
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<PciConfigSpace> space;  // null until first use: the default
    bool registered = false;
};

Registry& TheRegistry() {
    static NeverDestroyed<Registry> registry;
    return registry.Get();
}

std::shared_ptr<PciConfigSpace> CurrentSpace() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (!registry.space) registry.space = SpaceFromEnvironment();
    return registry.space;
}

// Reads up to `length` bytes from `offset`; stops early at the end of the file.
ULONG ReadFileRange(int fd, void* buffer, ULONG offset, ULONG length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    ULONG done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<ULONG>(got);
    }
    return done;
}

bool IsRegularFile(const struct stat& status) { return S_ISREG(status.st_mode); }

bool IsFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Opens `name` under `folder` only if it is a regular file itself: no FIFO
// to wait on, no device node to wake, no symlink to anything. The check
// after the open catches a file swapped in between; -1 for anything else.
int OpenRegularFile(int folder, const char* name) {
    struct stat status {};
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !IsRegularFile(status)) return -1;
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (fstat(fd, &status) != 0 || !IsRegularFile(status)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SysfsPciConfigSpace::SysfsPciConfigSpace(std::string root) : root_(std::move(root)) {}

SysfsPciConfigSpace::~SysfsPciConfigSpace() {
    const int folder = devicesFolder_.load();
    if (folder >= 0) close(folder);
}

// The devices folder stays open once found, so that each read walks only the
// two path components below it: a scan makes 8160 reads, most of them of
// absent devices. Until it exists, every read looks for it again.
int SysfsPciConfigSpace::DevicesFolder() {
    int folder = devicesFolder_.load(std::memory_order_acquire);
    if (folder >= 0) return folder;
    const int opened = open((root_ + kDevicesFolder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return -1;
    if (devicesFolder_.compare_exchange_strong(folder, opened, std::memory_order_acq_rel)) return opened;
    close(opened);
    return folder;
}

ULONG SysfsPciConfigSpace::Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length) {
    if (type != PCIConfiguration) return 0;
    const ConfigFile name = ConfigFileName(bus, slot & kDeviceMask, (slot >> kFunctionShift) & kFunctionMask);
    const int folder = DevicesFolder();
    if (folder < 0) return 0;
    const int fd = OpenRegularFile(folder, name.data());
    if (fd < 0) return 0;
    const ULONG read = ReadFileRange(fd, buffer, offset, length);
    close(fd);
    return read;
}

PciRootSetting PciRootFromEnvironment() {
    // Empty is unset, as for every setting of the host layer.
    const char* value = std::getenv(kRootVariable);
    if (value == nullptr || *value == '\0') return {kDefaultRoot, {}};
    const std::string root = value;
    const std::string named = std::string(kRootVariable) + "=" + QuotedSetting(root);
    if (root.front() != '/') return {{}, named + " is not an absolute path"};
    if (!IsFolder(root)) return {{}, named + " is not a directory"};
    if (!IsFolder(root + kDevicesFolder)) return {{}, named + " has no bus/pci/devices folder"};
    return {root, {}};
}

std::shared_ptr<PciConfigSpace> RegisterPciConfigSpace(std::shared_ptr<PciConfigSpace> space) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::shared_ptr<PciConfigSpace> replaced = registry.registered ? std::move(registry.space) : nullptr;
    registry.registered = space != nullptr;
    registry.space = space ? std::move(space) : SpaceFromEnvironment();
    return replaced;
}

}  // namespace telmira::platform

using telmira::platform::CurrentSpace;

extern "C" ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                                       ULONG Offset, ULONG Length) {
    return CurrentSpace()->Read(BusDataType, BusNumber, SlotNumber, Buffer, Offset, Length);
}
