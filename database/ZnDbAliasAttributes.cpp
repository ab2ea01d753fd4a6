/*
 * Reads one attribute of an alias as text or as an integer: GetSubAttribute chooses the value, and
 * a missing or differently typed one becomes an empty text, false or 0.
 */
#include "database/ZnDbAliasAttributes.h"

#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Utf.h"

std::u16string GetAliasAttributeText(const CZnKadFileAlias& alias, int32_t index, bool requireLive) {
    const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(index, requireLive);
    if (!sub)
        return {};
    if (sub->value.GetType() == ZN_VARIANT_WIDE_STRING)
        return sub->value.GetString();
    if (sub->value.GetType() == ZN_VARIANT_ANSI_STRING)
        return platform::Utf8ToUtf16(sub->value.GetAnsiString());
    return {};
}

bool QueryAliasAttributeInt(const CZnKadFileAlias& alias, int32_t index, bool requireLive, int32_t& value) {
    const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(index, requireLive);
    if (!sub || !sub->value.IsNumeric())
        return false;
    value = sub->value.GetInt();
    return true;
}

int32_t GetAliasAttributeInt(const CZnKadFileAlias& alias, int32_t index, bool requireLive) {
    // A stored 0 and a missing or non-numeric value look the same to the caller;
    // QueryAliasAttributeInt tells them apart.
    int32_t value = 0;
    return QueryAliasAttributeInt(alias, index, requireLive, value) ? value : 0;
}
