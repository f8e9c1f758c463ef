// SPDX-License-Identifier: MIT
#include "dialog_units.h"

#include <QString>

namespace vantrel {
namespace {

constexpr int kHorizontalUnitsPerCharacter = 4;
constexpr int kVerticalUnitsPerCharacter = 8;
constexpr int kTemplateFontCharacterWidth = 8;  // the "System" font's base width

// value * numerator / denominator, rounded to the nearest integer.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

BaseUnits BaseUnitsOf(const QFontMetrics& metrics) {
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Half the width of the 52 letters over 26, rounded: their average width.
    const int averageWidth = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
    return {averageWidth, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& units, BaseUnits base) {
    const auto x = [&](int value) { return MulDiv(value, base.width, kHorizontalUnitsPerCharacter); };
    const auto y = [&](int value) { return MulDiv(value, base.height, kVerticalUnitsPerCharacter); };
    return QRect(x(units.x()), y(units.y()), x(units.width()), y(units.height()));
}

int TemplatePixelsToPixels(int pixels, BaseUnits base) {
    return MulDiv(pixels, base.width, kTemplateFontCharacterWidth);
}

}  // namespace vantrel
