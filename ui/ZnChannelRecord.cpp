/*
 * Derives what a channel list row shows and how rows are ordered and filtered, reading each time
 * from the channel's parameter message and keeping no state. Quality and audience are stored as a
 * value with an age, and the icon, cell texts and comparisons read that pair through one helper,
 * so a value without its age counts as missing everywhere. Cell text and sort order are separate
 * paths: numeric columns compare stored values, while text columns are left to the caller.
 */
#include "ui/ZnChannelRecord.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "transceiver/ZnFtBaseFile.h"

namespace {

constexpr int32_t kSourceAnsweredText = 10420;
constexpr int32_t kSourceUnreadableText = 10421;
constexpr int32_t kUnreadableText = 10422;

struct AgedValue {
    bool present = false;
    uint32_t value = 0;
    uint32_t age = 0;
};

// Both keys must be present; otherwise value and age stay 0 and present stays false, which callers
// must check to tell a missing value from a real 0.
AgedValue ReadAged(const CZnParamMessage& record, int32_t valueKey, int32_t ageKey) {
    AgedValue aged;
    if (!record.HasParam(valueKey) || !record.HasParam(ageKey))
        return aged;
    aged.present = true;
    aged.value = record.GetParamUInt(valueKey);
    aged.age = record.GetParamUInt(ageKey);
    return aged;
}

// A level shown with a minus sign when it is older than a day; -0 is shown as 0.
std::u16string AgedLevelText(uint32_t level, uint32_t age) {
    const std::u16string digits = FormatDecimal(int32_t(level));
    return age > kChannelValueStaleAge && level != 0 ? u"-" + digits : digits;
}

// 0 without a value, 1 for a stale value, 2 for a fresh one.
uint32_t AgedClass(const AgedValue& aged) {
    if (!aged.present)
        return 0;
    return aged.age >= kChannelValueStaleAge ? 1 : 2;
}

// Compares instead of subtracting, since an unsigned difference such as 3 - 5 would wrap to a huge
// positive number.
int CompareUnsigned(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Ranks by freshness before size: a fresh quality of 10 comes above a stale 900, and a missing
// value below both. Within one class only the values count, not how old they are.
int CompareAged(const CZnParamMessage* a, const CZnParamMessage* b, int32_t valueKey, int32_t ageKey) {
    const AgedValue none;
    const AgedValue agedA = a ? ReadAged(*a, valueKey, ageKey) : none;
    const AgedValue agedB = b ? ReadAged(*b, valueKey, ageKey) : none;
    if (const int byClass = CompareUnsigned(AgedClass(agedA), AgedClass(agedB)))
        return byClass;
    return CompareUnsigned(agedA.value, agedB.value);
}

uint32_t ValueOf(const CZnParamMessage* record, int32_t key) { return record ? record->GetParamUInt(key) : 0; }

// Only the record's text is folded here, so lowerText must already be lower case or it will not be
// found.
bool Contains(const CZnParamMessage& record, int32_t key, std::u16string_view lowerText) {
    return ZnToLower(record.GetParamString(key)).find(lowerText) != std::u16string::npos;
}

} // namespace

int32_t GetFileIconIndex(const CZnParamMessage& record) {
    const AgedValue quality = ReadAged(record, PARAM_QUALITY, PARAM_QUALITY_AGE);
    // Good needs a fresh value above 200; exactly 200, a stale value or a missing one takes the
    // icons from 4 on.
    const bool goodSignal = quality.present && quality.age < kChannelValueStaleAge && quality.value > 200;
    const int32_t base = (goodSignal ? 0 : 4) + (record.GetParamUInt(PARAM_LOCKED) != 0 ? 1 : 0);
    if (record.GetParamUInt(PARAM_OWNED) == 0)
        return base;
    // The owned icons sit two after the others in each group of four. An owned, locked channel of
    // kind 1 with a fresh quality of 150 gives 4 + 1 + 2 = 7.
    return record.GetParamUInt(PARAM_FILE_KIND) == 1 ? base + 2 : -1;
}

// Shifts right until nothing is left, counting the steps: 5 is binary 101 and gives 3, and the
// largest result is 32.
int32_t SignificantBits(uint32_t value) {
    int32_t bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// The answer text wins over the unreadable flag when a record carries both. The channel's state is
// not looked at, so a caller that wants this only for running channels must check that itself.
std::u16string SourceAnswerText(const CZnParamMessage& record) {
    const std::u16string answer = record.GetParamString(PARAM_FILE_STATE_TEXT);
    if (!answer.empty())
        return FormatPlaceholders(GetLocalizedString(kSourceAnsweredText), answer);
    if (record.GetParamUInt(PARAM_SOURCE_UNREADABLE) != 0)
        return GetLocalizedString(kSourceUnreadableText);
    return {};
}

std::u16string ChannelColumnText(const CZnParamMessage& record, int32_t column) {
    switch (column) {
    case kChannelColumnName: return record.GetParamString(PARAM_DISPLAY_NAME, true);
    case kChannelColumnGenre: return record.GetParamString(PARAM_GENRE, true);
    case kChannelColumnProgress: {
        const uint32_t state = record.GetParamUInt(PARAM_FILE_STATE);
        // A buffer map takes precedence over the source's answer, which is looked at only for a
        // running channel without one. The map's unread bytes become the cell text in hexadecimal
        // form.
        if (state == kChannelStateRunning && record.HasParam(PARAM_BUFFER_MAP)) {
            const ZnByteBuffer& map = record.GetParamBinary(PARAM_BUFFER_MAP);
            return BytesToHexString(map.GetReadPointer(), size_t(map.GetUnreadCount()));
        }
        // A running channel whose source refused it shows the answer itself, one
        // whose source sends nothing readable says so in short: the column is too
        // narrow for a sentence, the player's status line says it whole.
        if (state == kChannelStateRunning) {
            if (std::u16string answer = record.GetParamString(PARAM_FILE_STATE_TEXT); !answer.empty())
                return answer;
            if (record.GetParamUInt(PARAM_SOURCE_UNREADABLE) != 0)
                return GetLocalizedString(kUnreadableText);
        }
        // Reached by the other states, and by a running channel that has neither map, answer nor
        // unreadable flag.
        return CZnFtBaseFile::GetStateDisplayText(int32_t(state));
    }
    case kChannelColumnBitrate: {
        const uint32_t bitrate = record.GetParamUInt(PARAM_BITRATE);
        // A rate of 0 leaves the cell empty instead of showing a formatted zero.
        return bitrate == 0 ? std::u16string() : FormatByteCount(int64_t(bitrate), true);
    }
    case kChannelColumnQuality: {
        const AgedValue quality = ReadAged(record, PARAM_QUALITY, PARAM_QUALITY_AGE);
        // Adding 5 before the division rounds to the nearest whole: 204 shows as 20 and 205 as 21.
        return quality.present ? AgedLevelText((quality.value + 5) / 10, quality.age) : std::u16string();
    }
    case kChannelColumnAudience: {
        const AgedValue audience = ReadAged(record, PARAM_AUDIENCE_COUNT, PARAM_AUDIENCE_AGE);
        // The cell shows the magnitude of the audience, not the count: 64 to 127 all show as 7.
        // Sorting uses the stored count, so 100 and 120 look equal here but still have an order.
        return audience.present ? AgedLevelText(uint32_t(SignificantBits(audience.value)), audience.age)
                                : std::u16string();
    }
    case kChannelColumnPublisher: return record.GetParamString(PARAM_PUBLISHER);
    default: return {};
    }
}

bool IsTextColumn(int32_t column) {
    return column == kChannelColumnName || column == kChannelColumnGenre || column == kChannelColumnPublisher;
}

int CompareChannelRecords(const CZnParamMessage* a, const CZnParamMessage* b, int32_t column) {
    switch (column) {
    case kChannelColumnQuality: return CompareAged(a, b, PARAM_QUALITY, PARAM_QUALITY_AGE);
    case kChannelColumnAudience: return CompareAged(a, b, PARAM_AUDIENCE_COUNT, PARAM_AUDIENCE_AGE);
    case kChannelColumnBitrate: return CompareUnsigned(ValueOf(a, PARAM_BITRATE), ValueOf(b, PARAM_BITRATE));
    case kChannelColumnProgress:
        // The state decides first; the fill percentage only orders channels in the same state.
        if (const int byState = CompareUnsigned(ValueOf(a, PARAM_FILE_STATE), ValueOf(b, PARAM_FILE_STATE)))
            return byState;
        return CompareUnsigned(ValueOf(a, PARAM_BUFFER_FILL_PERCENT), ValueOf(b, PARAM_BUFFER_FILL_PERCENT));
    // Text and unknown columns come out as equal, so callers must test IsTextColumn first and
    // compare the cell texts themselves.
    default: return 0;
    }
}

bool ColumnNaturallyAscending(int32_t column) { return IsTextColumn(column); }

// Among the defined columns this differs from ColumnNaturallyAscending only for the bitrate, which
// starts ascending from a header click but descending from the menu.
bool HeaderClickStartsAscending(int32_t column) {
    return column != kChannelColumnQuality && column != kChannelColumnAudience && column != kChannelColumnProgress;
}

bool ChannelHiddenByFilter(const CZnParamMessage& record, bool genreFilter, std::u16string_view genreKey,
                           std::u16string_view filterText) {
    // The flag, not an empty key, switches the genre test off. With the flag set the whole genre
    // must equal the key, so an empty key lets only channels with an empty genre through.
    if (genreFilter && ZnToLower(record.GetParamString(PARAM_GENRE)) != genreKey)
        return true;
    if (filterText.empty())
        return false;
    // One field containing the whole filter text is enough to keep the channel; a text spread over
    // two fields does not match.
    return !Contains(record, PARAM_DISPLAY_NAME, filterText) && !Contains(record, PARAM_GENRE, filterText) &&
           !Contains(record, PARAM_DESCRIPTION, filterText) && !Contains(record, PARAM_KEYWORDS, filterText);
}

std::u16string TrimWhiteSpace(std::u16string_view text) {
    // U+3000, the ideographic space, counts as blank here too, so a text typed with a full-width
    // space at its end is trimmed as well.
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::u16string(text);
}
