#pragma once
// Names and user texts of the transceiver's numbered values (states, commands,
// phases): the shared "Unknown" forms and the look-up through the string table.
#include <cstdint>
#include <span>
#include <string>

// "Unknown %d" with the value: the dump name of a value that has none.
std::u16string FtUnknownValueName(int32_t value);
// The name at `value` in a table indexed from 0; a null entry or a value outside
// the table gives the unknown name.
std::u16string FtValueName(std::span<const char* const> names, int32_t value);
// The user text of string id 10039 ("Unknown %1") with the value in decimal.
std::u16string FtUnknownValueText(int32_t value);
// The localized text of `id`; the unknown text of `value` when id is 0 or the
// string table has no text for it (a language file may lack one).
std::u16string FtLocalizedValueText(int32_t id, int32_t value);

// A run of consecutive values shown by consecutive string ids.
struct ZnFtTextRange {
    int32_t firstValue;
    int32_t lastValue;
    int32_t firstStringId;
};
// The string id of `value` in the first range that holds it, else 0.
int32_t FtFindStringId(std::span<const ZnFtTextRange> ranges, int32_t value);
