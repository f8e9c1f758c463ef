#include "device_manager.h"

namespace telmira::platform {

std::shared_ptr<StreamDriver> BuiltInDriver(const std::string&) { return nullptr; }

}  // namespace telmira::platform
