// SPDX-License-Identifier: MIT
#include "panel_app.h"

#include "panel_dialog.h"
#include "version_record.h"

namespace vantrel {

// Starts Qt and names the program, then shows the dialog; widgets need a living QApplication, so
// the constructor must run before InitInstance.
CPanelApp::CPanelApp(int& argc, char** argv) : application_(argc, argv) {
    QApplication::setApplicationName(ProgramName());
    QApplication::setApplicationVersion(ProgramVersion());
}

bool CPanelApp::InitInstance() {
    CPanelDlg dialog;
    dialog.exec();
    return false;
}

}  // namespace vantrel
