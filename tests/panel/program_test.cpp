// SPDX-License-Identifier: MIT
// The program as a whole: the application object runs the dialog and ends
// with it, and the program binds exactly the library functions it uses
// when it is loaded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "panel_app.h"
#include "panel_dialog.h"

namespace vantrel::test {
namespace {

CPanelDlg* ShownPanel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<CPanelDlg*>(widget);
        // Skips a dialog that exists but is not on screen yet, so the caller can simply try again.
        if (panel != nullptr && panel->isVisible()) return panel;
    }
    return nullptr;
}

TEST(PanelApp, RunsTheDialogModallyAndEndsWhenItCloses) {
    // QApplication keeps references to argc and argv, so both are declared before the application
    // and outlive it.
    int argc = 1;
    char program[] = "Vantrel";
    char* argv[] = {program, nullptr};
    CPanelApp application(argc, argv);
    EXPECT_EQ(QApplication::applicationName(), "Vantrel");
    EXPECT_EQ(QApplication::applicationVersion(), "1.0.0.1");

    QString caption;
    bool modal = false;
    QTimer closer;
    int attempts = 0;
    // InitInstance blocks while the dialog runs, so the checks have to come from a timer served by
    // the dialog's own event loop. The values are copied out before reject() ends that loop.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (CPanelDlg* panel = ShownPanel()) {
            caption = panel->windowTitle();
            modal = panel->isModal();
            panel->reject();
        } else if (++attempts > 500) {
            // Reached after 500 empty ticks of 10 ms, about five seconds.
            QApplication::closeAllWindows();  // never shown: end the test
        }
    });
    closer.start(10);

    EXPECT_FALSE(application.InitInstance());
    EXPECT_EQ(caption, "VORMEL ORBEX-7");
    EXPECT_TRUE(modal);
    EXPECT_EQ(ShownPanel(), nullptr);
    // Stricter than the check above: not even a hidden dialog may be left.
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<CPanelDlg*>(widget), nullptr);
}

std::string Output(const std::string& command) {
    // pclose as the deleter ends the process on every way out; unique_ptr does not call it for a
    // null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_NE(pipe, nullptr) << command;
    std::string output;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
    return output;
}

std::set<std::string> DynamicSymbols(const std::string& file, const char* which) {
    std::istringstream lines(Output("nm -D --format=just-symbols " + std::string(which) + " '" + file + "'"));
    std::set<std::string> symbols;
    // Cuts off the symbol version, so that "CAN_Init@@V" becomes "CAN_Init" and both files' names
    // compare equal. Without an '@', find gives npos and the whole line is kept.
    for (std::string line; std::getline(lines, line);) symbols.insert(line.substr(0, line.find('@')));
    return symbols;
}

TEST(ProgramBinding, ImportsExactlyTheFiveLibraryFunctions) {
    const std::set<std::string> provided = DynamicSymbols(TELMIRA_CE_FILE, "--defined-only");
    // If nm failed, both sets could be empty; this tells a failed tool from a wrong import list.
    ASSERT_TRUE(provided.contains("CAN_Init")) << "nm read the library";
    std::set<std::string> imported;
    // The program's undefined symbols include those of other libraries, so only names this library
    // defines are kept. Comparing whole sets then catches a missing function as well as an extra
    // one.
    for (const std::string& symbol : DynamicSymbols(VANTREL_FILE, "--undefined-only")) {
        if (provided.contains(symbol)) imported.insert(symbol);
    }
    const std::set<std::string> expected = {"CAN_Config", "CAN_Init", "CAN_ReceiveMsg", "CAN_Reset", "CAN_SendMsg"};
    EXPECT_EQ(imported, expected);
}

TEST(ProgramBinding, BindsAtLoadTimeAndNeedsTheLibrary) {
    const std::string dynamic = Output("readelf -d '" + std::string(VANTREL_FILE) + "'");
    // With this flag the loader resolves all functions at start, so a missing one stops the
    // program there and not at its first call.
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libTELMIRA_CE.so.2]"), std::string::npos) << dynamic;
}

}  // namespace
}  // namespace vantrel::test
