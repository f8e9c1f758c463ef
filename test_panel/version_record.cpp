#include "version_record.h"

#include <QFileInfo>
#include <QStringList>

namespace vantrel {

const VersionRecord kVersionRecord = {
    {1, 0, 0, 1},
    {1, 0, 0, 1},
    4,  // the target's operating-system code
    1,  // an application
    "040704B0",
    " ",
    "",
    "WCE MFC-Anwendung Vantrel",
    "1, 0, 0, 1",
    "Vantrel",
    "Vantrel.exe",
    "Anwendung Vantrel",
    "1, 0, 0, 1",
};

QString ProgramName() { return QFileInfo(QString::fromLatin1(kVersionRecord.originalFilename)).completeBaseName(); }

QString ProgramVersion() {
    QStringList parts;
    for (const uint16_t part : kVersionRecord.fileVersion) parts << QString::number(part);
    return parts.join(u'.');
}

}  // namespace vantrel
