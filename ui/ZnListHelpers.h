#pragma once
// List helpers that need no window: natural comparison of column texts, the text
// a list copies to the clipboard, and column widths shared out by weight.
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// -1, 0 or 1. Both texts lower-cased; the common leading part is skipped up to the
// first difference or the first digit; when both rests begin with a digit, their
// leading decimal numbers decide, else the rests compare as texts. "a2" < "a10".
int CompareNatural(std::u16string_view a, std::u16string_view b);

// The header texts joined with a tab, CRLF; then each selected row (in list
// order) with its cells joined with a tab and CRLF.
std::u16string CopyListAsText(const std::vector<std::u16string>& headers,
                              const std::vector<std::vector<std::u16string>>& rows,
                              const std::vector<bool>& selected);

// Each column's width: weight x available / total, with available = list width -
// 20 (1 when that is not positive) and total = the sum of the weights (1 when not
// positive); widths are 16-bit as the list keeps them.
std::vector<int16_t> ComputeColumnWidths(const std::vector<int32_t>& weights, int32_t listWidth);
