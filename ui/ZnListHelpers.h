#pragma once
// List helpers that need no window: natural comparison of column texts, the text
// a list copies to the clipboard, and column widths shared out by weight.
#include "ui/ZnDisplayCommand.h"

class CZnWindowMirror;
class ZnParamMessageList;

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

// One change to a combo box's items, in the order the display applies them.
struct ZnComboEdit {
    enum class Kind : uint8_t { kDelete, kInsert };
    Kind kind = Kind::kDelete;
    int32_t index = 0;
    std::u16string text;  // kInsert
    bool operator==(const ZnComboEdit&) const = default;
};

// Brings the items shown to the first `count` of `texts` with the fewest visible
// changes, so a list refreshed every second does not flicker: surplus items go
// from the end, an item whose text differs is deleted and inserted again in its
// place, missing ones are appended. `shown` is updated; the edits are returned
// (none when the texts are those shown).
std::vector<ZnComboEdit> SetComboItems(std::vector<std::u16string>& shown, const std::u16string* texts, size_t count);

// A list's rows as its owner keeps them: the cells of each row and, in the same
// order, each row's item data (the owner's key for the row, 0 for none).
// The row of `data`, -1 when no row has it.
int32_t FindItemByData(const std::vector<uint64_t>& itemData, uint64_t data);
// The order of two rows given by their data for a sort by `column`: their texts
// compared naturally, negated for a descending sort; 0 when either row is
// missing or the column is out of range.
int CompareItemsByColumn(const std::vector<std::vector<std::u16string>>& rows, const std::vector<uint64_t>& itemData,
                         uint64_t a, uint64_t b, int32_t column, bool ascending);

// True when the list has at most one item or every item holds the first item's
// value under `key` (`missing` standing in for an item without the key): a sheet
// of several channels shows a value only when all of them share it.
bool AllListItemsEqual(const ZnParamMessageList& list, int32_t key, uint32_t missing);

// A list's column weights: each column's width as the owner last set it.
std::vector<int32_t> CaptureColumnWeights(const CZnWindowMirror& window, int32_t list);
// Shares the list's current width out among its columns by weight (see
// ComputeColumnWidths); with `fitValues` the display widens a column its values
// would not fit (the list then scrolls sideways). A weight count other than the
// column count raises a diagnostic flag once.
void ApplyColumnWeights(CZnWindowMirror& window, int32_t list, const std::vector<int32_t>& weights,
                        bool fitValues = false);
