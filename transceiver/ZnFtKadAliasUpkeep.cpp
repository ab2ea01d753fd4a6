/*
 * Keeps the attributes a file's alias publishes (audience, quality, bit rate, texts) in step with
 * what this node observes, without rewriting them on every call. The UpdateFileAlias functions
 * compare a new figure with the stored one that readers see, and write through
 * SetAliasIntegerAttribute, which touches only the value at the owner level. Age decides when a
 * figure that has not risen may be written again, and time to live is only ever raised. The
 * remaining functions hide the source URL, merge aliases learned from others and gather search
 * keywords.
 */
#include "transceiver/ZnFtKadAliasUpkeep.h"

#include <algorithm>
#include <vector>

#include "core/ZnNumberUtils.h"
#include "core/ZnParamKeys.h"
#include "core/ZnTimeUtils.h"
#include "core/ZnVariant.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnSearchKeywords.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

constexpr int32_t kEnoughDetailResults = 5;
// A stored audience younger than this is kept while the last round found nobody.
constexpr uint32_t kFreshAudienceAge = 1800;
// An idle stream's quality falls to 0 once the stored one is older than this.
constexpr uint32_t kStaleQualityAge = 3600;

bool EnoughResults(const CZnFtBaseFile& file) { return file.detailResults >= kEnoughDetailResults; }
bool StableFor(const CZnFtBaseFile& file, int64_t seconds) { return HasSecondsElapsed(file.stateTime, seconds); }

// The stored value of an attribute (the one readers see) when it is a number.
const CZnKadFileSubAttribute* StoredNumber(CZnFtBaseFile* file, int32_t index) {
    // Null covers a missing alias, a missing attribute and a value that is empty or not a number,
    // so callers may read GetUInt() from any non-null result.
    const CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(file);
    const CZnKadFileSubAttribute* sub = alias ? alias->GetSubAttribute(index, false) : nullptr;
    return sub && sub->value.IsNumeric() && !sub->value.IsEmpty() ? sub : nullptr;
}

uint32_t SourceCount(const CZnFtBaseFile& file) {
    // The 0 in the list keeps a negative counter from turning into a huge unsigned audience.
    return uint32_t(std::max({file.previousRoundSources, file.currentRoundSources, 0}));
}

// An audience not above the stored one, given as the value to write, or nothing
// when the stored one is still fresh enough.
bool AudienceDue(const CZnKadFileSubAttribute& stored, uint32_t& count) {
    // The count is passed by reference: a 0 becomes 1 for the caller too, so an audience that was
    // stored before is lowered to 1 at the least, not to 0.
    if (count == 0)
        count = 1;
    return AliasRepublishThreshold(GetBitLength(count)) < stored.age;
}

} // namespace

// Falls from 3600 at r = 0 to 1800 at r = 9 and above, so larger figures are renewed sooner; r = 3
// gives 1800 + 200 * 6 = 3000.
uint32_t AliasRepublishThreshold(int64_t r) {
    const int64_t clamped = std::clamp<int64_t>(r, 0, 9);
    return uint32_t(1800 + 200 * (9 - clamped));
}

bool SetAliasStringAttribute(std::u16string_view text, CZnFtBaseFile* file, int32_t index) {
    CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(file);
    if (!alias)
        return false;
    CZnKadFileSubAttribute* sub = alias->FindSubAttribute(index, kAliasOwnerLevel);
    if (!sub) {
        // Clearing a text that was never stored creates nothing and reports false.
        if (text.empty())
            return false;
        return alias->AddSubAttribute(index, kAliasOwnerLevel, 0, 0, kAliasPublishTtl,
                                      CZnVariant(std::u16string(text)));
    }
    const bool heldText = sub->value.GetType() == ZN_VARIANT_WIDE_STRING;
    const bool unchanged = text.empty() ? sub->value.IsEmpty() || (heldText && sub->value.GetString().empty())
                                        : heldText && sub->value.GetString() == text;
    // The time to live is raised even when the text is the same, while the age restarts only for a
    // real change. An emptied text keeps its attribute, with a cleared value and age 0.
    sub->timeToLive = std::max(sub->timeToLive, kAliasPublishTtl);
    if (unchanged)
        return true;
    if (text.empty())
        sub->value.Clear();
    else
        sub->value.SetStringObject(text);
    sub->age = 0;
    return true;
}

// A ttl of 0 means "update only": it neither creates the attribute nor shortens its life. With
// `force` an equal value still takes the new age; without it, an equal value keeps the old one.
bool SetAliasIntegerAttribute(CZnFtBaseFile* file, uint32_t value, int32_t index, uint32_t age, uint32_t ttl,
                              bool force) {
    CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(file);
    if (!alias)
        return false;
    CZnKadFileSubAttribute* sub = alias->FindSubAttribute(index, kAliasOwnerLevel);
    if (!sub) {
        if (ttl == 0)
            return false;
        CZnVariant number;
        number.SetUInt(value);
        return alias->AddSubAttribute(index, kAliasOwnerLevel, 0, age, ttl, number);
    }
    const bool unchanged = sub->value.IsNumeric() && !sub->value.IsEmpty() && sub->value.GetUInt() == value;
    sub->timeToLive = std::max(sub->timeToLive, ttl);
    if (unchanged && !force)
        return true;
    if (!unchanged)
        sub->value.SetUInt(value);
    sub->age = age;
    return true;
}

// A count above the stored one is written at once, after the settling check. An equal or lower one
// waits until the stored age passes AliasRepublishThreshold, which is never under 1800, so a brief
// dip does not replace a recent figure.
void UpdateFileAlias_AudienceAlive(CZnFtBaseFile* file) {
    if (!EnoughResults(*file) && !StableFor(*file, 60))
        return;
    uint32_t count = SourceCount(*file);
    if (const CZnKadFileSubAttribute* stored = StoredNumber(file, ZN_ALIAS_ATTR_AUDIENCE);
        stored && stored->value.GetUInt() >= count) {
        if (stored->age < kFreshAudienceAge && file->previousRoundSources == 0)
            return;
        if (!AudienceDue(*stored, count))
            return;
    }
    // Forced, because an equal count must still restart the age, or it would stay due on each
    // later call.
    SetAliasIntegerAttribute(file, count, ZN_ALIAS_ATTR_AUDIENCE, 0, kAliasPublishTtl, true);
}

// Works only on an audience that is already stored. A higher count skips every wait, while one
// that is not higher must pass both the settling checks and AudienceDue.
void UpdateFileAlias_AudienceIdle(CZnFtBaseFile* file) {
    uint32_t count = SourceCount(*file);
    const CZnKadFileSubAttribute* stored = StoredNumber(file, ZN_ALIAS_ATTR_AUDIENCE);
    if (!stored)
        return;
    if (stored->value.GetUInt() >= count) {
        const bool enough = EnoughResults(*file);
        if (stored->age < kFreshAudienceAge) {
            if ((!enough && !StableFor(*file, 60)) || count == 0)
                return;
        } else if (!enough && !StableFor(*file, 15)) {
            // An old stored audience needs only 15 seconds of stable state, against 60 for a fresh
            // one.
            return;
        }
        if (!AudienceDue(*stored, count))
            return;
    }
    // A time to live of 0 changes only a value this node holds already.
    SetAliasIntegerAttribute(file, count, ZN_ALIAS_ATTR_AUDIENCE, kAliasIdleAge, 0, true);
}

void UpdateFileAlias_QualityAlive(CZnFtBaseFile* file, std::optional<uint32_t> quality) {
    if ((!EnoughResults(*file) && !StableFor(*file, 60)) || !quality)
        return;
    const CZnKadFileSubAttribute* stored = StoredNumber(file, ZN_ALIAS_ATTR_QUALITY);
    // A quality that is not higher waits for the threshold of its hundreds: 250 gives r = 2 and so
    // 3200, while 900 or more gives 1800.
    if (!stored || stored->value.GetUInt() < *quality ||
        stored->age > AliasRepublishThreshold(std::min<uint32_t>(*quality / 100, 9)))
        SetAliasIntegerAttribute(file, *quality, ZN_ALIAS_ATTR_QUALITY, 0, kAliasPublishTtl, true);
}

void UpdateFileAlias_QualityIdle(CZnFtBaseFile* file) {
    if (!EnoughResults(*file) && !StableFor(*file, 60))
        return;
    const CZnKadFileSubAttribute* stored = StoredNumber(file, ZN_ALIAS_ATTR_QUALITY);
    // A stored 0 is left alone, so an idle stream does not restamp it on every call.
    if (stored && stored->value.GetUInt() != 0 && (stored->age > kStaleQualityAge || StableFor(*file, 120)))
        SetAliasIntegerAttribute(file, 0, ZN_ALIAS_ATTR_QUALITY, kAliasIdleAge, 0, true);
}

void UpdateFileAlias_Bitrate(CZnFtBaseFile* file, std::optional<uint32_t> bitrate) {
    // Time in the same state does not stand in for detail results here, unlike for audience and
    // quality. An unknown or zero bit rate never overwrites a stored one.
    if (!EnoughResults(*file) || !bitrate || *bitrate == 0)
        return;
    const CZnKadFileSubAttribute* stored = StoredNumber(file, ZN_ALIAS_ATTR_BITRATE);
    if (!stored || stored->value.GetUInt() != *bitrate)
        SetAliasIntegerAttribute(file, *bitrate, ZN_ALIAS_ATTR_BITRATE, 0, kAliasPublishTtl, true);
}

void UpdateFileAlias_RefreshTtl(CZnFtBaseFile* file) {
    CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(file);
    if (!alias)
        return;
    // Covers every attribute at every level; values and ages stay as they are, and a longer time
    // to live is kept.
    for (CZnKadFileSubAttribute* sub = alias->GetFirstSubAttribute(); sub; sub = alias->GetNextSubAttribute(sub))
        sub->timeToLive = std::max(sub->timeToLive, kAliasPublishTtl);
}

bool RemoveAliasAttribute(CZnKadFileAlias& alias, int32_t index) {
    // One index can have values at several levels and locales. They are collected first because
    // removing one during the walk would pull away the element GetNextSubAttribute continues from.
    std::vector<const CZnKadFileSubAttribute*> values;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub))
        if (sub->attributeIndex == index)
            values.push_back(sub);
    for (const CZnKadFileSubAttribute* sub : values)
        alias.RemoveSubAttribute(sub->attributeIndex, sub->level, sub->locale);
    return !values.empty();
}

// Either sign is enough: the live stream's own flag, or an alias attribute of exactly 2. Any other
// attribute value leaves the source visible.
bool IsFileSourceHidden(const CZnFtBaseFile& file) {
    if (const auto* live = dynamic_cast<const CZnFtFile_LiveStream*>(&file); live && live->hideSource != 0)
        return true;
    const ZnFtAliasValue hide = ZnFtFileTexts(file).Attribute(ZN_ALIAS_ATTR_HIDE_SOURCE);
    return hide.present && hide.value == 2;
}

// Changes the alias it is given, so pass the copy that is to be sent; the file's own alias would
// lose its source URL.
void StripHiddenSource(const CZnFtBaseFile& file, CZnKadFileAlias& outgoing) {
    if (IsFileSourceHidden(file))
        RemoveAliasAttribute(outgoing, ZN_ALIAS_ATTR_SOURCE_URL);
}

void MergeLearnedAlias(const CZnFtBaseFile& file, CZnKadFileAlias& alias, const CZnKadFileAlias& learned) {
    if (!file.isOwned) {
        alias.MergeFrom(learned, false, true);
        return;
    }
    // The loop below adds attributes one by one without their alias's identity, so a foreign alias
    // has to be turned away here.
    if (!alias.IsSameAlias(learned))
        return;
    for (const CZnKadFileSubAttribute* sub = learned.GetFirstSubAttribute(); sub;
         sub = learned.GetNextSubAttribute(sub)) {
        switch (sub->attributeIndex) {
        case ZN_ALIAS_ATTR_SOURCE_URL:
        case ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL:
        case ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL:
        case ZN_ALIAS_ATTR_PUBLISH_URL: continue; // this node's own, whatever others say
        default:
            alias.AddSubAttribute(sub->attributeIndex, sub->level, sub->locale, sub->age, sub->timeToLive,
                                  sub->value);
        }
    }
}

void CollectFileKeywords(const CZnFtBaseFile& file, ZnStringList& keywords) {
    const ZnFtFileTexts texts(file);
    // One set serves all five texts, so a word met in the display name is still known when the
    // later texts are split.
    ZnKeywordSeenSet seen;
    for (const std::u16string& text :
         {texts.DisplayName(), texts.Text(PARAM_GENRE), texts.Text(PARAM_AUTHOR), texts.Text(PARAM_PUBLISHER),
          texts.Text(PARAM_KEYWORDS)})
        SplitSearchKeywords(text, keywords, seen, SPLIT_CJK_PIECES | SPLIT_KEEP_WHOLE);
}
