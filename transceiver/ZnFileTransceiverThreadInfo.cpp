// File information for the user interface and the list and query requests.
#include "transceiver/ZnFileTransceiverThread.h"

#include <cstdio>
#include <memory>

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnStringUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtPeerAddressRules.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "kad/ZnParamMessageWithStringArray.h"

using namespace platform;

namespace {

// Gives whole seconds since the stamp, or 0 when the stamp is not in the past. With stamp 1000 and
// now 1060 the result is 60; with now 990 it is 0, where a bare cast of -10 would give 4294967286.
uint32_t ElapsedSeconds(int64_t stamp, int64_t now) { return now > stamp ? static_cast<uint32_t>(now - stamp) : 0u; }

} // namespace

// Alive means that the file has an active input cache and that its age is still below the stale
// limit. A file without an active cache counts as not alive.
bool CZnFileTransceiverThread::IsActiveStreamAlive(CZnFtFile_LiveStream* file) {
    const CZnFtStreamCache_In* active = FindActiveInputCache(file);
    return active && active->age < CZnFtStreamCache_In::kStaleAge;
}

// Common entry for the list and query handlers. Only live streams can be described; for another
// file type, or null, it returns false and leaves the message untouched.
bool CZnFileTransceiverThread::GetFileInfo(CZnParamMessage& message, CZnFtBaseFile* file, uint32_t flags) {
    auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file);
    if (!live) {
        ZN_DEBUG_FLAG("file information of a file that is not a live stream");
        return false;
    }
    GetFileInfo_LiveStream(message, live, flags);
    return true;
}

// Fills the message from three sources: the file's own fields, the texts and attributes gathered
// by ZnFtFileTexts, and the active input cache. Values that are not known, such as audience,
// quality or bitrate, are left out rather than set to 0, so a reader of the message can tell
// "unknown" from a real zero. Keep that difference when adding a key.
void CZnFileTransceiverThread::GetFileInfo_LiveStream(CZnParamMessage& message, CZnFtFile_LiveStream* file,
                                                      uint32_t flags) {
    const int64_t now = platform::Time64();
    const ZnFtFileTexts texts(*file);
    message.SetParamUInt128(PARAM_FILE_HASH, file->fileHash);
    message.SetParamUInt128(PARAM_ALIAS_HASH, file->aliasHash);
    message.SetParamUInt(PARAM_FILE_NUMBER, file->GetObjectIndex());
    message.SetParamString(PARAM_NAME, texts.Name());
    message.SetParamString(PARAM_OWNER_NAME, file->ownerName);
    message.SetParamUInt(PARAM_FILE_INFO_VERSION, 2);
    message.SetParamUInt(PARAM_FILE_KIND, static_cast<uint32_t>(file->fileType));
    // The source address is given only for files this node owns. For others the key is still set,
    // but with an empty string.
    message.SetParamString(PARAM_SOURCE_URL, file->isOwned ? file->sourceUrl : std::u16string());
    message.SetParamString(PARAM_PUBLISH_URL, file->publishUrl);
    message.SetParamUInt(PARAM_LOCAL_ID, static_cast<uint32_t>(file->localId));
    // An owned file reports its own setting. For others the announced attribute decides: 2 becomes
    // 1, another value becomes 0, and a missing attribute leaves the key out.
    if (file->isOwned) {
        message.SetParamUInt(PARAM_HIDE_SOURCE, static_cast<uint32_t>(file->hideSource));
    } else if (const ZnFtAliasValue hidden = texts.Attribute(ZN_ALIAS_ATTR_HIDE_SOURCE); hidden.present) {
        message.SetParamUInt(PARAM_HIDE_SOURCE, hidden.value == 2 ? 1u : 0u);
    }
    message.SetParamUInt(PARAM_LOCKED, static_cast<uint32_t>(file->isLocked));
    message.SetParamUInt(PARAM_FILE_STATE, static_cast<uint32_t>(file->state));
    message.SetParamUInt(PARAM_STREAM_ALIVE, IsActiveStreamAlive(file) ? 1u : 0u);
    message.SetParamUInt(PARAM_FILE_COMMAND, static_cast<uint32_t>(file->command));
    message.SetParamString(PARAM_DISPLAY_NAME, texts.DisplayName());
    for (int32_t key : {PARAM_GENRE, PARAM_AUTHOR, PARAM_COPYRIGHT, PARAM_PUBLISHER, PARAM_HOMEPAGE,
                        PARAM_DESCRIPTION, PARAM_KEYWORDS})
        message.SetParamString(key, texts.Text(key));
    message.SetParamUInt(PARAM_OWNED, static_cast<uint32_t>(file->isOwned));
    message.SetParamString(PARAM_STARTUP_ANNOUNCE_URL, texts.Text(PARAM_STARTUP_ANNOUNCE_URL));
    message.SetParamString(PARAM_PLAYER_ANNOUNCE_URL, texts.Text(PARAM_PLAYER_ANNOUNCE_URL));

    // Attribute ages were true at the last sync, so the time since then is added. An audience
    // figure that was 40 seconds old at a sync 25 seconds ago is reported as 65 seconds old.
    const uint32_t sinceSync = ElapsedSeconds(file->lastSyncTime, now);
    if (const ZnFtAliasValue audience = texts.Attribute(ZN_ALIAS_ATTR_AUDIENCE); audience.present) {
        message.SetParamUInt(PARAM_AUDIENCE_COUNT, audience.value);
        message.SetParamUInt(PARAM_AUDIENCE_AGE, audience.age + sinceSync);
    }
    if (const ZnFtAliasValue quality = texts.Attribute(ZN_ALIAS_ATTR_QUALITY); quality.present) {
        message.SetParamUInt(PARAM_QUALITY, quality.value);
        message.SetParamUInt(PARAM_QUALITY_AGE, quality.age + sinceSync);
    }
    // An announced bitrate wins, even if it is 0. Only without one is the stream header asked, and
    // if that fails too the key is left out.
    uint32_t bitrate = 0;
    if (const ZnFtAliasValue announced = texts.Attribute(ZN_ALIAS_ATTR_BITRATE); announced.present)
        message.SetParamUInt(PARAM_BITRATE, announced.value);
    else if (GetLiveStreamBitrate(file, bitrate))
        message.SetParamUInt(PARAM_BITRATE, bitrate);
    if (const ZnFtAliasValue registered = texts.Attribute(ZN_ALIAS_ATTR_REGISTERED); registered.present)
        message.SetParamUInt(PARAM_REGISTERED, registered.value);
    // A sync time of 0 must be kept out here: the elapsed time would then be the whole clock
    // value, and the alias would look decades old.
    if (const CZnKadFileAlias* alias = texts.Alias(); alias && file->lastSyncTime != 0)
        if (const CZnKadFileSubAttribute* newest = alias->GetNewestSubAttribute())
            message.SetParamUInt(PARAM_ALIAS_AGE, newest->age + sinceSync);
    // What the source answered when it refused the stream: why a running channel has no picture.
    message.SetParamString(PARAM_FILE_STATE_TEXT, file->sourceAnswer);
    // Whether the source answered but sends nothing this program can read.
    message.SetParamUInt(PARAM_SOURCE_UNREADABLE, file->sourceUnreadable ? 1 : 0);
    // The result is not needed: when no map can be built, the message just lacks the map's keys.
    GetLiveStreamBufferMap(file, message);
    // Bit 0 of the flags asks for the details. The search by hash passes 0 and so does without
    // them.
    if (flags & 1u)
        GetFileInfo_LiveStreamDetails(message, file);
}

// The map is built in a local first and written only on success, so a failed build adds no keys to
// the message.
bool CZnFileTransceiverThread::GetLiveStreamBufferMap(CZnFtFile_LiveStream* file, CZnParamMessage& message) {
    ZnFtBufferMap map;
    if (!file || !BuildLiveStreamBufferMap(*file, platform::Time64(), map))
        return false;
    PutBufferMapParams(map, message);
    return true;
}

// Reads the maximum bitrate from the active stream's ASF header. It returns false, leaving bitrate
// as it was, when there is no active cache, when the cache is not ready or too old, or when the
// header is of another kind.
bool CZnFileTransceiverThread::GetLiveStreamBitrate(CZnFtFile_LiveStream* file, uint32_t& bitrate) {
    const CZnFtStreamCache_In* active = FindActiveInputCache(file);
    if (!active || !active->IsReady() || active->age > CZnFtStreamCache_In::kStaleAge)
        return false;
    const auto* header = DynamicDownCast<CZnFtStreamHeader_Asf>(active->GetStreamHeader());
    if (!header)
        return false;
    bitrate = static_cast<uint32_t>(header->GetMaxBitRate());
    return true;
}

// A null file gives false without touching quality, since the computation is then not reached.
bool CZnFileTransceiverThread::GetLiveStreamBufferQualityMulti1000(CZnFtFile_LiveStream* file, uint32_t& quality) {
    return file && ComputeBufferQualityMulti1000(*file, platform::Time64(), quality);
}

// Adds the figures that bit 0 of the flags asks for. Each child group is looked up and may be
// absent, in which case its keys are left out; the counters kept in the file itself are written in
// every case.
void CZnFileTransceiverThread::GetFileInfo_LiveStreamDetails(CZnParamMessage& message, CZnFtFile_LiveStream* file) {
    if (CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file)) {
        message.SetParamUInt(PARAM_STREAM_COUNT, static_cast<uint32_t>(caches->GetCount()));
        const CZnFtStreamCache_In* active = FindActiveInputCache(file);
        // The stream's identity, timestamp and age are reported only from a ready cache; the
        // stream count above does not depend on it.
        if (active && active->IsReady()) {
            message.SetParamString(PARAM_STREAM_HASH_ID, active->hashId.Format());
            message.SetParamString(PARAM_TIMESTAMP, FormatDuration(static_cast<uint32_t>(active->lastSequence)));
            message.SetParamUInt(PARAM_STREAM_AGE, static_cast<uint32_t>(active->age));
            // A capacity of 0 is treated as not known and left out. Others are divided by 1000 and
            // shown with two decimals, so 1536 becomes "1.54". The text is plain ASCII, so
            // widening it character by character to UTF-16 is enough.
            if (caches->transferCapacity != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", caches->transferCapacity / 1000.0);
                message.SetParamString(PARAM_TRANSFER_CAPACITY, std::u16string(text, text + std::char_traits<char>::length(text)));
            }
        }
    }
    if (auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(file))
        message.SetParamUInt(PARAM_MESSAGE_COUNT, static_cast<uint32_t>(messages->GetCount()));
    // The larger of the two rounds is reported, so the figure does not fall back while a new round
    // is still counting: with 12 sources in the previous round and 3 so far in this one, it gives
    // 12.
    message.SetParamUInt(PARAM_SOURCE_COUNT,
                         static_cast<uint32_t>(std::max(file->previousRoundSources, file->currentRoundSources)));
    // Connections sit two levels down: the file holds a group of servent groups, and media servers
    // and peers each have their own group inside it.
    if (auto* servents = FirstChildOf<CZnFtBaseServentGroupGroup>(file)) {
        if (auto* servers = FirstChildOf<CZnFtServentGroup_MediaServer>(servents))
            message.SetParamUInt(PARAM_MEDIA_SERVER_CONNECTIONS, static_cast<uint32_t>(servers->GetCount()));
        if (auto* peers = FirstChildOf<CZnFtServentGroup_Peer>(servents))
            message.SetParamUInt(PARAM_NEIGHBOR_CONNECTIONS, static_cast<uint32_t>(peers->GetCount()));
    }
    message.SetParamUInt(PARAM_TOTAL_REQUESTS_IN, static_cast<uint32_t>(file->totalRequestsIn));
    message.SetParamUInt(PARAM_TOTAL_REQUESTS_OUT, static_cast<uint32_t>(file->totalRequestsOut));
    message.SetParamUInt(PARAM_COMPLETED_REQUESTS_IN, static_cast<uint32_t>(file->completedRequestsIn));
    message.SetParamUInt(PARAM_COMPLETED_REQUESTS_OUT, static_cast<uint32_t>(file->completedRequestsOut));
    // Keys in the order search detail, search source, store detail, store source, store keyword.
    static constexpr int32_t kKinds[KAD_SESSION_KIND_COUNT] = {KAD_SESSION_SEARCH_DETAIL, KAD_SESSION_SEARCH_SOURCE,
                                                               KAD_SESSION_STORE_DETAIL, KAD_SESSION_STORE_SOURCE,
                                                               KAD_SESSION_STORE_KEYWORD};
    // The keys are computed by adding i to the first one, so both key ranges must stay consecutive
    // and in the order of kKinds. At i = 1 the second key of each range gets the count for
    // KAD_SESSION_SEARCH_SOURCE; the table is what lets the session constants be numbered
    // differently. Moving a key or a table entry alone would put counts under the wrong names.
    for (int32_t i = 0; i < KAD_SESSION_KIND_COUNT; ++i) {
        message.SetParamUInt(PARAM_CURRENT_SEARCH_DETAIL_SESSIONS + i,
                             static_cast<uint32_t>(file->currentSessionCounts[kKinds[i]]));
        message.SetParamUInt(PARAM_TOTAL_SEARCH_DETAIL_SESSIONS + i,
                             static_cast<uint32_t>(file->totalSessionCounts[kKinds[i]]));
    }
}

// --- list and query requests ---

LRESULT CZnFileTransceiverThread::OnListFileRequest(WPARAM wParam) {
    // The handler owns the message from here on, so an early return frees it. A body of the wrong
    // type is dropped without an answer.
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithList*>(body.get());
    if (!request)
        return 0;
    const uint32_t flags = request->GetParamUInt(PARAM_FLAGS);
    // Each file gets an item of its own at the tail of the request's list, in the order of
    // m_files.
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child))
        if (auto* file = DynamicDownCast<CZnFtBaseFile>(child))
            GetFileInfo(request->GetList().AddTail(), file, flags);
    // The request object itself goes back as the response, with its list filled. Ownership leaves
    // with release(), so neither body nor request may be used afterwards.
    PostToReplyWindow(body.release(), MSG_LIST_FILE_RESPONSE, true);
    return 0;
}

LRESULT CZnFileTransceiverThread::OnListSingleFileRequest(WPARAM wParam) {
    // The message is taken before the running test so that it is freed even when the module is
    // stopping.
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    if (!IsGlobalModuleRunning())
        return 0;
    auto* request = dynamic_cast<CZnParamMessageWithDetail*>(body.get());
    if (!request)
        return 0;
    const uint32_t index = request->GetParamUInt(PARAM_FILE_NUMBER, true);
    const uint32_t flags = request->GetParamUInt(PARAM_FLAGS);
    CZnFtBaseFile* file = FindFileByIndex(index);
    // An unknown index is answered at once from this thread; the Kad thread is not involved, as
    // there is no channel to add to.
    if (!file) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_FOUND);
        PostToReplyWindow(body.release(), MSG_LIST_SINGLE_FILE_RESPONSE, true);
        return 0;
    }
    // The file's information goes into the detail message, while the result code is set on the
    // request around it.
    GetFileInfo(request->GetDetail(), file, flags);
    request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
    // The Kad thread adds the channel's Kad part and answers; without a Kad module
    // the answer goes out from here, so the player never waits for nothing.
    if (CZnBaseModuleThread* kad = GetKadModule())
        CZnCustomThread::PostParamMessage(kad, MSG_LIST_SINGLE_FILE_REQUEST, body.release());
    else
        PostToReplyWindow(body.release(), MSG_LIST_SINGLE_FILE_RESPONSE, true);
    return 0;
}

// Describes several files in one answer. Each item of the list names a file by its index and is
// filled in place, so answers keep the order of the questions.
LRESULT CZnFileTransceiverThread::OnListMultipleFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithList*>(body.get());
    if (!request)
        return 0;
    const uint32_t flags = request->GetParamUInt(PARAM_FLAGS);
    // The overall code is OK only if every item was found. With three items and one unknown index,
    // two items are filled and marked OK, one is marked not found, and the whole answer says not
    // found.
    uint32_t result = FT_RESULT_OK;
    for (CZnParamMessage& item : request->GetList()) {
        CZnFtBaseFile* file = FindFileByIndex(item.GetParamUInt(PARAM_FILE_NUMBER, true));
        if (file) {
            GetFileInfo(item, file, flags);
            item.SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
        } else {
            item.SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_FOUND);
            result = FT_RESULT_NOT_FOUND;
        }
    }
    request->SetParamUInt(PARAM_RESULT_CODE, result);
    PostToReplyWindow(body.release(), MSG_LIST_MULTIPLE_FILE_RESPONSE, true);
    return 0;
}

// Looks a file up by hash and then checks that name and owner agree with what the caller expects.
// There are three outcomes: not found, found with both equal, and found under another name or
// owner. The file's information is included in both found cases, so the caller can show what
// differs.
LRESULT CZnFileTransceiverThread::OnFindSingleFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeParkedMessage(wParam);
    const UINT128 hash = request->GetParamUInt128(PARAM_FILE_HASH);
    // Name and owner must be read before GetFileInfo, which writes the file's own values under the
    // same keys into this same message. Read afterwards, they would no longer be what the caller
    // sent.
    const std::u16string name = request->GetParamString(PARAM_NAME, true);
    const std::u16string owner = request->GetParamString(PARAM_OWNER_NAME, true);
    auto* file = DynamicDownCast<CZnFtBaseFile>(FindChildByHashId(&m_files, hash));
    if (!file) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_FOUND);
    } else {
        GetFileInfo(*request, file, 0);
        // Both comparisons ignore case, and both must hold for the OK code.
        const bool same = ZnEqualsNoCase(file->fileName, name) && ZnEqualsNoCase(file->ownerName, owner);
        request->SetParamUInt(PARAM_RESULT_CODE, same ? FT_RESULT_OK : FT_RESULT_OTHER_NAME_OR_OWNER);
    }
    PostResponse(request.release(), MSG_FIND_SINGLE_FILE_RESPONSE);
    return 0;
}

// Collects the distinct owner names of the files, in lower case, into the request's own string
// array, which then travels back as the response.
LRESULT CZnFileTransceiverThread::OnRetrieveOwnerNameListRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithStringArray*>(body.get());
    if (!request || !IsGlobalModuleRunning())
        return 0;
    // The reply thread is copied to a message of its own because the request is given away as the
    // response in the very call that needs the address.
    CZnParamMessage address;
    address.SetParamUInt(PARAM_REPLY_THREAD, request->GetParamUInt(PARAM_REPLY_THREAD, true));
    // Strings already in the request's array stay there and count as held, so they are not added
    // again.
    ZnStringArray& owners = request->GetStrings();
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtBaseFile>(child);
        if (!file)
            continue;
        // The break leaves only the switch and lets the file through; the continue acts on the
        // loop and skips files of other types.
        switch (file->fileType) {
        case 1: case 2: case 3: case 4: case 5: case 17: case 18: break;
        default: continue;
        }
        // Names are folded before the comparison, so "Anna" and "ANNA" give one entry, "anna". The
        // search is linear and stops at the first match.
        std::u16string owner = ZnToLower(file->ownerName);
        bool held = false;
        for (int32_t i = 0; i < owners.GetCount() && !held; ++i)
            held = owners[i] == owner;
        if (!held)
            owners.Add(owner);
    }
    PostMessageToReplyAddress(body.release(), address, MSG_RETRIEVE_OWNER_NAME_LIST_RESPONSE);
    return 0;
}

// Takes the contacts Kad found for a file and offers each to TakeCandidate. Nothing is sent back
// to the caller. For each contact it works out which hosts the record counts against, who is named
// as the source of its addresses, and whether one address can be vouched for.
LRESULT CZnFileTransceiverThread::OnInsertPeerListRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    auto* request = dynamic_cast<CZnParamMessageWithContactList*>(body.get());
    if (!request)
        return 0;
    // In this request the key carries the file's object index, not a hash.
    const uint32_t index = request->GetParamUInt(PARAM_FILE_HASH, true);
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(
        CZnObjectIndexTable::Global().Lookup(nullptr, index, CZnFtBaseFile::GetThisClass()));
    // The file may have been removed or stopped since the search was started; its contacts are
    // then dropped.
    if (!file || file->state != FILE_STATE_RUNNING)
        return 0;
    // Kad's index keeps whatever addresses a publisher claims, adding first the
    // address it saw the publisher at among the outer addresses of its family.
    // Only that one is vouched for, and the records count against that host's
    // intake like records a peer sent and name their other addresses for it.
    // A record with outer addresses of both families does not say which one
    // Kad saw: it vouches for neither, counts against both hosts, and its
    // addresses share one namer with every such record, so that claims of one
    // family cannot stand in for the sender's own intake or share.
    static const std::string kEitherFamilyNamer("\0kad", 4);
    // This is the peer clock, not the Time64 value used for the file information above. It is read
    // once, so all addresses vouched for in this batch carry the same time.
    const int64_t now = m_peerClock.Now();
    for (const ZnKadContactInfo& contact : request->GetContacts()) {
        if (UINT128::IsZero(contact.contactId))
            continue;
        // Holds no, one or two targets, and the choices below follow from that count.
        const std::vector<ZnPeerAttemptTarget> seen = KadSeenTargets(contact.addresses);
        std::vector<std::string> senders;
        for (const ZnPeerAttemptTarget& target : seen)
            senders.push_back(target.host);
        // Without a usable outer address the record counts against the host of its first target,
        // or against an empty name if it has no target either. The list of senders thus has at
        // least one entry.
        if (senders.empty()) {
            const std::vector<ZnPeerAttemptTarget> targets = BuildPeerTargets(contact.addresses);
            senders.push_back(targets.empty() ? std::string() : targets.front().host);
        }
        // One seen address names itself, none gives an empty name, and two give the shared name.
        // That shared name is built with an explicit length of 4 because it begins with a zero
        // byte: without the length it would end there, come out empty and be mixed up with the
        // case of no seen address.
        const std::string namer = seen.size() == 1 ? seen.front().host
                                  : seen.empty()    ? std::string()
                                                    : kEitherFamilyNamer;
        // The vouching below is reached only for a candidate that was taken; a refused record
        // leaves the attempt ledger's vouching untouched.
        if (!TakeCandidate(file, senders, contact, namer))
            continue;
        if (seen.size() == 1)
            m_peerAttempts.Vouch(seen.front(), now);
    }
    return 0;
}

// Picks at most one target per family, IPv4 first. Only entry 0 of each list is read, since that
// is where Kad puts the address it saw. An IPv6 entry that maps to the same host as the IPv4 one
// is dropped, which leaves a single target, so the caller can still vouch for it.
std::vector<ZnPeerAttemptTarget> CZnFileTransceiverThread::KadSeenTargets(const ZnKadContactAddresses& addresses) {
    std::vector<ZnPeerAttemptTarget> targets;
    ZnPeerAttemptTarget target;
    CZnVariant address;
    // Address and port are kept in separate lists, so both must have an entry before index 0 is
    // read. An address that fails the peer rules, or that MakeTarget turns down, is simply left
    // out.
    if (addresses.outerIpv4.GetCount() > 0 && addresses.outerIpv4UdpPorts.GetCount() > 0 &&
        IsPeerIpv4Address(addresses.outerIpv4[0])) {
        address.SetUInt(addresses.outerIpv4[0]);
        if (CZnPeerAttemptLedger::MakeTarget(address, addresses.outerIpv4UdpPorts[0], true, target))
            targets.push_back(target);
    }
    if (addresses.outerIpv6.GetCount() > 0 && addresses.outerIpv6UdpPorts.GetCount() > 0 &&
        IsPeerIpv6Address(addresses.outerIpv6[0])) {
        address.SetUInt128(addresses.outerIpv6[0]);
        // An IPv4-mapped address is its IPv4 address: one host, not two.
        if (CZnPeerAttemptLedger::MakeTarget(address, addresses.outerIpv6UdpPorts[0], true, target) &&
            (targets.empty() || targets.front().host != target.host))
            targets.push_back(target);
    }
    return targets;
}
