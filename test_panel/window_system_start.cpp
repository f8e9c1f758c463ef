// SPDX-License-Identifier: MIT
#include "window_system_start.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel {
namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Qt's messages during the start, in order; module-level, as the handler is
// a plain function.
std::vector<HeldMessage>& HeldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

}  // namespace

WindowSystemStart::WindowSystemStart() : previous_(qInstallMessageHandler(Hold)) {}

WindowSystemStart::~WindowSystemStart() {
    qInstallMessageHandler(previous_);
    for (const HeldMessage& message : HeldMessages()) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    HeldMessages().clear();
}

QString WindowSystemStart::Advice(const QStringList& reasons) {
    QString advice = QStringLiteral(
        "Vantrel: no window system to show the panel on. Start it on a desktop, or without one with "
        "QT_QPA_PLATFORM=offscreen Vantrel (nothing is shown) or under a virtual display: xvfb-run Vantrel.\n");
    for (const QString& reason : reasons) advice += QStringLiteral("Qt: ") + reason + QLatin1Char('\n');
    return advice;
}

// Qt's fatal message at the start ends in its advice to reinstall, which
// is wrong here: what it said before, about the display, goes out instead.
void WindowSystemStart::Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        HeldMessages().push_back({type, QByteArray(context.category ? context.category : ""), text});
        return;
    }
    QStringList reasons;
    for (const HeldMessage& message : HeldMessages()) reasons << message.text;
    std::fputs(Advice(reasons).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace vantrel
