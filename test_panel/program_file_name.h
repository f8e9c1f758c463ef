// SPDX-License-Identifier: MIT
// The name of the running program as its file system knows it.
#pragma once

#include <QString>

namespace vantrel {

// A path's file name without its last extension: "Vantrel" for
// /usr/bin/Vantrel and for /opt/panel/Vantrel.bin alike.
QString FileNameWithoutExtension(const QString& path);

// The running program's file name without extension: the caption of a box
// shown with none of its own.
QString ProgramFileName();

}  // namespace vantrel
