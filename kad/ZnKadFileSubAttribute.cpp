/*
 * Writes one attribute value as name and value lines for a dump, leaving out fields that are zero
 * or empty. Numbers appear in decimal and hex, times in seconds and as a duration.
 */
#include "kad/ZnKadFileSubAttribute.h"

#include "core/ZnFormatUtils.h"
#include "kad/ZnKadFileAttributeIds.h"

#include <cstdio>

ZN_IMPLEMENT_DYNCREATE(CZnKadFileSubAttribute, CZnObject)

namespace {

// Stream locations may carry credentials: only their start is shown.
constexpr size_t kShownLocationLength = 10;

// The format must take exactly two 64-bit integers. The widest use, a 20-character decimal with 16
// hex digits and "(0x)", needs 40 characters and fits the buffer.
std::string Printf(const char* format, int64_t a, int64_t b)
{
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<long long>(a), static_cast<long long>(b));
    return text;
}

} // namespace

void CZnKadFileSubAttribute::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnObject::DumpDetails(lines, flags);
    DumpNameValueIfSet(lines, "Attr Index", attributeIndex);
    DumpNameValueIfSet(lines, "Level", level);
    // The cast to 32 bits keeps a negative locale short: -1 prints as -1(0xffffffff), not with
    // sixteen digits.
    if (locale != 0)
        DumpNameValue(lines, "Locale", Printf("%lld(0x%llx)", locale, static_cast<uint32_t>(locale)));
    if (age != 0)
        DumpNameValue(lines, u"Age", FormatInt64(age) + u"(" + FormatDuration(age) + u")");
    if (timeToLive != 0)
        DumpNameValue(lines, u"TTL", FormatInt64(timeToLive) + u"(" + FormatDuration(timeToLive) + u")");
    DumpNameValueIfSet(lines, "Value Type", value.GetType());
    // Floating-point values match neither branch, so a dump shows their type without the value.
    if (value.IsNumeric() && value.GetType() != ZN_VARIANT_FLOAT && value.GetType() != ZN_VARIANT_DOUBLE) {
        if (value.GetInt64() != 0)
            DumpNameValue(lines, "Value", Printf("%lld(0x%llx)", value.GetInt64(), value.GetInt64()));
    } else if (value.GetType() == ZN_VARIANT_WIDE_STRING && !value.GetString().empty()) {
        // A location of 25 characters shows its first 10 and "..."; one of exactly 10 is shown
        // whole.
        std::u16string text = value.GetString();
        if (attributeIndex == FILE_ATTR_STREAM_LOCATION && text.size() > kShownLocationLength)
            text = text.substr(0, kShownLocationLength) + u"...";
        DumpNameValue(lines, u"Value", text);
    }
}
