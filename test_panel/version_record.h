// The program's version record: what it says about itself.
#pragma once

#include <array>
#include <cstdint>

#include <QString>

namespace vantrel {

struct VersionRecord {
    std::array<uint16_t, 4> fileVersion;
    std::array<uint16_t, 4> productVersion;
    uint32_t fileOs;
    uint32_t fileType;
    const char* translation;  // language and code page of the strings below
    const char* companyName;
    const char* legalTrademarks;
    const char* fileDescription;
    const char* fileVersionText;
    const char* internalName;
    const char* originalFilename;
    const char* productName;
    const char* productVersionText;
};

extern const VersionRecord kVersionRecord;

// The program's name: its file name without extension ("Vantrel").
QString ProgramName();

// The file version as dotted numbers ("1.0.0.1").
QString ProgramVersion();

}  // namespace vantrel
