// SPDX-License-Identifier: MIT
// A setting's value as error messages show it: in double quotes, with
// control characters written as \xHH and a backslash as \\, so that a value
// read from the environment cannot drive the terminal it is reported on.
#pragma once

#include <string>
#include <string_view>

namespace telmira::platform {

std::string QuotedSetting(std::string_view value);

}  // namespace telmira::platform
