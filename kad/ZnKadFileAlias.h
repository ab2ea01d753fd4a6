#pragma once
// The Kad alias of a file: its identity and its attributes, each a set of
// sub-attributes keyed by (level, locale).
#include "core/Uint128.h"
#include "core/ZnListedContainerObject.h"
#include "core/ZnVariant.h"

#include <cstdint>
#include <string>

class CZnKadFileAttributeGroup;
class CZnKadFileSubAttribute;

class CZnKadFileAlias : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAlias)

public:
    // Values whose TTL is below this are gone for readers that ask for live ones.
    static constexpr uint32_t kLiveTtl = 600;
    static constexpr uint32_t kMaxTtl = 86400;
    // Bounds on what outside records can make an alias hold; values beyond them are
    // not stored.
    static constexpr int32_t kMaxAttributes = 64;
    static constexpr int32_t kMaxSubAttributes = 16; // per attribute

    UINT128 fileHash;
    int32_t fileType = 0;
    std::u16string fileName;
    std::u16string ownerName;

    CZnKadFileAttributeGroup* GetAttributeGroup(bool create);
    CZnKadFileAttributeGroup* GetAttributeGroup() const;

    // Stores a value unless the attribute or value bound is reached, or unless the stored one of that key is as fresh or fresher
    // (unsigned age); a replacement keeps the larger TTL.
    bool AddSubAttribute(int32_t index, int32_t level, int32_t locale, uint32_t age, uint32_t ttl,
                         const CZnVariant& value);
    // Removes one value; an attribute left empty goes too.
    bool RemoveSubAttribute(int32_t index, int32_t level, int32_t locale);
    bool HasAttributes() const;
    // Same hash and type, names and owners equal ignoring case.
    bool IsSameAlias(const CZnKadFileAlias& other) const;
    // With copyIdentity a differing identity is taken over (dropping this alias's
    // attributes); without, differing aliases give false and nothing changes.
    bool MergeFrom(const CZnKadFileAlias& source, bool copyIdentity, bool mergeAttributes);
    // The value of greatest (level, locale); with requireLive the greatest whose TTL is
    // at least kLiveTtl.
    CZnKadFileSubAttribute* GetSubAttribute(int32_t index, bool requireLive) const;
    // The chosen value as text (wide, or narrow converted from UTF-8); empty otherwise.
    std::u16string GetAttributeText(int32_t index, bool requireLive) const;
    // True with the chosen value as an integer when it is numeric.
    bool QueryAttributeInt(int32_t index, bool requireLive, int64_t& value) const;
    int64_t GetAttributeInt(int32_t index, bool requireLive) const;
    bool CopyAttributeTo(CZnKadFileAlias& destination, int32_t index, bool requireLive) const;
    CZnKadFileSubAttribute* FindSubAttribute(int32_t index, int32_t level) const;
    // All sub-attributes in child order: attributes first to last, each's values in turn.
    CZnKadFileSubAttribute* GetFirstSubAttribute() const;
    CZnKadFileSubAttribute* GetNextSubAttribute(const CZnKadFileSubAttribute* sub) const;
    // The smallest age over the alias (the first of equals), or null.
    CZnKadFileSubAttribute* GetNewestSubAttribute() const;
    void LimitAttributeTTL();

    // The container's lines, then hash, type, name and owner when set.
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
};
