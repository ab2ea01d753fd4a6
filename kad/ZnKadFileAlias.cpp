/*
 * Keeps an alias's attributes as a tree: alias, attribute group, attribute, sub-attribute group,
 * sub-attribute. Writes go through AddSubAttribute, which creates the missing levels and lets the
 * fresher value win; MergeFrom and CopyAttributeTo rely on it to settle conflicts. The typed
 * readers choose one value through GetSubAttribute, while merging, TTL limiting and the
 * newest-value search walk the whole tree with the first/next pair. Removal deletes objects
 * directly and relies on children leaving their parent on destruction.
 */
#include "kad/ZnKadFileAlias.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileSubAttributeGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAlias, CZnListedContainerObject)

namespace {

// Accepts a null group, so callers can pass the result of GetAttributeGroup unchecked; a missing
// group, attribute or sub-group all give null.
CZnKadFileSubAttributeGroup* SubGroupOf(const CZnKadFileAttributeGroup* attributes, int32_t index)
{
    CZnKadFileAttribute* attribute = attributes ? attributes->Find(static_cast<uint32_t>(index)) : nullptr;
    return attribute ? attribute->GetSubAttributeGroup(false) : nullptr;
}

// Starts at the given attribute, which may be null, and skips attributes that have no values, so
// an empty one in the middle does not end a walk early.
CZnKadFileSubAttribute* FirstSubOf(CZnObject* attributeObject)
{
    for (; attributeObject; attributeObject = attributeObject->GetParent()->GetNextChild(attributeObject)) {
        auto* attribute = ZnKadObjectAs<CZnKadFileAttribute>(attributeObject);
        CZnKadFileSubAttributeGroup* subs = attribute ? attribute->GetSubAttributeGroup(false) : nullptr;
        if (subs && subs->GetFirstChild())
            return static_cast<CZnKadFileSubAttribute*>(subs->GetFirstChild());
    }
    return nullptr;
}

} // namespace

CZnKadFileAttributeGroup* CZnKadFileAlias::GetAttributeGroup() const
{
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (auto* group = ZnKadObjectAs<CZnKadFileAttributeGroup>(child))
            return group;
    return nullptr;
}

CZnKadFileAttributeGroup* CZnKadFileAlias::GetAttributeGroup(bool create)
{
    CZnKadFileAttributeGroup* group = GetAttributeGroup();
    if (!group && create) {
        group = new CZnKadFileAttributeGroup;
        AddChild(group);
    }
    return group;
}

bool CZnKadFileAlias::AddSubAttribute(int32_t index, int32_t level, int32_t locale, uint32_t age, uint32_t ttl,
                                      const CZnVariant& value)
{
    CZnKadFileAttributeGroup* attributes = GetAttributeGroup(true);
    CZnKadFileAttribute* attribute = attributes->Find(static_cast<uint32_t>(index));
    // The attribute bound applies to new indexes only: an alias holding 64 attributes still takes
    // values for those it has.
    if (!attribute) {
        if (attributes->GetCount() >= kMaxAttributes)
            return false;
        attribute = new CZnKadFileAttribute;
        // The group files the attribute under this index at the moment of AddChild, so it must be
        // set first; otherwise Find would miss it.
        attribute->attributeIndex = static_cast<uint32_t>(index);
        attributes->AddChild(attribute);
    }
    CZnKadFileSubAttributeGroup* subs = attribute->GetSubAttributeGroup(true);
    if (CZnKadFileSubAttribute* stored = subs->Find(level, locale)) {
        // Equal age counts as stale. With age 100 and TTL 500 stored, a record of age 100 is
        // refused, while one of age 40 and TTL 300 replaces the value, giving age 40 and TTL 500.
        if (age >= stored->age)
            return false;
        stored->age = age;
        if (ttl > stored->timeToLive)
            stored->timeToLive = ttl;
        stored->value = value;
        return true;
    }
    // Reached only for a new (level, locale), so a full attribute can still have its existing
    // values replaced. A newly made attribute is empty and passes, so it is never left behind
    // without a value.
    if (subs->GetCount() >= kMaxSubAttributes)
        return false;
    auto* sub = new CZnKadFileSubAttribute;
    // The sub-attribute repeats its attribute's index, so that MergeFrom and CopyAttributeTo can
    // pass it on without looking up the parent.
    sub->attributeIndex = index;
    sub->level = level;
    sub->locale = locale;
    sub->age = age;
    sub->timeToLive = ttl;
    sub->value = value;
    subs->AddChild(sub);
    return true;
}

bool CZnKadFileAlias::RemoveSubAttribute(int32_t index, int32_t level, int32_t locale)
{
    CZnKadFileAttributeGroup* attributes = GetAttributeGroup();
    CZnKadFileAttribute* attribute = attributes ? attributes->Find(static_cast<uint32_t>(index)) : nullptr;
    if (!attribute)
        return false;
    CZnKadFileSubAttributeGroup* subs = attribute->GetSubAttributeGroup(false);
    bool removed = false;
    if (CZnKadFileSubAttribute* sub = subs ? subs->Find(level, locale) : nullptr) {
        delete sub; // leaves its group on destruction
        removed = true;
    }
    // An attribute without values is deleted even when the requested value was not found; the
    // result is then still false, as it reports the value alone.
    if (!subs || subs->GetCount() == 0)
        delete attribute;
    return removed;
}

bool CZnKadFileAlias::HasAttributes() const
{
    const CZnKadFileAttributeGroup* attributes = GetAttributeGroup();
    return attributes && attributes->GetCount() > 0;
}

bool CZnKadFileAlias::IsSameAlias(const CZnKadFileAlias& other) const
{
    return fileHash == other.fileHash && fileType == other.fileType && ZnEqualsNoCase(fileName, other.fileName) &&
           ZnEqualsNoCase(ownerName, other.ownerName);
}

bool CZnKadFileAlias::MergeFrom(const CZnKadFileAlias& source, bool copyIdentity, bool mergeAttributes)
{
    // Merging an alias into itself changes nothing and counts as success.
    if (&source == this)
        return true;
    if (!IsSameAlias(source)) {
        if (!copyIdentity) {
            ZN_DEBUG_FLAG("merge of differing aliases");
            return false;
        }
        // The old attributes belong to the former identity, so they go before the new one is
        // copied in. This happens even when mergeAttributes is false, which leaves the alias
        // without attributes.
        delete GetAttributeGroup();
        fileHash = source.fileHash;
        fileName = source.fileName;
        ownerName = source.ownerName;
        fileType = source.fileType;
        // Keep the alias group's name index in step with the new identity.
        if (auto* group = ZnKadObjectAs<CZnKadFileAliasGroup>(GetParent()))
            group->Reindex(this);
    }
    // Values refused as stale or over a bound are skipped silently; the merge still returns true.
    if (mergeAttributes)
        for (const CZnKadFileSubAttribute* sub = source.GetFirstSubAttribute(); sub;
             sub = source.GetNextSubAttribute(sub))
            AddSubAttribute(sub->attributeIndex, sub->level, sub->locale, sub->age, sub->timeToLive, sub->value);
    return true;
}

CZnKadFileSubAttribute* CZnKadFileAlias::GetSubAttribute(int32_t index, bool requireLive) const
{
    const CZnKadFileSubAttributeGroup* subs = SubGroupOf(GetAttributeGroup(), index);
    if (!subs)
        return nullptr;
    const auto& entries = subs->GetIndex().Entries();
    // Walks from the greatest key down. With (0,0) at TTL 900 and (1,0) at TTL 300, a plain read
    // gives (1,0), but a live read passes over it and gives (0,0). A TTL of exactly 600 is live.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!requireLive || it->second->timeToLive >= kLiveTtl)
            return it->second;
    return nullptr;
}

std::u16string CZnKadFileAlias::GetAttributeText(int32_t index, bool requireLive) const
{
    const CZnKadFileSubAttribute* sub = GetSubAttribute(index, requireLive);
    if (!sub)
        return {};
    switch (sub->value.GetType()) {
    case ZN_VARIANT_WIDE_STRING: return sub->value.GetString();
    case ZN_VARIANT_ANSI_STRING: {
        std::u16string text;
        Utf8ToWide(sub->value.GetAnsiString(), text);
        return text;
    }
    // An empty value is a normal case and gives empty text quietly; other non-text types also
    // raise the debug flag.
    case ZN_VARIANT_EMPTY: return {};
    default:
        ZN_DEBUG_FLAG("text read of a non-text attribute");
        return {};
    }
}

bool CZnKadFileAlias::QueryAttributeInt(int32_t index, bool requireLive, int64_t& value) const
{
    // On false the caller's value is left untouched.
    const CZnKadFileSubAttribute* sub = GetSubAttribute(index, requireLive);
    if (!sub || !sub->value.IsNumeric())
        return false;
    value = sub->value.GetInt64();
    return true;
}

int64_t CZnKadFileAlias::GetAttributeInt(int32_t index, bool requireLive) const
{
    int64_t value = 0;
    // Zero stands for a missing or non-numeric value as well as a stored zero; callers that must
    // tell them apart use QueryAttributeInt.
    return QueryAttributeInt(index, requireLive, value) ? value : 0;
}

bool CZnKadFileAlias::CopyAttributeTo(CZnKadFileAlias& destination, int32_t index, bool requireLive) const
{
    const CZnKadFileSubAttribute* sub = GetSubAttribute(index, requireLive);
    if (!sub)
        return false;
    // The result tells that a value was found here, not that the destination took it: a fresher
    // one there stays.
    destination.AddSubAttribute(sub->attributeIndex, sub->level, sub->locale, sub->age, sub->timeToLive, sub->value);
    return true;
}

CZnKadFileSubAttribute* CZnKadFileAlias::FindSubAttribute(int32_t index, int32_t level) const
{
    const CZnKadFileSubAttributeGroup* subs = SubGroupOf(GetAttributeGroup(), index);
    // Looks at locale 0 only and ignores the TTL, unlike GetSubAttribute.
    return subs ? subs->Find(level, 0) : nullptr;
}

CZnKadFileSubAttribute* CZnKadFileAlias::GetFirstSubAttribute() const
{
    const CZnKadFileAttributeGroup* attributes = GetAttributeGroup();
    return attributes ? FirstSubOf(attributes->GetFirstChild()) : nullptr;
}

// The value must still be in its tree, since the next one is reached through its parents. Code
// that deletes while walking has to fetch the next value first.
CZnKadFileSubAttribute* CZnKadFileAlias::GetNextSubAttribute(const CZnKadFileSubAttribute* sub) const
{
    CZnContainerObject* subs = sub->GetParent();
    if (CZnObject* next = subs->GetNextChild(sub))
        return static_cast<CZnKadFileSubAttribute*>(next);
    CZnObject* attribute = subs->GetParent();
    // This attribute's values are used up, so the walk goes on with the next attribute that has
    // one.
    return FirstSubOf(attribute->GetParent()->GetNextChild(attribute));
}

CZnKadFileSubAttribute* CZnKadFileAlias::GetNewestSubAttribute() const
{
    CZnKadFileSubAttribute* newest = nullptr;
    for (CZnKadFileSubAttribute* sub = GetFirstSubAttribute(); sub; sub = GetNextSubAttribute(sub))
        if (!newest || sub->age < newest->age)
            newest = sub;
    return newest;
}

void CZnKadFileAlias::LimitAttributeTTL()
{
    // Lowers TTLs in place and never raises them: 100000 becomes 86400, 600 stays.
    for (CZnKadFileSubAttribute* sub = GetFirstSubAttribute(); sub; sub = GetNextSubAttribute(sub))
        if (sub->timeToLive > kMaxTtl)
            sub->timeToLive = kMaxTtl;
}

void CZnKadFileAlias::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnListedContainerObject::DumpDetails(lines, flags);
    if (!UINT128::IsZero(fileHash))
        DumpNameValue(lines, u"File Hash ID", fileHash.Format());
    DumpNameValueIfSet(lines, "File Type", fileType);
    if (!fileName.empty())
        DumpNameValue(lines, u"File Name", fileName);
    if (!ownerName.empty())
        DumpNameValue(lines, u"Owner Name", ownerName);
}
