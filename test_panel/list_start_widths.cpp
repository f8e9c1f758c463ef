// SPDX-License-Identifier: MIT
#include "list_start_widths.h"

#include <algorithm>

#include <QHeaderView>

#include "received_frames_model.h"

namespace vantrel {
namespace {

// The widest value of a column's digits: every value of that many digits is
// at most as wide.
QString WidestDigits(const QFontMetrics& metrics, WholeDigits whole) {
    QChar widest;
    int widestAdvance = -1;
    for (const char* digit = whole.digits; *digit != '\0'; ++digit) {
        const QChar character = QLatin1Char(*digit);
        const int advance = metrics.horizontalAdvance(character);
        if (advance > widestAdvance) {
            widest = character;
            widestAdvance = advance;
        }
    }
    return QString(whole.count, widest);
}

int StartWidth(const FrameListView& list, const ListColumn& column, BaseUnits base) {
    return std::max(TemplatePixelsToPixels(column.width, base),
                    list.SectionWidthForText(WidestDigits(list.fontMetrics(), column.whole)));
}

}  // namespace

void SetStartWidths(FrameListView& list, BaseUnits base) {
    for (int column = 0; column < kListColumnCount; ++column) {
        list.horizontalHeader()->resizeSection(column, StartWidth(list, kListColumns[column], base));
    }
}

}  // namespace vantrel
