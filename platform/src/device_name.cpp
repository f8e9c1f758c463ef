// SPDX-License-Identifier: MIT
#include "device_name.h"

namespace telmira::platform {

namespace {
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// Expects a letter: 'c' (99) becomes 99 - 97 + 65 = 67, 'C'.
char Upper(wchar_t c) { return static_cast<char>(c >= L'a' ? c - L'a' + L'A' : c); }
constexpr int kMaxIndexDigits = 3;
}  // namespace

std::optional<DeviceName> ParseDeviceName(LPCWSTR name) {
    if (name == nullptr) return std::nullopt;
    DeviceName parsed;
    const wchar_t* p = name;
    for (; IsLetter(*p); ++p) parsed.prefix += Upper(*p);
    if (parsed.prefix.empty()) return std::nullopt;
    int digits = 0;
    for (; IsDigit(*p); ++p, ++digits) {
        // Tested before the digit is added, so the index never exceeds 999; leading zeros count
        // too, and "CAN0001:" is refused.
        if (digits == kMaxIndexDigits) return std::nullopt;
        parsed.index = parsed.index * 10 + static_cast<unsigned>(*p - L'0');
    }
    // p[1] is read only after p[0] proved to be ':', so a short name is not read past its end.
    if (digits == 0 || p[0] != L':' || p[1] != L'\0') return std::nullopt;
    return parsed;
}

}  // namespace telmira::platform
