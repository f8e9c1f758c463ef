// SPDX-License-Identifier: MIT
#include "shared_bus_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bus_fault_guard.h"
#include "bus_lock.h"
#include "core/setting_report.h"
#include "core/system_errors.h"
#include "quoted_setting.h"

namespace telmira::platform::can {
namespace {

constexpr char kFilePrefix[] = "telmira-can-";
constexpr char kFallbackFolder[] = "/dev/shm";
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kOpenToOthers = 077;

// The path comes from the environment: quoted, so that it cannot drive the
// terminal the problem is reported on.
SharedBusOpening Refused(DWORD error, const std::string& path, const std::string& why) {
    return {nullptr, error, QuotedSetting(path) + " " + why};
}

// Guarded from the first access on: the file may shrink at any moment.
SharedBusMemory* Map(int fd) { return static_cast<SharedBusMemory*>(MapGuarded(fd, sizeof(SharedBusMemory))); }

// The file is zero-filled, so every node starts free with empty counters,
// and the lock free.
void Initialise(SharedBusMemory& bus) {
    SharedBusHeader& header = bus.header;
    header.version = kSharedBusVersion;
    header.owner = geteuid();
    header.size = sizeof(SharedBusMemory);
    header.nodes = kSharedBusNodes;
    header.queueFrames = kReceiveQueueFrames;
    header.lockers = kBusLockers;
    header.magic = kSharedBusMagic;
}

// Checks an existing file before and after mapping it; takes the descriptor.
SharedBusOpening Adopt(int fd, const std::string& path) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return Refused(PlatformError(error), path, std::strerror(error));
    }
    const auto refuse = [&](DWORD error, const std::string& why) {
        close(fd);
        return Refused(error, path, why);
    };
    if (!S_ISREG(status.st_mode)) return refuse(ERROR_BAD_DEVICE, "is not a regular file");
    if (status.st_uid != geteuid()) {
        return refuse(ERROR_ACCESS_DENIED, "belongs to user " + std::to_string(status.st_uid));
    }
    if ((status.st_mode & 077) != 0) return refuse(ERROR_ACCESS_DENIED, "is open to other users");
    if (status.st_size != static_cast<off_t>(sizeof(SharedBusMemory))) {
        return refuse(ERROR_BAD_DEVICE, "has the wrong size for a shared bus (" + std::to_string(status.st_size) +
                                            " bytes): not a bus of this version");
    }
    SharedBusMemory* memory = Map(fd);
    if (memory == nullptr)
        return refuse(PlatformError(errno), std::string("cannot be mapped: ") + std::strerror(errno));
    const uint32_t locker = TakeLocker(fd);
    auto file = std::make_unique<SharedBusFile>(fd, memory, locker);
    if (!IsCurrentBus(memory->header)) return Refused(ERROR_BAD_DEVICE, path, "is not a shared bus of this version");
    if (memory->header.owner != geteuid()) return Refused(ERROR_ACCESS_DENIED, path, "was made by another user");
    if (locker == 0) {
        return Refused(ERROR_BUSY, path,
                       "is mapped " + std::to_string(kBusLockers) + " times already, the most it can be");
    }
    return {std::move(file), ERROR_SUCCESS, {}};
}

// Why a runtime folder cannot hold buses; empty when it can.
std::string RuntimeFolderProblem(const char* folder) {
    if (folder[0] != '/') return "is not an absolute path";
    struct stat status;
    if (stat(folder, &status) != 0) return std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "is not a folder";
    if (status.st_uid != geteuid()) return "belongs to user " + std::to_string(status.st_uid);
    if ((status.st_mode & kOpenToOthers) != 0) return "is open to other users";
    return {};
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Gives the file with no name, as O_TMPFILE makes it, the name `path`;
// fails with EEXIST when another creator was first. Through /proc, since
// linking the descriptor itself (AT_EMPTY_PATH) needs a privilege.
bool LinkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// A complete bus is built in a file with no name and linked to its name
// only when ready: an open never sees a half-made bus, a creator that dies
// at any moment leaves nothing behind, and of two creators racing, one
// links and the other opens what it linked.
SharedBusOpening Create(const std::string& path, bool& lostRace) {
    const int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode);
    if (fd < 0) return Refused(PlatformError(errno), path, std::string("cannot be created: ") + std::strerror(errno));
    const auto abandon = [&](int error) {
        close(fd);
        return Refused(PlatformError(error), path, std::string("cannot be created: ") + std::strerror(error));
    };
    if (fchmod(fd, kPrivateMode) != 0 || ftruncate(fd, sizeof(SharedBusMemory)) != 0) return abandon(errno);
    SharedBusMemory* memory = Map(fd);
    if (memory == nullptr) return abandon(errno);
    const uint32_t locker = TakeLocker(fd);
    if (locker == 0) return abandon(errno);
    auto file = std::make_unique<SharedBusFile>(fd, memory, locker);
    Initialise(*memory);
    if (LinkUnnamed(fd, path)) return {std::move(file), ERROR_SUCCESS, {}};
    const int error = errno;
    lostRace = error == EEXIST;
    return Refused(PlatformError(error), path, std::string("cannot be created: ") + std::strerror(error));
}

}  // namespace

bool IsCurrentBus(const SharedBusHeader& header) {
    return header.magic == kSharedBusMagic && header.version == kSharedBusVersion &&
           header.size == sizeof(SharedBusMemory) && header.nodes == kSharedBusNodes &&
           header.queueFrames == kReceiveQueueFrames && header.lockers == kBusLockers;
}

SharedBusFolder ChooseSharedBusFolder(const char* runtimeDir) {
    const std::string fallback = std::string(kFallbackFolder) + "/" + kFilePrefix + std::to_string(geteuid()) + "-";
    if (runtimeDir == nullptr || *runtimeDir == '\0') return {fallback, {}};
    const std::string problem = RuntimeFolderProblem(runtimeDir);
    if (problem.empty()) return {std::string(runtimeDir) + "/" + kFilePrefix, {}};
    return {fallback, "XDG_RUNTIME_DIR " + QuotedSetting(runtimeDir) + " " + problem + ": the shared buses are in " +
                          kFallbackFolder};
}

std::string SharedBusPath(std::string_view name) {
    static std::atomic<bool> reported{false};
    const SharedBusFolder folder = ChooseSharedBusFolder(std::getenv("XDG_RUNTIME_DIR"));
    if (!folder.problem.empty() && !reported.exchange(true)) ReportSettingProblem(folder.problem);
    return folder.prefix + std::string(name);
}

bool SharedBusFile::IsAt(const std::string& path) const {
    struct stat mapped;
    struct stat named;
    return fstat(fd_, &mapped) == 0 && lstat(path.c_str(), &named) == 0 && mapped.st_dev == named.st_dev &&
           mapped.st_ino == named.st_ino;
}

SharedBusFile::~SharedBusFile() {
    if (memory_ != nullptr) UnmapGuarded(memory_);
    close(fd_);
}

// In the forked child: the fault guard has dropped the child's copy of
// the mapping with its guard already (bus_fault_guard.h).
void SharedBusFile::DropForkedCopy() {
    if (fd_ >= 0) close(fd_);
    memory_ = nullptr;
    fd_ = -1;
}

SharedBusOpening OpenSharedBusFile(const std::string& path) {
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Adopt(fd, path);
        if (errno == ELOOP) return Refused(ERROR_ACCESS_DENIED, path, "is a symbolic link");
        if (errno != ENOENT) return Refused(PlatformError(errno), path, std::strerror(errno));
        bool lostRace = false;
        SharedBusOpening created = Create(path, lostRace);
        if (!lostRace) return created;
    }
}

}  // namespace telmira::platform::can
