// SPDX-License-Identifier: MIT
#include "quoted_setting.h"

#include <cstdio>

namespace telmira::platform {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

void AppendShown(std::string& shown, char c) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not compare as negative and pass
    // unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) {
        // Backslash, x, two digits and the NUL: byte 0x1b becomes \x1b.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
        return;
    }
    // Doubled, so that a backslash typed in the value cannot be taken for the start of an escaped
    // byte.
    if (c == '\\') shown += '\\';
    shown += c;
}

}  // namespace

std::string QuotedSetting(std::string_view value) {
    std::string shown = "\"";
    for (char c : value) AppendShown(shown, c);
    return shown + "\"";
}

}  // namespace telmira::platform
