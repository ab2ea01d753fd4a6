#pragma once
// One row of the search dialog's result list, made from a found alias: the cell
// texts, the row's icon, and the values its columns sort by. Values older than a
// day show negated (stale); the quality and audience columns sort fresh values
// before stale ones before missing ones.
#include <cstdint>
#include <string>
#include <vector>

class CZnKadFileAlias;

enum ZnSearchColumn : int32_t {
    kSearchColumnName,
    kSearchColumnGenre,
    kSearchColumnBitrate,
    kSearchColumnQuality,
    kSearchColumnAudience,
    kSearchColumnDescription,
    kSearchColumnAuthor,
    kSearchColumnPublisher,
    kSearchColumnLastModified,
    kSearchColumnCount,
};

struct ZnSearchResultRow {
    // A value of the alias with its age (seconds); absent when the alias has none.
    struct Aged {
        bool present = false;
        int64_t value = 0;
        uint32_t age = 0;
    };
    static constexpr uint32_t kStaleAge = 86401;   // shown negated from this age on
    static constexpr uint32_t kFreshBelow = 86400; // sorted as fresh below this age

    uint32_t index = 0;  // the alias's object index: the row's item data
    std::vector<std::u16string> cells = std::vector<std::u16string>(kSearchColumnCount);
    int32_t icon = 1;    // image 0 (good), 1 (unknown or poor) or 2 (excellent)
    Aged quality;        // attribute 15, 0 to 1000
    Aged audience;       // attribute 12, the audience count (shown as its bit length)
    Aged bitrate;        // attribute 16
    Aged newest;         // the alias's newest value (its age only)
};

// The row of an alias; a channel of another type than 1 gets an empty row.
ZnSearchResultRow MakeSearchResultRow(const CZnKadFileAlias& alias, uint32_t index);

// The order of two rows for a sort by `column`: < 0 when `a` comes first. With
// `flag` 0 quality and audience put the greater first and texts sort descending;
// with 1 the reverse.
int CompareSearchResultRows(const ZnSearchResultRow& a, const ZnSearchResultRow& b, int32_t column, int32_t flag);

// The gauge's value as the cell shows it: quality (value + 5) / 10, audience the
// count's bit length, each negated when stale.
int64_t GaugeValue(const ZnSearchResultRow::Aged& value, bool quality);
