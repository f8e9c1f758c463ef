// SPDX-License-Identifier: MIT
#include "program_file_name.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vantrel {

// Cuts at the last dot only, so panel.v2.exe gives panel.v2; ProgramFileName applies it to the
// running executable's path.
QString FileNameWithoutExtension(const QString& path) { return QFileInfo(path).completeBaseName(); }

QString ProgramFileName() { return FileNameWithoutExtension(QCoreApplication::applicationFilePath()); }

}  // namespace vantrel
