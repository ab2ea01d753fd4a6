/*
 * Turns numbers into dump names or localized texts, falling back to an unknown form that carries
 * the number; FtFindStringId yields the kind of id that FtLocalizedValueText takes.
 */
#include "transceiver/ZnFtValueText.h"

#include "core/ZnLocalizedString.h"
#include "core/ZnStringUtils.h"
#include "platform/Utf.h"

namespace {
constexpr int32_t kUnknownTextId = 10039;
} // namespace

std::u16string FtUnknownValueName(int32_t value)
{
    return u"Unknown " + platform::Utf8ToUtf16(std::to_string(value));
}

std::u16string FtValueName(std::span<const char* const> names, int32_t value)
{
    if (value >= 0 && static_cast<size_t>(value) < names.size() && names[static_cast<size_t>(value)])
        return platform::Utf8ToUtf16(names[static_cast<size_t>(value)]);
    return FtUnknownValueName(value);
}

std::u16string FtUnknownValueText(int32_t value)
{
    return FormatPlaceholders(GetLocalizedString(kUnknownTextId), platform::Utf8ToUtf16(std::to_string(value)));
}

std::u16string FtLocalizedValueText(int32_t id, int32_t value)
{
    // 0 is also what FtFindStringId returns for a value in no range, so its result can be passed
    // in unchecked.
    if (id != 0) {
        std::u16string text = GetLocalizedString(id);
        if (!text.empty())
            return text;
    }
    return FtUnknownValueText(value);
}

int32_t FtFindStringId(std::span<const ZnFtTextRange> ranges, int32_t value)
{
    // With a range 10 to 14 starting at string id 500, value 12 gives 502; where ranges overlap,
    // the earlier one wins.
    for (const ZnFtTextRange& range : ranges)
        if (value >= range.firstValue && value <= range.lastValue)
            return range.firstStringId + (value - range.firstValue);
    return 0;
}
