// SPDX-License-Identifier: MIT
// Vantrel: a one-dialog test panel for the CAN ports of TELMIRA_CE.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

#include "panel_app.h"
#include "version_record.h"
#include "window_system_start.h"

namespace {

// --help and --version print and end the program before any window system
// is needed, so that they work without a display; other arguments are left
// to Qt's application object.
void AnswerHelpAndVersion(int& argc, char** argv) {
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(vantrel::ProgramName());
    QCoreApplication::setApplicationVersion(vantrel::ProgramVersion() + " (TELMIRA_CE " TELMIRA_RELEASE ")");
    QCommandLineParser parser;
    parser.setApplicationDescription("A one-dialog test panel for the CAN ports of TELMIRA_CE.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help)) parser.showHelp();
    if (parser.isSet(version)) parser.showVersion();
}

}  // namespace

int main(int argc, char** argv) {
    AnswerHelpAndVersion(argc, argv);
    std::optional<vantrel::WindowSystemStart> start(std::in_place);
    vantrel::CPanelApp application(argc, argv);
    start.reset();
    application.InitInstance();
    return 0;
}
