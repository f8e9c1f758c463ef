// SPDX-License-Identifier: MIT
// The tools' messages name every last error the installed header defines:
// a value added there without a name here fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "lib.h"

namespace {

TEST(ToolErrorNames, EveryErrorTheHeaderDefinesIsNamed) {
    std::ifstream header(TELMIRA_WIN32_HEADER);
    ASSERT_TRUE(header) << TELMIRA_WIN32_HEADER;
    const std::regex define(R"(#define\s+(ERROR_\w+)\s+(\w+)\s*)");
    int defines = 0;
    for (std::string line; std::getline(header, line);) {
        if (line.rfind("#define ERROR_", 0) != 0) continue;
        ++defines;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, define)) << "a define this test cannot read: " << line;
        const DWORD value = static_cast<DWORD>(std::strtoul(match[2].str().c_str(), nullptr, 0));
        EXPECT_STREQ(error_name(value), match[1].str().c_str()) << line;
    }
    EXPECT_GT(defines, 0) << "no last error read from " << TELMIRA_WIN32_HEADER;
}

TEST(ToolErrorNames, AValueWithoutANameIsItsNumber) { EXPECT_STREQ(error_name(1234), "error 1234"); }

}  // namespace
