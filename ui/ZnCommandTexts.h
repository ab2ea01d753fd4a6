#pragma once
// A menu command's texts from the string table entry of its id: the prompt the
// status bar shows while the item is highlighted, "\n", and the short name the
// toolbar shows. A language file replaces both with the entry.
#include <cstdint>
#include <string>
#include <string_view>

// The prompt (empty when the table has no entry for the command).
std::u16string CommandPrompt(int32_t command);
// The short name; `fallback` when the entry has none.
std::u16string CommandShortName(int32_t command, std::u16string_view fallback);
