// SPDX-License-Identifier: MIT
// The three group boxes and the two inside "Configure": each title sits on
// its frame's top line, no frame line crosses a title or a control.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include "panel_fixture.h"

namespace vantrel::test {
namespace {

struct Frame {
    QString title;
    QRect titleRect;  // dialog coordinates
    QRect frame;      // dialog coordinates
};

// initFrom takes the box's own rectangle, whose origin is (0, 0), so the style answers in box
// coordinates. Adding pos() moves the result into the parent's coordinates, which are the dialog's
// for a box placed directly on it.
Frame FrameOf(const QGroupBox& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    const auto area = [&](QStyle::SubControl part) {
        return box.style()->subControlRect(QStyle::CC_GroupBox, &option, part, &box).translated(box.pos());
    };
    return {box.title(), area(QStyle::SC_GroupBoxLabel), area(QStyle::SC_GroupBoxFrame)};
}

// The four lines of a frame, each a pixel thick.
std::array<QRect, 4> LinesOf(const QRect& frame) {
    // QRect's right() and bottom() name the last pixel inside, so all four lines lie within the
    // frame. A frame at (10, 20) of 100 by 50 has its right line at x = 109 and its bottom line at
    // y = 69.
    return {QRect(frame.left(), frame.top(), frame.width(), 1), QRect(frame.left(), frame.bottom(), frame.width(), 1),
            QRect(frame.left(), frame.top(), 1, frame.height()), QRect(frame.right(), frame.top(), 1, frame.height())};
}

class GroupBoxTest : public PanelTest {
protected:
    std::vector<Frame> Frames() const {
        std::vector<Frame> frames;
        for (const QWidget* control : panel_->Controls()) {
            if (const auto* box = qobject_cast<const QGroupBox*>(control)) frames.push_back(FrameOf(*box));
        }
        return frames;
    }
};

TEST_F(GroupBoxTest, EachTitleSitsOnItsFramesTopLine) {
    const std::vector<Frame> frames = Frames();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_EQ(frames.size(), 5u);
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.title.toStdString());
        // Both comparisons are strict: a title with top 10 and height 16 ends at row 25, so the
        // line must lie in rows 11 to 24.
        EXPECT_GT(frame.frame.top(), frame.titleRect.top());
        EXPECT_LT(frame.frame.top(), frame.titleRect.bottom());
        EXPECT_GT(frame.titleRect.left(), frame.frame.left()) << "the title starts inside the line";
    }
}

TEST_F(GroupBoxTest, NoFrameLineCrossesATitleOrAControl) {
    const std::vector<Frame> frames = Frames();
    for (const Frame& frame : frames) {
        for (const QRect& line : LinesOf(frame.frame)) {
            for (const Frame& other : frames) {
                // A frame's own title is left out because it has to overlap the top line.
                // Comparing addresses works since both loops walk the same vector by reference.
                if (&other != &frame) {
                    EXPECT_FALSE(line.intersects(other.titleRect))
                        << frame.title.toStdString() << " crosses " << other.title.toStdString();
                }
            }
            for (const QWidget* control : panel_->Controls()) {
                // A group box's geometry contains its own frame, so it would count as crossed by
                // its own lines.
                if (qobject_cast<const QGroupBox*>(control) != nullptr) continue;
                EXPECT_FALSE(line.intersects(control->geometry()))
                    << frame.title.toStdString() << " crosses " << control->objectName().toStdString() << " "
                    << control->accessibleName().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::test
