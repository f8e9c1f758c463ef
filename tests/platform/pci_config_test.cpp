// The host layer's PCI configuration reads: HalGetBusDataByOffset on a sysfs
// fixture tree, the root setting from the environment, and registration.
#include "telmira_platform/pci_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <fstream>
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

constexpr uint8_t kUntouched = 0xEE;
constexpr const char* kRootVariable = "TELMIRA_PCI_ROOT";

ULONG Slot(unsigned device, unsigned function) { return device | function << 5; }

class PciConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        buffer_.fill(kUntouched);
        previous_ = RegisterPciConfigSpace(std::make_shared<SysfsPciConfigSpace>(tree_.Root().string()));
    }
    void TearDown() override { RegisterPciConfigSpace(previous_); }

    ULONG Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, ULONG offset, ULONG length) {
        return HalGetBusDataByOffset(type, bus, slot, buffer_.data(), offset, length);
    }
    std::vector<uint8_t> Buffer(size_t from, size_t to) const {
        return {buffer_.begin() + static_cast<long>(from), buffer_.begin() + static_cast<long>(to)};
    }

    PciTree tree_;
    std::array<uint8_t, 300> buffer_{};
    std::shared_ptr<platform::PciConfigSpace> previous_;
};

TEST_F(PciConfigTest, ReadsTheConfigFileOfTheBusDeviceAndFunction) {
    const std::vector<uint8_t> config = ConfigSpace(0x10B5, 0x9030);
    tree_.AddDevice({0x0A, 0x1C, 3}, config);
    tree_.AddDevice({0x0A, 0x1C, 0}, ConfigSpace(0x8086, 0x1111));
    ASSERT_EQ(Read(PCIConfiguration, 0x0A, Slot(0x1C, 3), 0, 148), 148u);
    EXPECT_EQ(Buffer(0, 148), std::vector<uint8_t>(config.begin(), config.begin() + 148));
    EXPECT_EQ(buffer_[148], kUntouched);
}

TEST_F(PciConfigTest, ReadsFromTheOffset) {
    tree_.AddDevice({254, 31, 0}, ConfigSpace(0x10B5, 0x9030));
    ASSERT_EQ(Read(PCIConfiguration, 254, Slot(31, 0), 2, 2), 2u);
    EXPECT_EQ(Buffer(0, 3), (std::vector<uint8_t>{0x30, 0x90, kUntouched}));
}

TEST_F(PciConfigTest, AShortConfigFileYieldsWhatItHolds) {
    std::vector<uint8_t> config = ConfigSpace(0x10B5, 0x9030);
    config.resize(64);
    tree_.AddDevice({0, 5, 0}, config);
    ASSERT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 0, 148), 64u);
    EXPECT_EQ(Buffer(0, 64), config);
    EXPECT_EQ(buffer_[64], kUntouched);
    EXPECT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 60, 148), 4u);
    EXPECT_EQ(Read(PCIConfiguration, 0, Slot(5, 0), 64, 148), 0u);
}

TEST_F(PciConfigTest, FindsNothingWhereThereIsNoDevice) {
    tree_.AddDevice({1, 2, 0}, ConfigSpace(0x10B5, 0x9030));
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

TEST(SysfsPciConfigSpaceTest, NamesTheDeviceFolderInLowercaseHex) {
    const SysfsPciConfigSpace space("/fixture");
    EXPECT_EQ(space.ConfigPath(0xFE, 0x1F, 7), "/fixture/bus/pci/devices/0000:fe:1f.7/config");
    EXPECT_EQ(space.ConfigPath(0, 0, 0), "/fixture/bus/pci/devices/0000:00:00.0/config");
}

// Sets TELMIRA_PCI_ROOT (or unsets it, for nullopt) for one test, and makes
// the default configuration space follow it.
class RootSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = getenv(kRootVariable)) saved_ = value;
    }
    void TearDown() override {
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

TEST_F(RootSettingTest, IsSysUnlessSet) {
    Set(std::nullopt);
    const platform::PciRootSetting setting = PciRootFromEnvironment();
    EXPECT_EQ(setting.root, "/sys");
    EXPECT_EQ(setting.error, "");
}

TEST_F(RootSettingTest, RejectsWhatIsNotTheAbsolutePathOfADirectory) {
    const std::string file = (tree_.Root() / "file").string();
    std::ofstream(file) << "not a folder";
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"", "TELMIRA_PCI_ROOT=\"\" is empty"},
        {"fixture/sys", "TELMIRA_PCI_ROOT=\"fixture/sys\" is not an absolute path"},
        {tree_.Root().string() + "/missing",
         "TELMIRA_PCI_ROOT=\"" + tree_.Root().string() + "/missing\" is not a directory"},
        {file, "TELMIRA_PCI_ROOT=\"" + file + "\" is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Set(c.value);
        const platform::PciRootSetting setting = PciRootFromEnvironment();
        EXPECT_EQ(setting.error, c.error);
        EXPECT_EQ(setting.root, "");
    }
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
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, &byte, 0, 1), 1u);
    EXPECT_EQ(first->reads, 1u);
    EXPECT_EQ(second->reads, 1u);
    EXPECT_EQ(RegisterPciConfigSpace(nullptr), second);
    EXPECT_EQ(RegisterPciConfigSpace(before), nullptr);
}

}  // namespace
}  // namespace telmira::test
