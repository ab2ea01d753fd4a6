/*
 * Fills and reads a profile's table of texts by id. LoadBuiltInStringTable passes the embedded
 * strings.txt to LoadStringTableText, which splits it into lines, unescapes each text and stores
 * it with SetBuiltInString. GetLocalizedString later picks one text of the stored pair under the
 * read lock.
 */
#include "core/ZnLocalizedString.h"

#include "core/ZnAppProfile.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <charconv>

namespace {

std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Two backslashes and an n give one backslash and a line feed: the first is copied, the
        // second starts the escape.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'r' || next == 'n' || next == 't') {
                out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : '\t');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);  // any other backslash stands for itself
    }
    return out;
}

} // namespace

std::u16string GetLocalizedString(const ZnAppProfile& profile, int32_t id) {
    const auto guard = profile.LockForReading();
    const auto& table = profile.GetStringTable();
    const auto found = table.find(id);
    if (found == table.end())
        return {};
    // An empty translation counts as missing, so the built-in text in first is returned.
    return found->second.second.empty() ? found->second.first : found->second.second;
}

std::u16string GetLocalizedString(int32_t id) { return GetLocalizedString(GetAppProfile(), id); }

bool LoadStringTableText(ZnAppProfile& profile, std::string_view text) {
    bool wellFormed = true;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline takes all the rest, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t tab = line.find('\t');
        int32_t id = 0;
        // Without a tab the range is empty, so npos is never added to the pointer. An id such as
        // 12x stops at the x and fails the ptr check.
        const auto parsed = std::from_chars(line.data(), line.data() + (tab == std::string_view::npos ? 0 : tab), id);
        if (tab == std::string_view::npos || tab == 0 || parsed.ec != std::errc() || parsed.ptr != line.data() + tab) {
            wellFormed = false;
            continue;
        }
        profile.SetBuiltInString(id, platform::Utf8ToUtf16(Unescape(line.substr(tab + 1))));
    }
    return wellFormed;
}

bool LoadBuiltInStringTable(ZnAppProfile& profile) {
    const auto text = FindBuiltInResource("strings.txt");
    return text && LoadStringTableText(profile, *text);
}
