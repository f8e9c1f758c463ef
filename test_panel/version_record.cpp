// SPDX-License-Identifier: MIT
#include "version_record.h"

#include <QFileInfo>
#include <QStringList>

namespace vantrel {

// One constant record feeds both functions, which build their strings anew on each call, so a
// change here reaches the application name and version that Qt reports.
const VersionRecord kVersionRecord = {
    {1, 0, 0, 1},
    "Vantrel.exe",
};

QString ProgramName() { return QFileInfo(QString::fromLatin1(kVersionRecord.originalFilename)).completeBaseName(); }

QString ProgramVersion() {
    QStringList parts;
    for (const uint16_t part : kVersionRecord.fileVersion) parts << QString::number(part);
    return parts.join(u'.');
}

}  // namespace vantrel
