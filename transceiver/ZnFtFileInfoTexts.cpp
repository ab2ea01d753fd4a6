/*
 * Decides which text stands for a file when both the file and its alias may hold one. The alias is
 * looked up once, at construction, and its pointer is kept beside a reference to the file, so the
 * object must not outlive either. Lookups give an empty result when there is no alias, which lets
 * the fallbacks chain without checks of their own.
 */
#include "transceiver/ZnFtFileInfoTexts.h"

#include "core/ZnParamKeys.h"
#include "core/ZnStringUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "transceiver/ZnFtBaseFile.h"

namespace {

// Descriptive keys, the file's own field and the alias attribute behind it.
struct TextSource {
    int32_t key;
    // Null when the file has no field for the key: the text then comes from the alias alone and
    // must pass IsWebUrl.
    std::u16string CZnFtBaseFile::*field;
    int32_t attribute;
};

constexpr TextSource kTextSources[] = {
    {PARAM_GENRE, &CZnFtBaseFile::genre, ZN_ALIAS_ATTR_GENRE},
    {PARAM_DESCRIPTION, &CZnFtBaseFile::description, ZN_ALIAS_ATTR_DESCRIPTION},
    {PARAM_KEYWORDS, &CZnFtBaseFile::keywords, ZN_ALIAS_ATTR_KEYWORDS},
    {PARAM_AUTHOR, &CZnFtBaseFile::author, ZN_ALIAS_ATTR_AUTHOR},
    {PARAM_COPYRIGHT, &CZnFtBaseFile::copyright, ZN_ALIAS_ATTR_COPYRIGHT},
    {PARAM_PUBLISHER, &CZnFtBaseFile::publisher, ZN_ALIAS_ATTR_PUBLISHER},
    {PARAM_HOMEPAGE, &CZnFtBaseFile::homepage, ZN_ALIAS_ATTR_HOMEPAGE},
    {PARAM_STARTUP_ANNOUNCE_URL, nullptr, ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL},
    {PARAM_PLAYER_ANNOUNCE_URL, nullptr, ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL},
};

} // namespace

bool IsWebUrl(std::u16string_view text) {
    return StartsWithNoCase(text, u"http://") || StartsWithNoCase(text, u"https://");
}

ZnFtFileTexts::ZnFtFileTexts(const CZnFtBaseFile& file) : m_file(file) {
    m_alias = DynamicDownCast<CZnKadFileAlias>(file.FindFirstChild(CZnKadFileAlias::GetThisClass(), true));
}

ZnFtAliasValue ZnFtFileTexts::Attribute(int32_t index) const {
    const CZnKadFileSubAttribute* sub = m_alias ? m_alias->GetSubAttribute(index, false) : nullptr;
    // The result's `present` stays false here, which tells a missing value from a stored 0.
    if (!sub || !sub->value.IsNumeric() || sub->value.GetType() == ZN_VARIANT_EMPTY)
        return {};
    return {true, sub->value.GetUInt(), sub->age, sub->timeToLive};
}

std::u16string ZnFtFileTexts::AttributeText(int32_t index) const {
    const CZnKadFileSubAttribute* sub = m_alias ? m_alias->GetSubAttribute(index, false) : nullptr;
    if (!sub || sub->value.GetType() != ZN_VARIANT_WIDE_STRING)
        return {};
    return sub->value.GetString();
}

// The alias's name wins over the file's own, the reverse of the order DisplayName() starts with.
std::u16string ZnFtFileTexts::Name() const {
    std::u16string name = AttributeText(ZN_ALIAS_ATTR_NAME);
    return name.empty() ? m_file.fileName : name;
}

// Tries the file's display name, the alias's display name, the alias's name and last the file
// name.
std::u16string ZnFtFileTexts::DisplayName() const {
    if (!m_file.displayName.empty())
        return m_file.displayName;
    std::u16string display = AttributeText(ZN_ALIAS_ATTR_DISPLAY_NAME);
    if (display.empty())
        display = AttributeText(ZN_ALIAS_ATTR_NAME);
    return display.empty() ? m_file.fileName : display;
}

std::u16string ZnFtFileTexts::Text(int32_t key) const {
    if (key == PARAM_NAME)
        return Name();
    if (key == PARAM_DISPLAY_NAME)
        return DisplayName();
    for (const TextSource& source : kTextSources) {
        if (source.key != key)
            continue;
        // The file's own text is returned as it is; the address check below applies to rows
        // without a field.
        if (source.field && !(m_file.*source.field).empty())
            return m_file.*source.field;
        std::u16string text = AttributeText(source.attribute);
        if (!source.field && !IsWebUrl(text))
            text.clear(); // a location from the network that is not a web address
        return text;
    }
    return {};
}
