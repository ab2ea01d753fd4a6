/*
 * Turns a found alias into a display row and orders such rows for the list. MakeSearchResultRow
 * reads each number together with its age through AgedInt, formats the cells, and derives the icon
 * last from the stored quality and audience. CompareSearchResultRows sorts those two columns, the
 * bitrate and the last change by the raw values kept in the row, not by the cell texts; the other
 * columns compare their texts in natural order.
 */
#include "ui/ZnSearchResultRow.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnNumberUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Utf.h"
#include "ui/ZnListHelpers.h"

#include <algorithm>
#include <string>

namespace {

constexpr int32_t kLiveStreamType = 1;

ZnSearchResultRow::Aged AgedInt(const CZnKadFileAlias& alias, int32_t attribute) {
    ZnSearchResultRow::Aged aged;
    // The sub-attribute supplies the age and the query supplies the number; if either is lacking
    // the result stays absent, with value 0.
    const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(attribute, false);
    int64_t value = 0;
    if (!sub || !alias.QueryAttributeInt(attribute, false, value))
        return aged;
    aged.present = true;
    aged.value = value;
    aged.age = sub->age;
    return aged;
}

std::u16string Decimal(int64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

int32_t IconOf(const ZnSearchResultRow& row) {
    if (!row.quality.present || !row.audience.present)
        return 1;
    // The older of the two values decides. Quality 650 and audience 40 with ages of 100 and 10000
    // seconds miss the two-hour limit, but pass the eight-hour one and give icon 0.
    const uint32_t age = std::max(row.quality.age, row.audience.age);
    if (age < 7200 && row.quality.value >= 600 && row.audience.value >= 32)
        return 2;
    if (age < 28800 && row.quality.value >= 500 && row.audience.value >= 1)
        return 0;
    return 1;
}

// Fresh values (younger than a day) rank above stale ones, stale above missing.
int Rank(const ZnSearchResultRow::Aged& value) {
    if (!value.present)
        return 0;
    return value.age < ZnSearchResultRow::kFreshBelow ? 2 : 1;
}

template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareAged(const ZnSearchResultRow::Aged& a, const ZnSearchResultRow::Aged& b) {
    // Rank is compared before value, so a fresh 10 ranks above a stale 900. Two absent values both
    // hold 0 and compare equal.
    if (const int rank = Order(Rank(a), Rank(b)))
        return rank;
    return Order(a.value, b.value);
}

} // namespace

int64_t GaugeValue(const ZnSearchResultRow::Aged& value, bool quality) {
    // Quality is rounded to the nearest ten: 994 gives 99 and 995 gives 100. A negative audience
    // is raised to 0 first, since the cast to unsigned would turn it into a huge number with a
    // long bit length.
    const int64_t shown = quality ? (value.value + 5) / 10 : GetBitLength(uint64_t(std::max<int64_t>(value.value, 0)));
    return value.age >= ZnSearchResultRow::kStaleAge ? -shown : shown;
}

ZnSearchResultRow MakeSearchResultRow(const CZnKadFileAlias& alias, uint32_t index) {
    ZnSearchResultRow row;
    row.index = index;
    // Other types keep empty cells and the default icon, but the index is already set, so the row
    // still leads back to its object.
    if (alias.fileType != kLiveStreamType)
        return row;
    std::u16string name = alias.GetAttributeText(FILE_ATTR_NAME_ALIAS, false);
    if (name.empty())
        name = alias.GetAttributeText(FILE_ATTR_NAME, false);
    if (name.empty())
        name = alias.fileName;
    row.cells[kSearchColumnName] = name;
    row.cells[kSearchColumnGenre] = alias.GetAttributeText(FILE_ATTR_GENRE, false);
    row.bitrate = AgedInt(alias, FILE_ATTR_BITRATE);
    row.cells[kSearchColumnBitrate] = FormatByteCount(row.bitrate.present ? row.bitrate.value : 0, true);
    row.quality = AgedInt(alias, FILE_ATTR_QUALITY);
    if (row.quality.present)
        row.cells[kSearchColumnQuality] = Decimal(GaugeValue(row.quality, true));
    row.audience = AgedInt(alias, FILE_ATTR_AUDIENCE_NUM);
    if (row.audience.present)
        row.cells[kSearchColumnAudience] = Decimal(GaugeValue(row.audience, false));
    row.cells[kSearchColumnDescription] = alias.GetAttributeText(FILE_ATTR_DESCRIPTION, false);
    row.cells[kSearchColumnAuthor] = alias.GetAttributeText(FILE_ATTR_AUTHOR, false);
    row.cells[kSearchColumnPublisher] = alias.GetAttributeText(FILE_ATTR_PUBLISHER_NAME, false);
    if (const CZnKadFileSubAttribute* newest = alias.GetNewestSubAttribute()) {
        row.newest.present = true;
        row.newest.age = newest->age;
        row.cells[kSearchColumnLastModified] = FormatDuration(newest->age, FORMAT_DURATION_NO_SECONDS);
    }
    row.icon = IconOf(row);
    return row;
}

int CompareSearchResultRows(const ZnSearchResultRow& a, const ZnSearchResultRow& b, int32_t column, int32_t flag) {
    int result = 0;
    switch (column) {
    case kSearchColumnQuality: result = CompareAged(a.quality, b.quality); break;
    case kSearchColumnAudience: {
        const auto strong = [](const ZnSearchResultRow& row) {
            return row.quality.present && row.quality.value >= 100 ? 1 : 0;
        };
        // Quality of at least 100 outweighs the audience, whatever its age. With flag 0, a row
        // with quality 200 and audience 3 comes before one with quality 50 and audience 500.
        result = Order(strong(a), strong(b));
        if (result == 0)
            result = CompareAged(a.audience, b.audience);
        break;
    }
    case kSearchColumnBitrate: result = Order(a.bitrate.value, b.bitrate.value); break;
    case kSearchColumnLastModified:
        // Rows without values go last in the ascending order.
        result = Order(!a.newest.present, !b.newest.present);
        if (result == 0)
            result = Order(a.newest.age, b.newest.age);
        break;
    default:
        if (column >= 0 && column < kSearchColumnCount)
            result = CompareNatural(a.cells[size_t(column)], b.cells[size_t(column)]);
        break;
    }
    // Flag 0 reverses the whole result, including the placing of rows without values: in the
    // last-modified column they then come first.
    return flag == 0 ? -result : result;
}
