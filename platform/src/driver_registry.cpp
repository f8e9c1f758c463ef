// SPDX-License-Identifier: MIT
#include "driver_registry.h"

#include <map>
#include <mutex>

#include "never_destroyed.h"
#include "telmira_platform/stream_driver_override.h"

namespace telmira::platform {

// Maps device prefixes to stream drivers under one mutex; a lookup tries registered drivers first,
// then built-in ones, so registering a driver overrides a built-in without removing it.
OpenDevice::~OpenDevice() = default;
StreamDriver::~StreamDriver() = default;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<StreamDriver>> drivers;
    std::map<std::string, BuiltInStreamDriver> builtIn;
};

Registry& TheRegistry() {
    // Made on first use, so built-in drivers can register during load whatever the order of static
    // initialisation.
    static NeverDestroyed<Registry> registry;
    return registry.Get();
}

}  // namespace

std::shared_ptr<StreamDriver> RegisterStreamDriver(const std::string& prefix, std::shared_ptr<StreamDriver> driver) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::shared_ptr<StreamDriver>& slot = registry.drivers[prefix];
    std::shared_ptr<StreamDriver> replaced = std::move(slot);
    slot = std::move(driver);
    // A null driver must leave no entry: the lookup would find the empty one and return null
    // instead of reaching the built-in.
    if (!slot) registry.drivers.erase(prefix);
    return replaced;
}

std::shared_ptr<StreamDriver> RegisteredDriver(const std::string& prefix) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.drivers.find(prefix);
    if (found != registry.drivers.end()) return found->second;
    auto builtIn = registry.builtIn.find(prefix);
    // Called with the non-recursive mutex held, so a built-in's function must not call back into
    // the registry.
    return builtIn != registry.builtIn.end() ? builtIn->second() : nullptr;
}

void RegisterBuiltInStreamDriver(const std::string& prefix, BuiltInStreamDriver builtIn) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.builtIn[prefix] = builtIn;
}

}  // namespace telmira::platform
