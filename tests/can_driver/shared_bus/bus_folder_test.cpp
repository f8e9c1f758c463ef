// SPDX-License-Identifier: MIT
// Which folder holds the buses: XDG_RUNTIME_DIR only when it is an absolute
// path to a folder of this user closed to others, else /dev/shm with one
// warning. The driver's own code, built here again, so that no bus is made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "shared_bus/shared_bus_file.h"

namespace telmira::test {
namespace {

using platform::can::ChooseSharedBusFolder;
using platform::can::SharedBusFolder;

// Feeds one candidate setting after another to ChooseSharedBusFolder and checks the two strings
// that come back: the prefix that bus paths start with, and the problem, empty unless a setting
// was passed over. Each test gets a temporary root of its own, where the table's rows make what
// their settings name, and which is removed with its contents afterwards. These settings go in as
// arguments; only the last test goes through SharedBusPath, and so sets the environment variable
// and captures stderr.
class BusFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = (std::filesystem::temp_directory_path() / "telmira-folder-test-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so from here on root_ is the folder
        // made.
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

public:
    // A folder of this user with `mode`.
    std::string Folder(const std::string& name, mode_t mode) const {
        const std::string folder = root_ + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask: under 022, a 0720 folder would come out as 0700 and
        // pass as private. chmod sets the exact bits.
        EXPECT_EQ(chmod(folder.c_str(), mode), 0);
        return folder;
    }

private:
    std::string root_;
};

// For user 1000 this is "/dev/shm/telmira-can-1000-", to which a bus's name is added.
const std::string kFallback = "/dev/shm/telmira-can-" + std::to_string(geteuid()) + "-";

struct FolderCase {
    const char* name;
    // Run only when its row's turn comes. It reaches the test through a reference to the base
    // class, so Folder has to be public.
    std::function<std::string(BusFolderTest&)> setting;
    const char* problem;  // null: the folder is taken
    bool needsRoot = false;
};

TEST_F(BusFolderTest, OnlyAnAbsoluteFolderOfThisUserClosedToOthersIsTaken) {
    const auto folder = [](mode_t mode) {
        // The name carries the mode in decimal, 0740 giving "mode480", so rows with different
        // modes never make the same folder twice.
        return [mode](BusFolderTest& test) { return test.Folder("mode" + std::to_string(mode), mode); };
    };
    const FolderCase cases[] = {
        {"private", folder(0700), nullptr},
        {"group may read", folder(0740), "is open to other users"},
        {"group may enter", folder(0710), "is open to other users"},
        {"group may write", folder(0720), "is open to other users"},
        {"others may read", folder(0704), "is open to other users"},
        {"others may enter", folder(0701), "is open to other users"},
        {"world-writable", folder(0777), "is open to other users"},
        {"world-writable, sticky", folder(01777), "is open to other users"},
        {"relative", [](BusFolderTest&) { return std::string("run/user"); }, "is not an absolute path"},
        {"dot", [](BusFolderTest&) { return std::string("."); }, "is not an absolute path"},
        {"missing", [](BusFolderTest& test) { return test.Folder("here", 0700) + "/none"; }, std::strerror(ENOENT)},
        {"a file",
         [](BusFolderTest& test) {
             const std::string file = test.Folder("holder", 0700) + "/file";
             // Creates an empty file and closes it at once. With parentheses instead of braces
             // this would declare a variable named file.
             std::ofstream{file};
             return file;
         },
         "is not a folder"},
        {"another user's",
         [](BusFolderTest& test) {
             const std::string folder = test.Folder("theirs", 0700);
             // The mode stays 0700, so the owner is the only thing wrong with this folder.
             EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
             return folder;
         },
         "belongs to user 65534", true},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped before the setting is made, since giving a folder to another user takes root.
        if (c.needsRoot && geteuid() != 0) continue;
        const std::string setting = c.setting(*this);
        const SharedBusFolder chosen = ChooseSharedBusFolder(setting.c_str());
        if (c.problem == nullptr) {
            EXPECT_EQ(chosen.prefix, setting + "/telmira-can-");
            EXPECT_EQ(chosen.problem, "");
        } else {
            EXPECT_EQ(chosen.prefix, kFallback);
            EXPECT_NE(chosen.problem.find("XDG_RUNTIME_DIR \"" + setting + "\" " + c.problem), std::string::npos)
                << chosen.problem;
        }
    }
}

TEST_F(BusFolderTest, WithoutARuntimeFolderTheFallbackIsTakenWithoutAWord) {
    // The cast gives both elements one type; a bare nullptr beside "" would not compile.
    for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
        const SharedBusFolder chosen = ChooseSharedBusFolder(setting);
        EXPECT_EQ(chosen.prefix, kFallback);
        EXPECT_EQ(chosen.problem, "");
    }
}

TEST_F(BusFolderTest, TheSettingIsQuotedInTheWarning) {
    const SharedBusFolder chosen = ChooseSharedBusFolder("/no\x1b[2Jsuch");
    // The warning must hold the four characters \x1b, not the escape byte, which would let a
    // setting clear the terminal.
    EXPECT_NE(chosen.problem.find("\"/no\\x1b[2Jsuch\""), std::string::npos) << chosen.problem;
    EXPECT_EQ(chosen.problem.find('\x1b'), std::string::npos);
}

TEST_F(BusFolderTest, AFolderPassedOverIsReportedOnceAProcess) {
    setenv("XDG_RUNTIME_DIR", "relative", 1);
    ::testing::internal::CaptureStderr();
    const std::string first = platform::can::SharedBusPath("one");
    const std::string second = platform::can::SharedBusPath("two");
    const std::string output = ::testing::internal::GetCapturedStderr();
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(first, kFallback + "one");
    EXPECT_EQ(second, kFallback + "two");
    const std::string warning = "TELMIRA_CAN_DEVICES: XDG_RUNTIME_DIR \"relative\" is not an absolute path";
    const size_t at = output.find(warning);
    ASSERT_NE(at, std::string::npos) << output;
    // Searching on from just past the first match finds a second warning, had the call for "two"
    // written one.
    EXPECT_EQ(output.find(warning, at + 1), std::string::npos) << output;
}

}  // namespace
}  // namespace telmira::test
