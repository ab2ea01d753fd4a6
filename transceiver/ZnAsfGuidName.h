#pragma once
// The ASF object GUIDs the program knows by name. The parsers compare GUIDs by
// value through the constants below; the names are for dumps and diagnostics and
// are registered in the process-wide GUID-name map at start-up.
#include <cstdint>

#include "core/ZnGuid.h"

struct ZnAsfGuidName {
    const char16_t* name;
    ZnGuid guid;
};

// In registration order. "IID_MmsHeader2" repeats the GUID of "IID_MmsReserved1";
// being registered later, its name is the one that stays.
extern const ZnAsfGuidName AsfGuidNameTable[30];
constexpr int32_t kAsfGuidNameCount = 30;

// The name a GUID ends up with after the whole table is registered; null when the
// GUID is not an ASF one.
const char16_t* FindAsfGuidName(const ZnGuid& guid);

// Registers the table, in order, through the given registrar (the GUID-name map's
// RegisterGuidName).
void RegisterAsfGuidNames(void (*registerGuidName)(const ZnGuid& guid, const char16_t* name));

namespace AsfGuid {
inline constexpr ZnGuid Header{0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
inline constexpr ZnGuid Data{0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
inline constexpr ZnGuid FileProperties{0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
inline constexpr ZnGuid StreamProperties{0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
inline constexpr ZnGuid StreamBitrateProperties{0x7BF875CE, 0x468D, 0x11D1, {0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2}};
inline constexpr ZnGuid ContentDescription{0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
inline constexpr ZnGuid AudioMedia{0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
inline constexpr ZnGuid VideoMedia{0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
inline constexpr ZnGuid NoErrorCorrection{0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
} // namespace AsfGuid
