/* SPDX-License-Identifier: MIT */
// The window system's start: without a display Qt ends the program with an
// abort and an advice to reinstall it. While the guard lives, a fatal
// message of Qt's ends the program with exit status 1 and says how to start
// it instead; Qt's other messages wait, and go out as usual once it ends.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vantrel {

class WindowSystemStart {
public:
    WindowSystemStart();
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart&) = delete;
    WindowSystemStart& operator=(const WindowSystemStart&) = delete;

    // What the program says before ending when the window system cannot be
    // reached, then what Qt said of it.
    static QString Advice(const QStringList& reasons);

private:
    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler previous_;
};

}  // namespace vantrel
