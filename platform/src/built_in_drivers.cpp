/*
 * Maps the exact prefix "CAN" to its driver; any other prefix gives null.
 */
#include "can_stream_driver.h"
#include "device_manager.h"

namespace telmira::platform {

std::shared_ptr<StreamDriver> BuiltInDriver(const std::string& prefix) {
    if (prefix == "CAN") return can::BuiltInCanDriver();
    return nullptr;
}

}  // namespace telmira::platform
