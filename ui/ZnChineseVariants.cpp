/*
 * Turns each character of a text into its simplified or traditional form by looking it up in a
 * sorted table. The two tables are parsed from a built-in resource on the first call and shared by
 * all later ones. Parsing sorts them, and the binary search in the fold depends on that order.
 */
#include "ui/ZnChineseVariants.h"

#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Table = std::vector<std::pair<char16_t, char16_t>>;

struct Tables {
    Table toTraditional;
    Table toSimplified;
};

// The compiled-in tables: under "[SimplifiedToTraditional]" and
// "[TraditionalToSimplified]" one pair a line, a character and its other form.
Tables LoadTables() {
    Tables tables;
    const std::optional<std::string_view> text = FindBuiltInResource("chinesevariants.txt");
    // Without the resource both tables stay empty, so folding returns its input unchanged.
    if (!text)
        return tables;
    Table* current = nullptr;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // The last line may lack a line break; end + 1 would then lie past the end, which
        // remove_prefix does not allow.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line == "[SimplifiedToTraditional]")
            current = &tables.toTraditional;
        else if (line == "[TraditionalToSimplified]")
            current = &tables.toSimplified;
        else if (current && !line.empty() && line.front() != '#') {
            const std::u16string pair = platform::Utf8ToUtf16(line);
            // Two UTF-16 units mean one unit for each form. A pair with a character outside the
            // basic plane takes more units and is left out, because folding replaces single units.
            if (pair.size() == 2)
                current->emplace_back(pair[0], pair[1]);
        }
    }
    // Pairs sort by first and then by second, so if a character is listed twice the lookup finds
    // the entry with the lower replacement.
    for (Table* table : {&tables.toTraditional, &tables.toSimplified})
        std::sort(table->begin(), table->end());
    return tables;
}

const Tables& GetTables() {
    // Initialised once, even when several threads call first at the same time, and constant from
    // then on.
    static const Tables tables = LoadTables();
    return tables;
}

} // namespace

std::u16string FoldChineseVariants(std::u16string_view text, ZnChineseFold fold) {
    const Table& table = fold == ZnChineseFold::kToSimplified ? GetTables().toSimplified : GetTables().toTraditional;
    // One unit replaces one unit, so the length and the offsets stay those of the input.
    std::u16string folded(text);
    for (char16_t& unit : folded) {
        const auto it = std::lower_bound(table.begin(), table.end(), unit,
                                         [](const auto& entry, char16_t key) { return entry.first < key; });
        if (it != table.end() && it->first == unit)
            unit = it->second;
    }
    return folded;
}
