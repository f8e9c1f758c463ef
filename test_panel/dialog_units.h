/* SPDX-License-Identifier: MIT */
// Dialog units become pixels as on the platform: a horizontal unit is a
// quarter of the dialog font's average character width, a vertical unit an
// eighth of its height.
#pragma once

#include <QFontMetrics>
#include <QRect>

namespace vantrel {

struct BaseUnits {
    int width;   // average character width in pixels
    int height;  // character height in pixels
};

BaseUnits BaseUnitsOf(const QFontMetrics& metrics);

QRect DialogUnitsToPixels(const QRect& units, BaseUnits base);

// A width that the dialog's code gives in pixels (the list's columns) was
// chosen for the template's font, "System", whose average character is 8
// pixels wide; it scales with the dialog font as horizontal dialog units do.
int TemplatePixelsToPixels(int pixels, BaseUnits base);

}  // namespace vantrel
