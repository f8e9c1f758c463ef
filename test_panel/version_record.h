/* SPDX-License-Identifier: MIT */
// The program's version record: what it says about itself.
#pragma once

#include <array>
#include <cstdint>

#include <QString>

namespace vantrel {

// What the program reads of it: its version and its file name.
struct VersionRecord {
    std::array<uint16_t, 4> fileVersion;
    const char* originalFilename;
};

extern const VersionRecord kVersionRecord;

// The program's name: its file name without extension ("Vantrel").
QString ProgramName();

// The file version as dotted numbers ("1.0.0.1").
QString ProgramVersion();

}  // namespace vantrel
