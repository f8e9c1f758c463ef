// SPDX-License-Identifier: MIT
// The host layer's PCI configuration reads: HalGetBusDataByOffset on a sysfs
// fixture tree, the root setting from the environment, and registration.
#include "telmira_platform/pci_config_override.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pci_tree.h"

namespace telmira::test {
namespace {

using platform::PciRootFromEnvironment;
using platform::RegisterPciConfigSpace;
using platform::SysfsPciConfigSpace;

// Fill pattern for the read buffer. A byte that still holds it after a read shows where the read
// stopped writing, or that it wrote nothing.
constexpr uint8_t kUntouched = 0xEE;
constexpr const char* kRootVariable = "TELMIRA_PCI_ROOT";

// Packs a slot number as the reads take it: device in the low five bits, function in the three
// bits above, since << binds tighter than |. Slot(0x1C, 3) is 0x1C | 0x60 = 0x7C. Nothing is
// masked, so a device above 31 would spill into the function bits.
ULONG Slot(unsigned device, unsigned function) { return device | function << 5; }

// Serves HalGetBusDataByOffset from a fixture tree for one test. The configuration space is
// registered for the whole process, so TearDown puts the earlier one back; that happens before the
// members are destroyed, so tree_ outlives its use as the registered root.
class PciConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        buffer_.fill(kUntouched);
        previous_ = RegisterPciConfigSpace(std::make_shared<SysfsPciConfigSpace>(tree_.Root().string()));
    }
    void TearDown() override { RegisterPciConfigSpace(previous_); }

    // Reads into the start of buffer_ whatever the offset, so byte 0 of the buffer is the
    // configuration byte at `offset`. `length` must not exceed the buffer's 300 bytes.
    ULONG Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, ULONG offset, ULONG length) {
        return HalGetBusDataByOffset(type, bus, slot, buffer_.data(), offset, length);
    }
    // Copies the half-open range [from, to) of the buffer.
    std::vector<uint8_t> Buffer(size_t from, size_t to) const {
        return {buffer_.begin() + static_cast<long>(from), buffer_.begin() + static_cast<long>(to)};
    }

    PciTree tree_;
    // Larger than the 148 bytes the tests ask for at most, so that the byte just past a read can
    // be checked for an overrun.
    std::array<uint8_t, 300> buffer_{};
    std::shared_ptr<platform::PciConfigSpace> previous_;
};

TEST_F(PciConfigTest, ReadsTheConfigFileOfTheBusDeviceAndFunction) {
    const std::vector<uint8_t> config = ConfigSpace(0x10B5, 0x9030);
    tree_.AddDevice({0x0A, 0x1C, 3}, config);
    // Same bus and device, other function and IDs: a read that dropped the function bits of the
    // slot would return this content instead.
    tree_.AddDevice({0x0A, 0x1C, 0}, ConfigSpace(0x8086, 0x1111));
    ASSERT_EQ(Read(PCIConfiguration, 0x0A, Slot(0x1C, 3), 0, 148), 148u);
    EXPECT_EQ(Buffer(0, 148), std::vector<uint8_t>(config.begin(), config.begin() + 148));
    EXPECT_EQ(buffer_[148], kUntouched);
}

TEST_F(PciConfigTest, ReadsFromTheOffset) {
    tree_.AddDevice({254, 31, 0}, ConfigSpace(0x10B5, 0x9030));
    ASSERT_EQ(Read(PCIConfiguration, 254, Slot(31, 0), 2, 2), 2u);
    // The IDs are stored low byte first: 0x10B5 fills offsets 0 and 1, 0x9030 offsets 2 and 3. Two
    // bytes from offset 2 are therefore 0x30, 0x90, and the third buffer byte stays as filled.
    EXPECT_EQ(Buffer(0, 3), (std::vector<uint8_t>{0x30, 0x90, kUntouched}));
}

TEST_F(PciConfigTest, AShortConfigFileYieldsWhatItHolds) {
    std::vector<uint8_t> config = ConfigSpace(0x10B5, 0x9030);
    config.resize(64);
    tree_.AddDevice({0, 5, 0}, config);
    ASSERT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 0, 148), 64u);
    // The content is compared before the reads below, because the one from offset 60 writes over
    // the start of the buffer.
    EXPECT_EQ(Buffer(0, 64), config);
    EXPECT_EQ(buffer_[64], kUntouched);
    // The result is cut to what is left of the 64 bytes: 64 - 60 = 4 from offset 60, and 0 from
    // offset 64, which is exactly the end.
    EXPECT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 60, 148), 4u);
    EXPECT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 64, 148), 0u);
}

TEST_F(PciConfigTest, FindsNothingWhereThereIsNoDevice) {
    tree_.AddDevice({1, 2, 0}, ConfigSpace(0x10B5, 0x9030));
    // The one device is bus 1, device 2, function 0. Each row departs from it in a single respect,
    // in turn the device, the bus, the function and, in the last two, the bus type, so each part
    // of the lookup is tested alone.
    const struct {
        BUS_DATA_TYPE type;
        ULONG bus;
        ULONG slot;
    } cases[] = {
        {PCIConfiguration, 1, Slot(3, 0)},  {PCIConfiguration, 2, Slot(2, 0)},
        {PCIConfiguration, 1, Slot(2, 1)},  {Cmos, 1, Slot(2, 0)},
        {CbusConfiguration, 1, Slot(2, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " bus " << c.bus << " slot " << c.slot);
        EXPECT_EQ(Read(c.type, c.bus, c.slot, 0, 148), 0u);
        EXPECT_EQ(buffer_[0], kUntouched);
    }
}

// Far beyond what one read takes: only a hang misses it.
constexpr auto kHangDeadline = std::chrono::seconds(60);

// A failed ASSERT in this helper or the next leaves only the helper; the test that called it goes
// on.
void MakeFifo(const std::filesystem::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }

void MakeSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the terminating null which strcpy adds also fits in sun_path.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Binding is what creates the socket file at the path; nothing needs to listen on it.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the socket file stays
}

void LinkTo(const std::filesystem::path& target, const std::filesystem::path& path) {
    std::filesystem::create_symlink(target, path);
}

// A config entry that is not a regular file is a slot without a device, and
// reading it never waits. A symlink named config is not followed even to a
// regular file: sysfs makes none.
TEST_F(PciConfigTest, AConfigThatIsNotARegularFileIsNoDevice) {
    // Holds 256 bytes, more than the 148 asked for, so a reader that followed the symlink would
    // return a nonzero count and fail the check.
    const std::filesystem::path elsewhere = tree_.Root() / "elsewhere";
    std::ofstream(elsewhere, std::ios::binary) << std::string(256, 'x');
    const struct {
        const char* kind;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"FIFO", MakeFifo},
        {"socket", MakeSocket},
        {"symlink to /dev/zero", [](const auto& path) { LinkTo("/dev/zero", path); }},
        {"symlink to /dev/null", [](const auto& path) { LinkTo("/dev/null", path); }},
        {"symlink to a regular file", [&](const auto& path) { LinkTo(elsewhere, path); }},
        {"folder", [](const auto& path) { std::filesystem::create_directory(path); }},
    };
    unsigned device = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        buffer_.fill(kUntouched);
        // The increment gives each case a device folder of its own, 1 for the first, so no config
        // entry meets one left by an earlier case. The read below uses the same number through
        // Slot.
        const std::filesystem::path config = tree_.AddDeviceFolder({1, ++device, 0}) / "config";
        c.make(config);
        // The read runs on its own thread so that the test can time it. The explicit async policy
        // matters: a deferred task would not start until get(), and wait_for would never report it
        // ready.
        std::future<ULONG> read =
            std::async(std::launch::async, [&] { return Read(PCIConfiguration, 1, Slot(device, 0), 0, 148); });
        const bool finished = read.wait_for(kHangDeadline) == std::future_status::ready;
        // A reader blocked in a FIFO's open is let go by a writer's open.
        if (!finished) close(open(config.c_str(), O_WRONLY | O_NONBLOCK));
        // Not an ASSERT: the future still has to be collected below, and the thread uses this
        // iteration's variables by reference.
        EXPECT_TRUE(finished) << "the read waits";
        EXPECT_EQ(read.get(), 0u);
        EXPECT_EQ(buffer_[0], kUntouched);
    }
}

// Real sysfs makes each devices/ entry a symlink to the device's folder.
TEST_F(PciConfigTest, ReadsThroughADeviceEntryThatLinksToAFolder) {
    const std::vector<uint8_t> config = ConfigSpace(0x10B5, 0x9030);
    const std::filesystem::path folder = tree_.Root() / "devices" / "pci0000:00" / "0000:00:07.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config", std::ios::binary)
        .write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
    const std::filesystem::path devices = tree_.Root() / "bus" / "pci" / "devices";
    std::filesystem::create_directories(devices);
    // A relative target is resolved from the folder that holds the link, so three steps up from
    // bus/pci/devices lead to the tree's root.
    LinkTo("../../../devices/pci0000:00/0000:00:07.0", devices / "0000:00:07.0");
    ASSERT_EQ(Read(PCIConfiguration, 0, Slot(7, 0), 0, 148), 148u);
    EXPECT_EQ(Buffer(0, 148), std::vector<uint8_t>(config.begin(), config.begin() + 148));
}

// The folders are named here as sysfs names them, not by the tree's helper,
// so that the names the reader looks for are checked themselves.
TEST_F(PciConfigTest, FindsTheDeviceFolderByItsLowercaseHexName) {
    const std::filesystem::path devices = tree_.Root() / "bus" / "pci" / "devices";
    const struct {
        const char* folder;
        ULONG bus;
        ULONG slot;
        // Differs between the rows, so that the four bytes compared also tell which folder was
        // read.
        uint16_t deviceId;
    } cases[] = {
        {"0000:fe:1f.7", 0xFE, Slot(0x1F, 7), 0x9030},
        {"0000:00:00.0", 0, Slot(0, 0), 0x9050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::vector<uint8_t> config = ConfigSpace(0x10B5, c.deviceId);
        std::filesystem::create_directories(devices / c.folder);
        std::ofstream(devices / c.folder / "config", std::ios::binary)
            .write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
        ASSERT_EQ(Read(PCIConfiguration, c.bus, c.slot, 0, 4), 4u);
        EXPECT_EQ(Buffer(0, 4), std::vector<uint8_t>(config.begin(), config.begin() + 4));
    }
}

// Sets TELMIRA_PCI_ROOT (or unsets it, for nullopt) for one test, and makes
// the default configuration space follow it.
class RootSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable that is unset leaves saved_ empty as an optional, which is distinct from a
        // variable set to the empty string; TearDown restores either state exactly.
        if (const char* value = getenv(kRootVariable)) saved_ = value;
    }
    void TearDown() override {
        // The variable goes back first, because registering null reads the setting again; in the
        // other order the default space would keep this test's root.
        Set(saved_);
        RegisterPciConfigSpace(nullptr);
    }
    static void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(kRootVariable, value->c_str(), 1);
        else
            unsetenv(kRootVariable);
    }

    PciTree tree_;

private:
    std::optional<std::string> saved_;
};

// Empty means unset, as for the device setting.
TEST_F(RootSettingTest, IsSysUnlessSetOrSetEmpty) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        Set(value);
        const platform::PciRootSetting setting = PciRootFromEnvironment();
        EXPECT_EQ(setting.root, "/sys") << (value ? "empty" : "unset");
        EXPECT_EQ(setting.error, "") << (value ? "empty" : "unset");
    }
}

TEST_F(RootSettingTest, RejectsWhatIsNotTheAbsolutePathOfADirectory) {
    const std::string file = (tree_.Root() / "file").string();
    std::ofstream(file) << "not a folder";
    // The last two rows check how the value is quoted in the message: control characters become \x
    // and two hex digits, and a backslash is doubled. A leading tab also makes the path relative,
    // although a slash follows it.
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"fixture/sys", "TELMIRA_PCI_ROOT=\"fixture/sys\" is not an absolute path"},
        {tree_.Root().string() + "/missing",
         "TELMIRA_PCI_ROOT=\"" + tree_.Root().string() + "/missing\" is not a directory"},
        {file, "TELMIRA_PCI_ROOT=\"" + file + "\" is not a directory"},
        {"/x\x1b[2J\\", "TELMIRA_PCI_ROOT=\"/x\\x1b[2J\\\\\" is not a directory"},
        {"\t/x", "TELMIRA_PCI_ROOT=\"\\x09/x\" is not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Set(c.value);
        const platform::PciRootSetting setting = PciRootFromEnvironment();
        EXPECT_EQ(setting.error, c.error);
        // An error comes with an empty root, not with the /sys default, so a mistyped setting does
        // not fall back to the real machine's devices.
        EXPECT_EQ(setting.root, "");
    }
}

// A folder without the PCI tree, such as "/", finds no board: said once, as
// for a root that is missing, not on every read.
TEST_F(RootSettingTest, ARootWithoutPciDevicesIsReportedOnce) {
    const std::string root = tree_.Root().string();
    Set(root);
    const std::string error = "TELMIRA_PCI_ROOT=\"" + root + "\" has no bus/pci/devices folder";
    EXPECT_EQ(PciRootFromEnvironment().error, error);
    ::testing::internal::CaptureStderr();
    // Registered after the capture begins, so the message is counted whether it is printed here or
    // at a later read.
    RegisterPciConfigSpace(nullptr);
    std::array<uint8_t, 4> buffer{};
    for (ULONG bus = 0; bus < 4; ++bus) {
        EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, bus, Slot(0, 0), buffer.data(), 0, 4), 0u);
    }
    const std::string reported = ::testing::internal::GetCapturedStderr();
    const size_t first = reported.find(error);
    EXPECT_NE(first, std::string::npos) << reported;
    // Searching from one past the first match finds a second copy of the message, which a report
    // on each of the four reads would have left.
    EXPECT_EQ(reported.find(error, first + 1), std::string::npos) << reported;
}

TEST_F(RootSettingTest, TheDefaultSpaceReadsTheTreeItNames) {
    tree_.AddDevice({3, 4, 0}, ConfigSpace(0x10B5, 0x9030));
    Set(tree_.Root().string());
    RegisterPciConfigSpace(nullptr);
    std::array<uint8_t, 148> buffer{};
    ASSERT_EQ(HalGetBusDataByOffset(PCIConfiguration, 3, Slot(4, 0), buffer.data(), 0, 148), 148u);
    EXPECT_EQ(buffer[0], 0xB5);
    EXPECT_EQ(buffer[3], 0x90);
}

TEST_F(RootSettingTest, ABadSettingIsReportedAndFindsNoDevice) {
    tree_.AddDevice({3, 4, 0}, ConfigSpace(0x10B5, 0x9030));
    // A good root is in use first, and the device can be found under it. The final read of 0 then
    // shows that the bad setting replaced this space and did not leave it serving.
    Set(tree_.Root().string());
    RegisterPciConfigSpace(nullptr);
    Set("sys");
    ::testing::internal::CaptureStderr();
    RegisterPciConfigSpace(nullptr);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("TELMIRA_PCI_ROOT=\"sys\" is not an absolute path"), std::string::npos) << reported;
    std::array<uint8_t, 148> buffer{};
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 3, Slot(4, 0), buffer.data(), 0, 148), 0u);
}

// Returns its running count as the number of bytes read, so a caller can tell from the result
// which object answered and how often. It leaves the buffer alone.
class CountingSpace : public platform::PciConfigSpace {
public:
    ULONG Read(BUS_DATA_TYPE, ULONG, ULONG, void*, ULONG, ULONG) override { return ++reads; }
    ULONG reads = 0;
};

TEST(PciConfigRegistrationTest, ARegisteredSpaceServesEveryReadUntilReplaced) {
    auto first = std::make_shared<CountingSpace>();
    auto second = std::make_shared<CountingSpace>();
    const std::shared_ptr<platform::PciConfigSpace> before = RegisterPciConfigSpace(first);
    uint8_t byte = 0;
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, &byte, 0, 1), 1u);
    EXPECT_EQ(RegisterPciConfigSpace(second), first);
    // 1 and not 2: the second object counts from its own zero, so the read did not reach the first
    // one again.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, &byte, 0, 1), 1u);
    EXPECT_EQ(first->reads, 1u);
    EXPECT_EQ(second->reads, 1u);
    EXPECT_EQ(RegisterPciConfigSpace(nullptr), second);
    // While the default space is in use, registration reports the previous one as null. The value
    // saved in `before` can therefore be null too, and passing it back restores the default.
    EXPECT_EQ(RegisterPciConfigSpace(before), nullptr);
}

}  // namespace
}  // namespace telmira::test
