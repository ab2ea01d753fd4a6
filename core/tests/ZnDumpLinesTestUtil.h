#pragma once
// Dump lines as UTF-8 texts, for comparing in tests.
#include <string>
#include <vector>

#include "core/ZnStringList.h"
#include "platform/Utf.h"

inline std::vector<std::string> Utf8Lines(const ZnStringList& lines) {
    std::vector<std::string> out;
    for (const std::u16string& line : lines)
        out.push_back(platform::Utf16ToUtf8(line));
    return out;
}
using TextLines = std::vector<std::string>;
