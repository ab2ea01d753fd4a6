/*
 * Works out list and combo box contents as plain values, and touches a window only in the two
 * column weight functions at the end. Sorting goes from item data to a row, from the row to a
 * cell, and then through CompareNatural. Column widths go the other way round: the widths captured
 * from a list serve later as weights, which ComputeColumnWidths scales to the list's new width.
 * The caller keeps rows, item data and shown items, and must keep rows and item data in the same
 * order.
 */
#include "ui/ZnListHelpers.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessageList.h"
#include "ui/ZnWindowMirror.h"

#include <algorithm>

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The leading decimal number, saturating instead of overflowing.
uint64_t LeadingNumber(std::u16string_view text) {
    // Above (UINT64_MAX - 9) / 10 another digit might not fit, so the value jumps to UINT64_MAX
    // and stays there, as that is above the limit too. Numbers too long for 64 bits therefore tie
    // here and are left to the text comparison.
    uint64_t value = 0;
    for (char16_t c : text) {
        if (!IsDigit(c))
            break;
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(c - u'0');
    }
    return value;
}

// Reduces a comparison result of any size to -1, 0 or 1, which can also be negated without
// overflow for a descending sort.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

} // namespace

int CompareNatural(std::u16string_view a, std::u16string_view b) {
    const std::u16string lowerA = ZnToLower(a);
    const std::u16string lowerB = ZnToLower(b);
    size_t i = 0;
    // Stops at a digit even when both sides share it, so that whole numbers are compared: "a12"
    // and "a102" give 12 and 102, not the remainders "2" and "02".
    while (i < lowerA.size() && i < lowerB.size() && lowerA[i] == lowerB[i] && !IsDigit(lowerA[i]))
        ++i;
    const std::u16string_view restA = std::u16string_view(lowerA).substr(i);
    const std::u16string_view restB = std::u16string_view(lowerB).substr(i);
    if (!restA.empty() && !restB.empty() && IsDigit(restA.front()) && IsDigit(restB.front())) {
        const uint64_t numberA = LeadingNumber(restA);
        const uint64_t numberB = LeadingNumber(restB);
        if (numberA != numberB)
            return numberA < numberB ? -1 : 1;
    }
    // Equal numbers end here too, so "a02" and "a2" do not tie: "02" sorts before "2" as text.
    return Sign(restA.compare(restB));
}

std::u16string CopyListAsText(const std::vector<std::u16string>& headers,
                              const std::vector<std::vector<std::u16string>>& rows,
                              const std::vector<bool>& selected) {
    const auto line = [](const std::vector<std::u16string>& cells) {
        std::u16string text;
        for (size_t i = 0; i < cells.size(); ++i)
            text += (i ? u"\t" : u"") + cells[i];
        return text + u"\n";
    };
    std::u16string text = line(headers);
    // Stops at the shorter of the two vectors, so a row without a selection flag is left out.
    for (size_t row = 0; row < rows.size() && row < selected.size(); ++row)
        if (selected[row])
            text += line(rows[row]);
    return text;
}

std::vector<int16_t> ComputeColumnWidths(const std::vector<int32_t>& weights, int32_t listWidth) {
    int64_t total = 0;
    for (int32_t weight : weights)
        total += weight;
    if (total <= 0)
        total = 1;
    // With weights 1 and 3 and a list width of 420, 400 is available and the columns get 100 and
    // 300. Division rounds down, so three equal weights sharing 100 get 33 each and 1 stays
    // unused. The product is taken in 64 bits before dividing.
    const int64_t available = listWidth - 20 > 0 ? listWidth - 20 : 1;
    std::vector<int16_t> widths;
    widths.reserve(weights.size());
    for (int32_t weight : weights)
        widths.push_back(int16_t(int64_t(weight) * available / total));
    return widths;
}

// Example: shown A, B, C and new texts A, X give delete 2, delete 1, insert X at 1. The edits must
// be applied in that order, as each index refers to the list left by the edits before it.
std::vector<ZnComboEdit> SetComboItems(std::vector<std::u16string>& shown, const std::u16string* texts, size_t count) {
    std::vector<ZnComboEdit> edits;
    if (!texts)
        count = 0;
    // Deleting from the end keeps the indexes of the remaining items unchanged.
    while (shown.size() > count) {
        edits.push_back({ZnComboEdit::Kind::kDelete, int32_t(shown.size() - 1), {}});
        shown.pop_back();
    }
    for (size_t i = 0; i < count; ++i) {
        if (i < shown.size()) {
            if (shown[i] == texts[i])
                continue;
            edits.push_back({ZnComboEdit::Kind::kDelete, int32_t(i), {}});
            shown[i] = texts[i];
        } else {
            shown.push_back(texts[i]);
        }
        edits.push_back({ZnComboEdit::Kind::kInsert, int32_t(i), texts[i]});
    }
    return edits;
}

// With duplicate data the first row is returned, so rows sharing a key, such as 0, cannot be told
// apart by it.
int32_t FindItemByData(const std::vector<uint64_t>& itemData, uint64_t data) {
    const auto it = std::find(itemData.begin(), itemData.end(), data);
    return it == itemData.end() ? -1 : int32_t(it - itemData.begin());
}

int CompareItemsByColumn(const std::vector<std::vector<std::u16string>>& rows, const std::vector<uint64_t>& itemData,
                         uint64_t a, uint64_t b, int32_t column, bool ascending) {
    const int32_t rowA = FindItemByData(itemData, a);
    const int32_t rowB = FindItemByData(itemData, b);
    if (rowA < 0 || rowB < 0 || column < 0 || size_t(rowA) >= rows.size() || size_t(rowB) >= rows.size())
        return 0;
    const auto& cellsA = rows[size_t(rowA)];
    const auto& cellsB = rows[size_t(rowB)];
    if (size_t(column) >= cellsA.size() || size_t(column) >= cellsB.size())
        return 0;
    const int order = CompareNatural(cellsA[size_t(column)], cellsB[size_t(column)]);
    return ascending ? order : -order;
}

// An item without the key equals one that stores the value of missing.
bool AllListItemsEqual(const ZnParamMessageList& list, int32_t key, uint32_t missing) {
    const auto valueOf = [&](const CZnParamMessage& item) {
        return item.HasParam(key) ? item.GetParamUInt(key) : missing;
    };
    const auto* head = list.GetHead();
    if (!head)
        return true;
    const uint32_t first = valueOf(head->value);
    for (const auto* node = head->next; node; node = node->next)
        if (valueOf(node->value) != first)
            return false;
    return true;
}

std::vector<int32_t> CaptureColumnWeights(const CZnWindowMirror& window, int32_t list) {
    return window.GetColumnWidths(list);
}

void ApplyColumnWeights(CZnWindowMirror& window, int32_t list, const std::vector<int32_t>& weights,
                        bool fitValues) {
    // The list's text holds its column headings joined by tabs, so the column count is the number
    // of tabs plus one. On a mismatch the widths are still computed and set, one for each weight.
    const size_t columns = std::count(window.GetText(list).begin(), window.GetText(list).end(), u'\t') + 1;
    if (columns != weights.size())
        ZN_DEBUG_FLAG("column weights for another number of columns");
    const std::vector<int16_t> widths = ComputeColumnWidths(weights, window.GetPlace(list).width);
    window.SetColumnWidths(list, std::vector<int32_t>(widths.begin(), widths.end()), fitValues);
}
