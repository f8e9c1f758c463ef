// SPDX-License-Identifier: MIT
// Any text and any size through the panel's three field readers: each reads
// what the standard conversion of the field's first n - 1 characters gives
// (atoi, sscanf "%02X", sscanf "%lX"), with the panel's decisions: no digits
// read as 0, an identifier too large for 32 bits as 0xFFFFFFFF, and a text
// with a character that has no 8-bit form as no digits.
//
// Input: the size as a signed byte, then the text: each byte is the
// character of that code, except 0xFF, which takes the next two bytes as one
// UTF-16 code unit (high byte first), so that any character can occur.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QString>

#include "field_readers.h"
#include "fuzz_check.h"

namespace {

using telmira::fuzz::Require;

constexpr uint8_t kEscape = 0xFF;

QString TextOf(const uint8_t* bytes, size_t size) {
    QString text;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != kEscape) {
            text.append(QChar(bytes[i]));
        } else if (i + 2 < size) {
            text.append(QChar(static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i + 2])));
            i += 2;
        }
    }
    return text;
}

// The field's text as the platform hands it to a C conversion: at most
// size - 1 characters, ending at the first NUL; nothing when one of them is
// not an 8-bit character.
std::optional<std::string> FieldText(const QString& text, int size) {
    std::string narrow;
    for (qsizetype i = 0; i < qsizetype{size} - 1 && i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit == 0) break;
        if (unit > 0xFF) return std::nullopt;
        narrow.push_back(static_cast<char>(unit));
    }
    return narrow;
}

// atoi is strtol narrowed to int; with the target's 32-bit long, strtol
// saturates at the int range.
int StandardDecimal(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

uint8_t StandardHexByte(const std::string& text) {
    unsigned value = 0;
    std::sscanf(text.c_str(), "%02X", &value);
    return static_cast<uint8_t>(value);
}

// sscanf "%lX" as with a 32-bit unsigned long: a magnitude above 32 bits
// saturates (whatever the sign), a smaller one is negated modulo 2^32.
uint32_t StandardHexLong(const std::string& text) {
    unsigned long value = 0;
    errno = 0;
    if (std::sscanf(text.c_str(), "%lX", &value) != 1) return 0;
    if (errno == ERANGE) return UINT32_MAX;
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const bool negative = first != std::string::npos && text[first] == '-';
    const unsigned long magnitude = negative ? 0 - value : value;
    return magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int fieldSize = static_cast<int8_t>(data[0]);
    const QString text = TextOf(data + 1, size - 1);
    const std::optional<std::string> field = FieldText(text, fieldSize);

    Require(vantrel::ReadDecimalField(text, fieldSize) == (field ? StandardDecimal(*field) : 0),
            "the decimal reader reads as atoi");
    Require(vantrel::ReadHexByteField(text, fieldSize) == (field ? StandardHexByte(*field) : 0),
            "the byte reader reads as sscanf %02X");
    Require(vantrel::ReadHexLongField(text, fieldSize) == (field ? StandardHexLong(*field) : 0),
            "the identifier reader reads as sscanf %lX");
    return 0;
}
