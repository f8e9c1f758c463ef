// SPDX-License-Identifier: MIT
#include "private_runtime.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace telmira::test {
namespace {

// The folder, removed with what it holds when the program that made it
// exits; a child forked from a test exits without touching it.
class RuntimeDir {
public:
    RuntimeDir() : path_(Make()), maker_(getpid()) {}
    ~RuntimeDir() {
        std::error_code ignored;
        if (getpid() == maker_) std::filesystem::remove_all(path_, ignored);
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    static std::string Make() {
        std::string dir = (std::filesystem::temp_directory_path() / "telmira-bus-test-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("no private runtime folder");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TELMIRA_CAN_DEVICES", "CAN1:=@pair,CAN2:=@pair,CAN3:=@flood,CAN4:=@kill,CAN6:=@twins,CAN7:=@twins",
               1);
        return dir;
    }

    std::string path_;
    pid_t maker_;
};

const RuntimeDir kRuntimeDir;

}  // namespace

const std::string& PrivateRuntimeDir() { return kRuntimeDir.Path(); }

std::string BusFile(const std::string& name) { return kRuntimeDir.Path() + "/telmira-can-" + name; }

}  // namespace telmira::test
