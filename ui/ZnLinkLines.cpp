/*
 * Cuts pasted text into lines and tests them as channel links by parsing; FirstUnopenableLine
 * walks the raw text itself instead of using SplitLinkLines, because it has to count blank lines
 * too.
 */
#include "ui/ZnLinkLines.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

namespace {

bool IsBlank(std::u16string_view line) {
    return line.find_first_not_of(u" \t\r") == std::u16string_view::npos;
}

} // namespace

std::vector<std::u16string> SplitLinkLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (char16_t c : text) {
        if (c == u'\r')
            continue;
        if (c == u'\n') {
            if (!line.empty())
                lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is gathered.
            line.clear();
            continue;
        }
        line += c;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::unique_ptr<CZnParamMessage> ParseOpenableLink(std::u16string_view line, ZnChannelLinkFields& fields) {
    auto parsed = std::make_unique<CZnParamMessage>();
    if (!ParseChannelLink(line, *parsed) || !ExtractChannelLinkFields(*parsed, fields) ||
        !parsed->HasParam(PARAM_FILE_HASH))
        return nullptr;
    return parsed;
}

size_t FirstUnopenableLine(std::u16string_view text) {
    size_t number = 1;
    // The "<=" gives the text after a final "\n" its own pass, and end + 1 then ends the loop:
    // "a\n" runs with start 0 and 2 and stops at 3.
    for (size_t start = 0; start <= text.size(); ++number) {
        const size_t end = std::min(text.find(u'\n', start), text.size());
        const std::u16string_view line = text.substr(start, end - start);
        ZnChannelLinkFields fields;
        if (!IsBlank(line) && !ParseOpenableLink(line, fields))
            return number;
        start = end + 1;
    }
    return 0;
}
