// The panel under test: a CPanelDlg whose boxes are recorded instead of
// shown, on the recording stream driver, with the panel state reset.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <memory>
#include <vector>

#include "panel_dialog.h"
#include "recording_driver.h"

namespace vantrel::test {

struct Box {
    QString message;
    QString caption;
    bool pollingWhenShown;
};

class ObservedPanel : public CPanelDlg {
public:
    std::vector<Box> boxes;

protected:
    void ShowMessageBox(const QString& message, const QString& caption) override {
        boxes.push_back({message, caption, PollTimer().isActive()});
    }
};

// Builds a fresh panel, shown on the offscreen platform.
std::unique_ptr<ObservedPanel> MakePanel();

class PanelTest : public telmira::test::RecordingDriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QLineEdit* Field(int id) const;
    QComboBox* BitRateBox() const;
    // Replaces a field's text as a user would: select all, then type.
    void Type(int id, const QString& text) const;
    void Click(int id) const;
    // Opens board 0 `port` through the panel, then forgets the driver calls.
    void OpenPort(int port) const;

    std::unique_ptr<ObservedPanel> panel_;
};

}  // namespace vantrel::test
