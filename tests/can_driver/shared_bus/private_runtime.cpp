// SPDX-License-Identifier: MIT
#include "private_runtime.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace telmira::test {
namespace {

// Makes a fresh temporary folder and sets the environment to use it, during static initialisation.
// mkdtemp writes the unique name over the X's in the string's own buffer, so `dir` then holds the
// real path that bus file names start with.
std::string MakeRuntimeDir() {
    std::string dir = (std::filesystem::temp_directory_path() / "telmira-bus-test-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("no private runtime folder");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TELMIRA_CAN_DEVICES", "CAN1:=@pair,CAN2:=@pair,CAN3:=@flood,CAN4:=@kill,CAN6:=@twins,CAN7:=@twins", 1);
    return dir;
}

const std::string kRuntimeDir = MakeRuntimeDir();

}  // namespace

const std::string& PrivateRuntimeDir() { return kRuntimeDir; }

std::string BusFile(const std::string& name) { return kRuntimeDir + "/telmira-can-" + name; }

}  // namespace telmira::test
