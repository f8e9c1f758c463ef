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

}  // namespace vantrel
