/*
 * Fetches a command's entry from the string table on each call and cuts it at the first line
 * break, prompt before and short name after.
 */
#include "ui/ZnCommandTexts.h"

#include "core/ZnLocalizedString.h"

std::u16string CommandPrompt(int32_t command) {
    const std::u16string entry = GetLocalizedString(command);
    return entry.substr(0, entry.find(u'\n'));
}

std::u16string CommandShortName(int32_t command, std::u16string_view fallback) {
    const std::u16string entry = GetLocalizedString(command);
    const size_t cut = entry.find(u'\n');
    // A break at the very end counts as no short name.
    if (cut == std::u16string::npos || cut + 1 == entry.size())
        return std::u16string(fallback);
    return entry.substr(cut + 1);
}
