// SPDX-License-Identifier: MIT
// Vantrel: a one-dialog test panel for the CAN ports of TELMIRA_CE.
#include "panel_app.h"

int main(int argc, char** argv) {
    vantrel::CPanelApp application(argc, argv);
    application.InitInstance();
    return 0;
}
