// SPDX-License-Identifier: MIT
#include "field_readers.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {
namespace {

// A sign uses up one of the two, so "-12" is read as "-1".
constexpr int kHexByteWidth = 2;
constexpr char16_t kLastNarrowCharacter = 0xFF;

// The first size - 1 characters as 8-bit text, up to an embedded NUL as in a
// C string; nothing if one of them has no 8-bit form.
std::optional<std::string> NarrowFieldText(const QString& text, int size) {
    std::string narrow;
    // A size of 10 keeps nine characters, leaving room for the terminator of a C buffer; a size of
    // 0 or less keeps none.
    for (const QChar character : QStringView(text).left(size > 0 ? size - 1 : 0)) {
        if (character.unicode() == 0) break;
        // Only characters before the cut and before a NUL are tested, so a wide character further
        // on does no harm.
        if (character.unicode() > kLastNarrowCharacter) return std::nullopt;
        narrow.push_back(static_cast<char>(character.unicode()));
    }
    return narrow;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view SkipSpace(std::string_view text) {
    while (!text.empty() && IsCSpace(text.front())) text.remove_prefix(1);
    return text;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An optional sign and the digits after it.
struct SignedDigits {
    bool negative = false;
    std::string_view digits;
};

// Takes one sign at most: "+-5" leaves "-5" as the digits, which Magnitude reads as 0.
SignedDigits TakeSign(std::string_view text) {
    SignedDigits result{false, text};
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        result.negative = text.front() == '-';
        result.digits.remove_prefix(1);
    }
    return result;
}

// The leading digits' value; saturated on overflow, 0 without digits.
uint64_t Magnitude(std::string_view digits, int base) {
    uint64_t value = 0;
    // from_chars skips no white space and takes no sign for an unsigned type, so callers strip
    // both first. Without a digit it stops where it began.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // On overflow from_chars leaves value at 0, so the maximum must be returned explicitly for the
    // callers' limits to apply.
    if (error == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
    return end == digits.data() ? 0 : value;
}

// What an unsigned conversion yields in `Unsigned`: the magnitude negated
// modulo 2^bits, or the maximum when the magnitude does not fit.
template <typename Unsigned>
Unsigned UnsignedConversion(const SignedDigits& number, int base) {
    const uint64_t magnitude = Magnitude(number.digits, base);
    // The limit is tested before the sign is applied, so a magnitude that is too large gives the
    // maximum even when negative. For 32 bits "-1" also ends at 0xFFFFFFFF, but by wrapping.
    if (magnitude > std::numeric_limits<Unsigned>::max()) return std::numeric_limits<Unsigned>::max();
    const auto value = static_cast<Unsigned>(magnitude);
    return number.negative ? static_cast<Unsigned>(0u - value) : value;
}

std::string_view SkipHexPrefix(std::string_view digits) {
    // Base 16 in from_chars knows no prefix: unskipped, "0x1F" would stop at the x and read as 0
    // instead of 31.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && IsHexDigit(digits[2])) {
        digits.remove_prefix(2);
    }
    return digits;
}

}  // namespace

int ReadDecimalField(const QString& text, int size) {
    const std::optional<std::string> narrow = NarrowFieldText(text, size);
    if (!narrow) return 0;
    const SignedDigits number = TakeSign(SkipSpace(*narrow));
    const uint64_t magnitude = Magnitude(number.digits, 10);
    constexpr uint64_t kIntLimit = std::numeric_limits<int>::max();
    // The lowest int has a magnitude one above the limit and is returned here, so the negation
    // below cannot overflow.
    if (magnitude > kIntLimit)
        return number.negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    const int value = static_cast<int>(magnitude);
    return number.negative ? -value : value;
}

uint8_t ReadHexByteField(const QString& text, int size) {
    const std::optional<std::string> narrow = NarrowFieldText(text, size);
    if (!narrow) return 0;
    // The cut comes after the white space is skipped: " 1F3" gives "1F", which is 31. "-5" becomes
    // 0xFFFFFFFB and keeps its low byte, 0xFB. No prefix is skipped, so "0x12" is cut to "0x" and
    // reads as 0.
    const std::string_view field = SkipSpace(*narrow).substr(0, kHexByteWidth);
    return static_cast<uint8_t>(UnsignedConversion<uint32_t>(TakeSign(field), 16));
}

uint32_t ReadHexLongField(const QString& text, int size) {
    const std::optional<std::string> narrow = NarrowFieldText(text, size);
    if (!narrow) return 0;
    SignedDigits number = TakeSign(SkipSpace(*narrow));
    number.digits = SkipHexPrefix(number.digits);
    return UnsignedConversion<uint32_t>(number, 16);
}

}  // namespace vantrel
