/* SPDX-License-Identifier: MIT */
// The readers of the dialog's edit fields. Each takes a field's text and a
// size n, keeps its first n - 1 characters, converts them to 8-bit
// characters and parses them as the standard conversions do (C locale):
//   ReadDecimalField  atoi: white space, a sign, decimal digits; no digits: 0
//   ReadHexByteField  sscanf "%02X": after white space at most two
//                     characters, a sign counting as one; the low 8 bits
//   ReadHexLongField  sscanf "%lX" with a 32-bit unsigned long: white space,
//                     a sign, a 0x prefix, hexadecimal digits
// A hexadecimal field without digits reads as 0; an identifier too large for
// 32 bits saturates to 0xFFFFFFFF; a text with a character that has no 8-bit
// form reads as a field without digits.
#pragma once

#include <cstdint>

#include <QString>

namespace vantrel {

inline constexpr int kLongFieldSize = 10;  // board, port, acceptance and identifier fields
inline constexpr int kShortFieldSize = 5;  // mode, RTR, DLC and data fields

int ReadDecimalField(const QString& text, int size);
uint8_t ReadHexByteField(const QString& text, int size);
uint32_t ReadHexLongField(const QString& text, int size);

}  // namespace vantrel
