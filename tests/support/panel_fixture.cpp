// SPDX-License-Identifier: MIT
#include "panel_fixture.h"

#include <QTest>

#include "panel_state.h"
#include "received_frames_model.h"

namespace vantrel::test {

// Builds a panel and works it as a user would, with key and mouse events sent to controls looked
// up by ID, then reads the frame list back as text. Panel() is state that outlives a panel, so it
// is reset before the new one is constructed. Waiting until the window is exposed lets the events
// that follow reach a visible window.
std::unique_ptr<ObservedPanel> MakePanel() {
    Panel() = PanelState{};
    auto panel = std::make_unique<ObservedPanel>();
    panel->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    return panel;
}

QStringList RowTexts(const CPanelDlg& panel, int row) {
    QStringList cells;
    const ReceivedFramesModel& frames = panel.Frames();
    for (int column = 0; column < frames.columnCount(); ++column) {
        cells << frames.data(frames.index(row, column), Qt::DisplayRole).toString();
    }
    return cells;
}

void PanelTest::TearDown() {
    // The panel goes while the driver fixture is still set up; left to the member's destructor, it
    // would outlive the base TearDown.
    panel_.reset();
    RecordingDriverTest::TearDown();
}

QLineEdit* PanelUser::Field(int id) const {
    auto* field = qobject_cast<QLineEdit*>(panel_->Control(id));
    EXPECT_NE(field, nullptr) << ControlName(id);
    return field;
}

QComboBox* PanelUser::BitRateBox() const { return qobject_cast<QComboBox*>(panel_->Control(IDC_BAUD)); }

void PanelUser::Type(int id, const QString& text) const {
    QLineEdit* field = Field(id);
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
    // Keys pass through the field's own input limits, so a character it drops shows up here.
    ASSERT_EQ(field->text(), text);
}

void PanelUser::Click(int id) const {
    auto* button = qobject_cast<QPushButton*>(panel_->Control(id));
    ASSERT_NE(button, nullptr) << ControlName(id);
    QTest::mouseClick(button, Qt::LeftButton);
}

void PanelTest::OpenPort(int port) const {
    Type(IDC_PORT, QString::number(port));
    Click(IDC_OPEN);
    ASSERT_TRUE(panel_->boxes.empty());
    driver_->ClearCalls();
}

}  // namespace vantrel::test
