/* SPDX-License-Identifier: MIT */
// The panel under test: a CPanelDlg whose boxes are recorded instead of
// shown, on the recording stream driver, with the panel state reset.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

#include "panel_dialog.h"
#include "recording_driver.h"
#include "resource_ids.h"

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
    void MessageBox(const QString& message, const QString& caption) override {
        boxes.push_back({message, caption, PollTimer().isActive()});
    }
};

// Builds a fresh panel, shown on the offscreen platform.
std::unique_ptr<ObservedPanel> MakePanel();

// The message fields in the send header's order.
inline constexpr int kMessageFields[] = {IDC_MOD, IDC_ID, IDC_RTR, IDC_DLC, IDC_D0, IDC_D1,
                                         IDC_D2,  IDC_D3, IDC_D4,  IDC_D5,  IDC_D6, IDC_D7};
using MessageTexts = std::array<const char*, 12>;  // MOD, ID, RTR, DLC, D0 to D7

// The 13 cell texts of one list row.
QStringList RowTexts(const CPanelDlg& panel, int row);

// A fresh panel and the user's ways of working it.
class PanelUser {
protected:
    PanelUser() : panel_(MakePanel()) {}

    QLineEdit* Field(int id) const;
    QComboBox* BitRateBox() const;
    // Replaces a field's text as a user would: select all, then type.
    void Type(int id, const QString& text) const;
    void Click(int id) const;

    std::unique_ptr<ObservedPanel> panel_;
};

// The panel on the recording stream driver.
class PanelTest : public telmira::test::RecordingDriverTest, protected PanelUser {
protected:
    void TearDown() override;

    // Opens board 0 `port` through the panel, then forgets the driver calls.
    void OpenPort(int port) const;
};

}  // namespace vantrel::test
