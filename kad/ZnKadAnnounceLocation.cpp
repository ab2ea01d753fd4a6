/*
 * Settles which web location a file-information message carries: its own, the owner's template or
 * the network-wide template. AdjustAnnounceLocation finds the two configuration aliases, brings
 * their attributes into memory, reads the permissions and takes the first candidate that is
 * allowed and acceptable. It then fills in the placeholders and checks the result once more. An
 * empty text means "no location" at every step, which is what lets one candidate fall through to
 * the next.
 */
#include "kad/ZnKadAnnounceLocation.h"

#include "core/FormatInteger.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNodeFile.h"

namespace {

constexpr size_t kMaxLocationLength = 2048;
// The attributes must equal this number exactly; a larger one does not allow either.
constexpr int64_t kAllowed = 2;

struct AnnounceKeys {
    int32_t messageKey;
    int32_t templateAttribute;
    int32_t ownerTemplatesAllowed; // network-wide alias only
    int32_t locationsAllowed;      // both aliases
};

AnnounceKeys KeysOf(ZnKadAnnounceKind kind)
{
    if (kind == ZnKadAnnounceKind::Startup)
        return {PARAM_STARTUP_ANNOUNCE_URL, 21, 24, 25};
    return {PARAM_PLAYER_ANNOUNCE_URL, 22, 26, 27};
}

// An empty owner gives the network-wide alias. The result may be null, also when no id can be
// computed for the owner, so it must be checked before use.
CZnKadFileAlias* FindConfigAlias(CZnKadLocalIndex& index, std::u16string_view owner)
{
    UINT128 hash;
    if (!ComputeConfigId(hash, owner))
        return nullptr;
    return index.GetFileIndex().FindOrCreateFileAlias(hash, CZnKadLocalIndex::kConfigFileType, u"", owner, false);
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The text unless it is not a location that may be shown.
std::u16string Accepted(std::u16string text) { return IsAcceptedAnnounceLocation(text) ? text : std::u16string(); }

bool ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to)
{
    bool replaced = false;
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // itself cannot make this loop endless.
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        replaced = true;
    }
    return replaced;
}

// Replaces an id placeholder by key `key` of the message; false for a zero id.
bool ReplaceId(std::u16string& text, std::u16string_view placeholder, const CZnParamMessage& info, int32_t key)
{
    // Nothing to replace, or no id to replace it with, is no failure: in the second case the
    // placeholder stays in the text.
    if (text.find(placeholder) == std::u16string::npos || !info.HasParam(key))
        return true;
    const UINT128 id = info.GetParamUInt128(key);
    if (UINT128::IsZero(id)) {
        ZN_DEBUG_FLAG("announce location placeholder for a zero id");
        return false;
    }
    ReplaceAll(text, placeholder, id.Format());
    return true;
}

} // namespace

bool IsAcceptedAnnounceLocation(std::u16string_view location)
{
    if (location.size() > kMaxLocationLength)
        return false;
    size_t hostAt = 0;
    if (StartsWithNoCase(location, u"http://"))
        hostAt = 7;
    else if (StartsWithNoCase(location, u"https://"))
        hostAt = 8;
    else
        return false;
    if (hostAt >= location.size() || location[hostAt] == u'/')
        return false;
    for (char16_t c : location) {
        if (c <= u' ' || c == 0x7F)
            return false;
    }
    return true;
}

bool ReplaceAnnouncePlaceholders(std::u16string& location, const CZnParamMessage& info)
{
    if (location.empty())
        return false;
    if (location.find(u"%BUILD_NUMBER%") != std::u16string::npos) {
        std::u16string build = FormatInteger(static_cast<int32_t>(CZnKadNodeFile::kBuildNumber));
        // Pads to four digits: 57 becomes "0057", while five digits stay whole. The size test
        // keeps the unsigned subtraction from wrapping round for a longer number.
        build.insert(0, build.size() < 4 ? 4 - build.size() : 0, u'0');
        ReplaceAll(location, u"%BUILD_NUMBER%", build);
    }
    if (!ReplaceId(location, u"%FILE_ALIAS_HASH%", info, PARAM_ALIAS_HASH))
        return false;
    return ReplaceId(location, u"%FILE_HASH%", info, PARAM_FILE_HASH);
}

bool AdjustAnnounceLocation(CZnParamMessage& info, CZnKadLocalIndex& index, ZnKadAnnounceKind kind)
{
    const AnnounceKeys keys = KeysOf(kind);
    const std::u16string owner = info.GetParamString(PARAM_OWNER_NAME);
    const std::u16string original = info.GetParamString(keys.messageKey);
    CZnKadFileAlias* global = FindConfigAlias(index, u"");
    CZnKadFileAlias* ownerAlias = FindConfigAlias(index, owner);
    if (!global || !ownerAlias) {
        // Without both aliases no permission can be read, so no location is let through. The test
        // avoids adding an empty parameter to a message that had none.
        if (!original.empty())
            info.SetParamString(keys.messageKey, u"");
        return false;
    }
    // Must come before the attribute reads below, which do not see values that are still in the
    // cache file. It also counts as a use, which restarts the idle time.
    index.GetCache().LoadFromCache_FileAlias(*global);
    index.GetCache().LoadFromCache_FileAlias(*ownerAlias);
    const bool ownerTemplatesAllowed = global->GetAttributeInt(keys.ownerTemplatesAllowed, true) == kAllowed;
    const bool locationsAllowed = global->GetAttributeInt(keys.locationsAllowed, true) == kAllowed &&
                                  ownerAlias->GetAttributeInt(keys.locationsAllowed, true) == kAllowed;
    // The message's own location needs all three permissions, the owner's template only the one
    // for owner templates, and the network-wide template none.
    std::u16string location = locationsAllowed && ownerTemplatesAllowed ? Accepted(original) : std::u16string();
    if (location.empty() && ownerTemplatesAllowed)
        location = Accepted(ownerAlias->GetAttributeText(keys.templateAttribute, true));
    if (location.empty())
        location = Accepted(global->GetAttributeText(keys.templateAttribute, true));
    // The result is not needed, because the check that follows judges the final text. Filling in
    // can push a location over the limit: "%FILE_HASH%" has 11 characters and its id 32, so 2040
    // characters become 2061 and the location is cleared.
    ReplaceAnnouncePlaceholders(location, info);
    if (!IsAcceptedAnnounceLocation(location))
        location.clear();
    if (location != original)
        info.SetParamString(keys.messageKey, location);
    return true;
}
