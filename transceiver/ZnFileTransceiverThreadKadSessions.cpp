// The file's Kad sessions: the five requests the transceiver posts to the Kad
// thread (search a channel's details and sources, store its keywords, details and
// this node as a source), with the statistics kept on the file, and the upkeep of
// the file's alias before its details are stored.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnTextId.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "kad/ZnParamMessageWithKeywordGroup.h"
#include "platform/Clock.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtKadAliasUpkeep.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSourceStore.h"
#include "transceiver/ZnFtSwarmServents.h"

using namespace platform;

namespace {

// Search flags: final notify to the thread, results merged into the local index,
// reports to the thread, the local index asked first.
constexpr uint32_t kSearchFlags = 0x462A;
// Store flags: final notify to the thread.
constexpr uint32_t kStoreFlags = 0x4200;

// Both ends count as ready: states 2 and 11 are accepted, 1 and 12 are not.
constexpr int32_t kFirstNetworkReadyState = 2;
constexpr int32_t kLastNetworkReadyState = 11;
// The longest lifetime this node announces for a source; the least is the
// source store's floor.
constexpr uint32_t kMaxSourceTtl = 7200;
// Added to a peer's record age for the time since the peer said it.
constexpr uint32_t kPeerRecordAgeing = 60;
// Attributes copied into each keyword's alias after "registered": live ones only.
constexpr int32_t kKeywordAttributes[] = {ZN_ALIAS_ATTR_NAME,      ZN_ALIAS_ATTR_DISPLAY_NAME, ZN_ALIAS_ATTR_GENRE,
                                          ZN_ALIAS_ATTR_DESCRIPTION, ZN_ALIAS_ATTR_KEYWORDS, ZN_ALIAS_ATTR_AUTHOR,
                                          ZN_ALIAS_ATTR_PUBLISHER, ZN_ALIAS_ATTR_QUALITY,   ZN_ALIAS_ATTR_AUDIENCE,
                                          ZN_ALIAS_ATTR_BITRATE};

// Looks the alias up and makes none. Null means the file has no alias, and the keyword and detail
// stores then give up before they stamp a start, so such a file stays due.
CZnKadFileAlias* ExistingAlias(CZnFtBaseFile* file) {
    return DynamicDownCast<CZnKadFileAlias>(file->FindFirstChild(CZnKadFileAlias::GetThisClass(), true));
}

// The default branch serves the detail store but also takes a kind not listed above it. A new kind
// needs its own case, or its starts would push back those of the detail store.
ZnFtPassRecord& StartRecordOf(CZnFtBaseFile* file, int32_t kind) {
    switch (kind) {
    case KAD_SESSION_SEARCH_DETAIL: return file->searchDetailStats;
    case KAD_SESSION_SEARCH_SOURCE: return file->searchSourceStats;
    case KAD_SESSION_STORE_KEYWORD: return file->storeKeywordStats;
    case KAD_SESSION_STORE_SOURCE: return file->storeSourceStats;
    default: return file->storeDetailStats;
    }
}

// The checks that decide when a session is due read these three values: a count of 0 means at
// once, the time starts the interval, and the network state lets a store run early. A store
// stamped at state 4 is due again at state 5, even if its interval has not passed.
void StampStart(CZnFtBaseFile* file, int32_t kind) {
    ZnFtPassRecord& record = StartRecordOf(file, kind);
    record.lastTime = Time64();
    ++record.count;
    record.networkState = CZnFileTransceiverThread::GetKadNetworkState();
}

// A start time ahead of the clock, as after the clock was set back, gives 0. Without the clamp a
// difference of -5 would turn into more than four billion seconds in the unsigned result.
uint32_t SecondsRunning(const CZnFtBaseFile& file) {
    return uint32_t(std::clamp<int64_t>(SecondsSince(file.stateTime), 0, UINT32_MAX));
}

// The caller owns the returned message; both searches pass it straight to PostKadSessionRequest,
// which takes it over. The detail search asks for the file type to be included, the source search
// leaves that key out.
CZnParamMessage* NewChannelRequest(const CZnFtBaseFile& file, bool withType) {
    auto* message = new CZnParamMessage;
    message->SetParamUInt128(PARAM_FILE_HASH, file.fileHash);
    message->SetParamString(PARAM_NAME, file.fileName);
    message->SetParamString(PARAM_OWNER_NAME, file.ownerName);
    if (withType)
        message->SetParamUInt(PARAM_FILE_KIND, uint32_t(file.fileType));
    return message;
}

} // namespace

// The result is a snapshot, since the lock is gone once the function returns. The keyword store
// check gets here with the profile already locked for writing by the same thread, so the lock has
// to be one that a thread can take again while holding it.
int32_t CZnFileTransceiverThread::GetKadNetworkState() {
    ZnAppProfile& profile = GetAppProfile();
    CZnScopedLock lock = profile.LockForWriting();
    return profile.GetNetworkState();
}

bool CZnFileTransceiverThread::IsKadNetworkReady() {
    const int32_t state = GetKadNetworkState();
    return state >= kFirstNetworkReadyState && state <= kLastNetworkReadyState;
}

// False means the file is of the wrong class, and the detail store check then stops. An idle
// stream still returns true, so its details go on being stored with the idle audience and quality.
bool CZnFileTransceiverThread::UpdateFileAlias(CZnFtBaseFile* file) {
    auto* live = DynamicDownCast<CZnFtFile_WmsLiveStream>(file);
    if (!live) {
        ZN_DEBUG_FLAG("alias upkeep of a file that is not a Windows Media live stream");
        return false;
    }
    const bool alive = IsActiveStreamAlive(live);
    // Both stay empty when the stream is idle or the reading fails, which keeps "no reading" apart
    // from a measured 0 in the calls further down.
    std::optional<uint32_t> quality;
    std::optional<uint32_t> bitrate;
    if (alive) {
        if (uint32_t value = 0; GetLiveStreamBufferQualityMulti1000(live, value))
            quality = value;
        if (uint32_t value = 0; GetLiveStreamBitrate(live, value))
            bitrate = value;
    }
    // An idle stream leaves here, before the owner's texts, the bitrate and the lifetime refresh,
    // so this function does not renew those attributes until the stream is alive again.
    if (!alive) {
        UpdateFileAlias_AudienceIdle(live);
        UpdateFileAlias_QualityIdle(live);
        return true;
    }
    // Just the owner writes these attributes from the file's own fields. A watcher learns about
    // the channel from detail reports, which are merged into its alias elsewhere.
    if (live->isOwned) {
        // This has to come before the publish URL is written to the alias below, or an empty or
        // outdated link would be published for another round.
        if (live->publishUrl.empty() || !IsChannelLink(live->publishUrl))
            RebuildPublishUrl(*live);
        static constexpr std::pair<int32_t, std::u16string CZnFtBaseFile::*> kOwnerTexts[] = {
            {ZN_ALIAS_ATTR_DISPLAY_NAME, &CZnFtBaseFile::displayName},
            {ZN_ALIAS_ATTR_GENRE, &CZnFtBaseFile::genre},
            {ZN_ALIAS_ATTR_DESCRIPTION, &CZnFtBaseFile::description},
            {ZN_ALIAS_ATTR_KEYWORDS, &CZnFtBaseFile::keywords},
            {ZN_ALIAS_ATTR_AUTHOR, &CZnFtBaseFile::author},
            {ZN_ALIAS_ATTR_COPYRIGHT, &CZnFtBaseFile::copyright},
            {ZN_ALIAS_ATTR_PUBLISHER, &CZnFtBaseFile::publisher},
            {ZN_ALIAS_ATTR_HOMEPAGE, &CZnFtBaseFile::homepage},
        };
        for (const auto& [index, field] : kOwnerTexts)
            SetAliasStringAttribute(live->*field, live, index);
        // Written as 2 for hidden and 1 for shown, so this call does not write a 0 for either
        // setting.
        SetAliasIntegerAttribute(live, live->hideSource ? 2 : 1, ZN_ALIAS_ATTR_HIDE_SOURCE, 0, kAliasPublishTtl,
                                 false);
        // A hidden source location never enters the alias, and one published
        // before the setting changed leaves it.
        if (CZnKadFileAlias* alias = GetFileAlias(live); alias && IsFileSourceHidden(*live))
            RemoveAliasAttribute(*alias, ZN_ALIAS_ATTR_SOURCE_URL);
        else
            SetAliasStringAttribute(live->sourceUrl, live, ZN_ALIAS_ATTR_SOURCE_URL);
        SetAliasStringAttribute(live->publishUrl, live, ZN_ALIAS_ATTR_PUBLISH_URL);
    }
    // From here on owner and watcher are treated alike. The lifetime refresh comes last, after the
    // attributes have their new values.
    UpdateFileAlias_AudienceAlive(live);
    UpdateFileAlias_QualityAlive(live, quality);
    UpdateFileAlias_Bitrate(live, bitrate);
    UpdateFileAlias_RefreshTtl(live);
    return true;
}

// Owns the message from its first line, so the message is freed when there is no Kad thread.
// `sessions` must match the number of final notifies the request will bring: the end handler takes
// one off per notify that carries an end state, and the periodic checks start nothing of this kind
// while the count is above 0. Too high a number would block later starts, too low a one would let
// a second start overlap the first.
int32_t CZnFileTransceiverThread::PostKadSessionRequest(CZnFtBaseFile* file, int32_t kind, UINT id,
                                                         UINT finalNotify, CZnParamMessage* message, uint32_t flags,
                                                         int32_t sessions) {
    std::unique_ptr<CZnParamMessage> request(message);
    CZnBaseModuleThread* kad = GetKadModule();
    if (!kad)
        return 0;
    request->SetParamUInt(PARAM_SEARCH_FLAGS, flags);
    request->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    // Replies name the file by its number and not by a pointer, so one that arrives after the file
    // has gone finds no file and is dropped.
    request->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex());
    request->SetParamUInt(PARAM_FINAL_NOTIFY_ID, finalNotify);
    if (!CZnCustomThread::PostParamMessage(kad, id, request.release()))
        return 0; // no final notify will come: the session is not counted as running
    // A keyword store with 3 keywords raises both counts by 3. Three final notifies bring the
    // current count back to 0, or a single one without an end state clears it at once; the total
    // is not lowered by them.
    file->currentSessionCounts[kind] += sessions;
    file->totalSessionCounts[kind] += sessions;
    return 1;
}

// Does not look for a session already running: the callers test the current count first. Returns 1
// once the request is posted and 0 otherwise.
int32_t CZnFileTransceiverThread::StartKadSession_SearchFileDetail(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning() || !GetKadModule())
        return 0;
    // Stamped before the post, so a request that could not be posted still uses up a start and the
    // next try waits for the interval instead of coming at the next tick.
    StampStart(file, KAD_SESSION_SEARCH_DETAIL);
    return PostKadSessionRequest(file, KAD_SESSION_SEARCH_DETAIL, MSG_SEARCH_FILE_DETAIL_REQUEST,
                                 MSG_SEARCH_FILE_DETAIL_RESPONSE, NewChannelRequest(*file, true), kSearchFlags);
}

int32_t CZnFileTransceiverThread::StartKadSession_SearchFileSource(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning() || !GetKadModule())
        return 0;
    StampStart(file, KAD_SESSION_SEARCH_SOURCE);
    // A new round of counting sources begins with each search.
    file->previousRoundSources = file->currentRoundSources;
    // Source reports raise this number to the largest count seen, so it must start from 0. If a
    // round reported 12, 30 and 25, then 30 moves to the previous round here; without the reset, a
    // later round with 8 sources would still show 30.
    file->currentRoundSources = 0;
    // The old start must be saved before the next line overwrites it.
    file->previousRoundStart = file->currentRoundStart;
    file->currentRoundStart = Time64();
    return PostKadSessionRequest(file, KAD_SESSION_SEARCH_SOURCE, MSG_SEARCH_FILE_SOURCE_REQUEST,
                                 MSG_SEARCH_FILE_SOURCE_RESPONSE, NewChannelRequest(*file, false), kSearchFlags);
}

int32_t CZnFileTransceiverThread::StartKadSession_StoreKeyword(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning() || !GetKadModule())
        return 0;
    const CZnKadFileAlias* alias = ExistingAlias(file);
    // The attribute must be there because it is copied into every keyword's alias below. This test
    // comes before the stamp, so a channel without it does not use up a start.
    if (!alias || !alias->GetSubAttribute(ZN_ALIAS_ATTR_REGISTERED, true)) {
        ZN_DEBUG_FLAG("keyword store of a file that is not registered");
        return 0;
    }
    // The stamp precedes the keyword collection, so a stream without keywords also counts as
    // started. It is looked at again after the store interval, or once the network has grown, and
    // not at every tick.
    StampStart(file, KAD_SESSION_STORE_KEYWORD);
    if (!DynamicDownCast<CZnFtFile_LiveStream>(file))
        return 0;
    ZnStringList keywords;
    CollectFileKeywords(*file, keywords);
    if (keywords.IsEmpty())
        return 0;
    auto message = std::make_unique<CZnParamMessageWithKeywordGroup>();
    // Each keyword is stored under an id computed from its text, so each needs its own file group
    // with its own copy of the alias.
    for (const std::u16string& text : keywords) {
        UINT128 id;
        ComputeKeywordId(id, text);
        CZnKadKeyword* keyword = message->GetKeywordGroup().FindOrCreateKeyword(id, text, true);
        CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(true) : nullptr;
        CZnKadFileAlias* copy = files ? files->FindOrCreateFileAliasOf(*alias, true) : nullptr;
        // One failure drops the whole request. The message still belongs to this function and is
        // freed with the keywords built so far, and no session is counted.
        if (!copy) {
            ZN_DEBUG_FLAG("keyword store whose keyword or alias could not be made");
            return 0;
        }
        // Copied with the live-only flag off, unlike the attributes in the loop below, which are
        // left out once they have expired.
        alias->CopyAttributeTo(*copy, ZN_ALIAS_ATTR_REGISTERED, false);
        for (int32_t index : kKeywordAttributes)
            alias->CopyAttributeTo(*copy, index, true);
        // Done after the copying, since it works on the attributes the copy holds by then.
        copy->LimitAttributeTTL();
    }
    // One session per keyword, each ended by its own final notify.
    return PostKadSessionRequest(file, KAD_SESSION_STORE_KEYWORD, MSG_STORE_KEYWORD_REQUEST,
                                 MSG_STORE_KEYWORD_RESPONSE, message.release(), kStoreFlags, keywords.GetCount());
}

// Returns 1 when posted, 0 when there is nothing to post or posting fails, and -1 when the copy
// could not be made. The copy goes to another thread and is edited first, so the file's own alias
// stays as it is.
int32_t CZnFileTransceiverThread::StartKadSession_StoreFileDetail(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning() || !GetKadModule())
        return 0;
    const CZnKadFileAlias* alias = ExistingAlias(file);
    if (!alias)
        return 0;
    StampStart(file, KAD_SESSION_STORE_DETAIL);
    auto message = std::make_unique<CZnParamMessageWithFileGroup>();
    CZnKadFileAlias* copy = message->GetFileGroup().FindOrCreateFileAlias(alias->fileHash, alias->fileType,
                                                                          alias->fileName, alias->ownerName, true);
    if (!copy) {
        ZN_DEBUG_FLAG("detail store whose alias could not be made");
        return -1;
    }
    copy->MergeFrom(*alias, false, true);
    // Must follow the merge, which could bring the source location in again. UpdateFileAlias
    // removes it just for the owner of a stream that is alive, so an idle stream's alias may still
    // hold it at this point.
    StripHiddenSource(*file, *copy);
    return PostKadSessionRequest(file, KAD_SESSION_STORE_DETAIL, MSG_STORE_FILE_DETAIL_REQUEST,
                                 MSG_STORE_FILE_DETAIL_RESPONSE, message.release(), kStoreFlags);
}

// Collects the sources to announce, this node first and then the peers that are streaming. `noted`
// maps each contact id to its entry, so a node met twice is merged into one source.
int32_t CZnFileTransceiverThread::StartKadSession_StoreFileSource(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning() || !GetKadModule())
        return 0;
    auto message = std::make_unique<CZnParamMessageWithFileGroup>();
    CZnKadFile* kadFile = message->GetFileGroup().FindOrCreateFile(file->fileHash, true);
    if (!kadFile) {
        ZN_DEBUG_FLAG("source store whose file could not be made");
        return -1;
    }
    const uint32_t running = SecondsRunning(*file);
    const uint32_t leastTtl = SourceTtlFloor(GetPeerServentCount(file));
    std::map<UINT128, CZnKadFileSource*> noted;
    {
        // The lock covers just the reading of this node's own contact and is released before the
        // servents are walked.
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        if (CZnKadFileSource* own = kadFile->AddFileSource(profile.GetLocalContact())) {
            ZnKadContactInfo& info = own->GetContactInfo();
            info.age = std::min(running, info.age);
            // The lifetime grows with the time the stream has run, but the floor has the last
            // word. With a record lifetime of 3600 and a floor of 600, a stream running for 100
            // seconds gets 600 and one running for 2000 gets 2000.
            info.timeToLive = std::max(std::min({running, info.timeToLive, kMaxSourceTtl}), leastTtl);
            noted[info.contactId] = own;
        }
    }
    ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        // Peers that are not streaming are no use as sources. A start time of 0 means streaming
        // has not begun; without this test it would count as a very long run and earn the longest
        // lifetime.
        if (!peer || peer->state != SERVENT_STATE_TRANSMIT_PROCESSING || peer->streamingStartTime == 0)
            return;
        auto* contact = DynamicDownCast<CZnKadContact>(peer->FindFirstChild(CZnKadContact::GetThisClass(), true));
        if (!contact)
            return;
        const ZnKadContactInfo& record = contact->GetContactInfo();
        // A record that was 30 seconds old when it came, 100 seconds ago, counts as 190 with the
        // allowance added. The sum is made in 64 bits so that a very large age cannot wrap round
        // to a small one and pass for fresh.
        const uint32_t age = uint32_t(std::clamp<int64_t>(
            SecondsSince(peer->contactTime) + int64_t(record.age) + kPeerRecordAgeing, 0, UINT32_MAX));
        // A peer streaming for three hours, 10800 seconds, is cut to 7200, and one that has just
        // begun is raised to the floor. std::clamp requires the floor not to exceed kMaxSourceTtl.
        const uint32_t ttl =
            uint32_t(std::clamp<int64_t>(SecondsSince(peer->streamingStartTime), leastTtl, kMaxSourceTtl));
        auto found = noted.find(record.contactId);
        if (found == noted.end()) {
            if (CZnKadFileSource* source = kadFile->AddFileSource(record)) {
                source->GetContactInfo().age = age;
                source->GetContactInfo().timeToLive = ttl;
                noted[record.contactId] = source;
            }
            return;
        }
        // The contact is known already, so the fresher record wins and the longer lifetime is
        // kept. An entry of age 400 and lifetime 1800 that meets one of age 190 and lifetime 900
        // ends with the new record, age 190 and lifetime 1800.
        ZnKadContactInfo& known = found->second->GetContactInfo();
        // Worked out before the record is replaced, because `known` refers to the entry's own data
        // and its old lifetime would be lost.
        const uint32_t longer = std::max(known.timeToLive, ttl);
        // On equal ages the entry noted first stays.
        if (age < known.age) {
            found->second->SetContactInfo(record);
            known.age = age;
        }
        known.timeToLive = longer;
    });
    // With nothing to announce no start is stamped, so the store stays due and is tried again at
    // the next check.
    if (noted.empty())
        return 0;
    StampStart(file, KAD_SESSION_STORE_SOURCE);
    return PostKadSessionRequest(file, KAD_SESSION_STORE_SOURCE, MSG_STORE_FILE_SOURCE_REQUEST,
                                 MSG_STORE_FILE_SOURCE_RESPONSE, message.release(), kStoreFlags);
}
