/* SPDX-License-Identifier: MIT */
// CPanelApp: Vantrel's application object. It owns the Qt application and
// does nothing but run the panel's dialog.
#pragma once

#include <QApplication>

namespace vantrel {

class CPanelApp {
public:
    CPanelApp(int& argc, char** argv);

    // Runs the dialog modally and returns when it closes; false, so that the
    // program ends after the dialog.
    bool InitInstance();

private:
    QApplication application_;
};

}  // namespace vantrel
