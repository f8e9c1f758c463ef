// SPDX-License-Identifier: MIT
// The send header: one label holding the template's string, whose words
// stand each centred over the field it names.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include "column_header_label.h"
#include "panel_fixture.h"

namespace vantrel::test {
namespace {

// Checks the label above the send fields in three ways: the text it holds, the rectangle it
// computes for each word and the pixels it paints. Header() finds the label by its class among the
// panel's controls. The words come in the order of kMessageFields, so WordRect(i) belongs to field
// i. The runs of spaces are part of the expected text, while the places of the words are measured
// against the fields.
const QString kHeader =
    QStringLiteral(" MOD     ID(Hex)          RTR    DLC    D0     D1       D2      D3     D4    D5     D6     D7");

class SendHeaderTest : public PanelTest {
protected:
    // Gives the first label of this class, or null if the panel has none; callers assert on that
    // before using it.
    ColumnHeaderLabel* Header() const {
        for (QWidget* control : panel_->Controls()) {
            if (auto* header = qobject_cast<ColumnHeaderLabel*>(control)) return header;
        }
        return nullptr;
    }
};

// Compares grey levels from 0 to 255. On a background of 240, black differs by 240 and is ink,
// while a faint edge pixel of 200 differs by 40 and is not.
bool IsInk(QRgb pixel, QRgb background) { return std::abs(qGray(pixel) - qGray(background)) > 64; }

TEST_F(SendHeaderTest, KeepsTheTemplatesStringForReadersAndTests) {
    ColumnHeaderLabel* header = Header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), kHeader);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), kHeader);
    EXPECT_EQ(header->Words(),
              QStringList({"MOD", "ID(Hex)", "RTR", "DLC", "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"}));
}

TEST_F(SendHeaderTest, EachWordStandsCentredOverItsField) {
    const ColumnHeaderLabel* header = Header();
    ASSERT_NE(header, nullptr);
    for (size_t i = 0; i < std::size(kMessageFields); ++i) {
        const QWidget* field = panel_->Control(kMessageFields[i]);
        SCOPED_TRACE(field->accessibleName().toStdString());
        // geometry() is relative to the parent, WordRect() to the label. Subtracting the label's
        // position brings both into one system, provided that field and label share a parent.
        const QRect span = field->geometry().translated(-header->pos());
        const QRect word = header->WordRect(static_cast<int>(i));
        ASSERT_FALSE(word.isNull());
        // Centres are whole pixels, so rounding may put them one apart.
        EXPECT_LE(std::abs(word.center().x() - span.center().x()), 1) << "centred over the field";
        EXPECT_GE(word.left(), span.left()) << "within the field's width";
        EXPECT_LE(word.right(), span.right());
        EXPECT_TRUE(header->rect().contains(word)) << "inside the label";
        EXPECT_LT(header->geometry().bottom(), field->geometry().top()) << "above the field";
    }
}

// What is painted, not only what is computed: every inked column of the
// label lies under one word, and every word has ink.
TEST_F(SendHeaderTest, PaintsTheWordsWhereItPlacesThem) {
    ColumnHeaderLabel* header = Header();
    ASSERT_NE(header, nullptr);
    const QImage image = header->grab().toImage();
    const QRgb background = header->palette().color(header->backgroundRole()).rgb();
    const qreal scale = image.devicePixelRatio();
    std::vector<bool> inked(static_cast<size_t>(header->width()), false);
    for (int x = 0; x < header->width(); ++x) {
        for (int y = 0; y < header->height() && !inked[static_cast<size_t>(x)]; ++y) {
            // The image is in device pixels: at a scale of 2, column 10 of the label is sampled at
            // pixel 20.
            inked[static_cast<size_t>(x)] = IsInk(image.pixel(int(x * scale), int(y * scale)), background);
        }
    }
    const int words = static_cast<int>(header->Words().size());
    const auto underAWord = [&](int x) {
        for (int i = 0; i < words; ++i) {
            // One pixel of slack on each side allows for glyph edges that reach past the computed
            // rectangle.
            if (x >= header->WordRect(i).left() - 1 && x <= header->WordRect(i).right() + 1) return true;
        }
        return false;
    };
    for (int x = 0; x < header->width(); ++x) {
        EXPECT_TRUE(!inked[static_cast<size_t>(x)] || underAWord(x)) << "ink at x " << x << " under no word";
    }
    for (int i = 0; i < words; ++i) {
        const QRect word = header->WordRect(i);
        bool any = false;
        // QRect::right() is the last column inside the rectangle, hence the <=.
        for (int x = word.left(); x <= word.right(); ++x) any = any || inked[static_cast<size_t>(x)];
        EXPECT_TRUE(any) << header->Words()[i].toStdString() << " not painted";
    }
}

}  // namespace
}  // namespace vantrel::test
