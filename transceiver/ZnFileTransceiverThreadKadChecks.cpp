// When a running live stream starts each of its Kad sessions again: searches of
// its details and sources, and stores of its details, of this node as a source and
// of its keywords, at intervals that grow with the number of peers it has.
#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtSourceStore.h"

namespace {

// Peer counts at which the intervals lengthen.
constexpr int32_t kManyPeers = 50;
constexpr int32_t kMorePeers = 100;
constexpr int32_t kMostPeers = 200;
// Detail results after which detail searches slow down while the alias is fresh.
constexpr int32_t kSettledDetailResults = 6;
constexpr uint32_t kFreshAliasAge = 900;
// Detail searches after which an unregistered channel is searched only slowly.
constexpr int32_t kQuickDetailSearches = 5;
// A watcher with no peer and no candidate left to try searches sources again
// after this rather than after the full minute: it has nothing else to go on.
constexpr int64_t kCutOffSourceSearchInterval = 15;

bool IsRunningLiveStream(const CZnFtFile_LiveStream* file) { return file && file->state == FILE_STATE_RUNNING; }

bool RunningFor(const CZnFtBaseFile& file, int64_t seconds) { return HasSecondsElapsed(file.stateTime, seconds); }

// The first start is at once, later ones once `interval` seconds have passed.
bool IsDue(const ZnFtPassRecord& starts, int64_t interval) {
    return starts.count == 0 || HasSecondsElapsed(starts.lastTime, interval);
}

// Network states (each a doubling of the routing table) the Kad network must have
// grown by since a store for it to be made again at once.
constexpr int32_t kGrownNetworkStates = 1;

// A store is due after its interval, and also as soon as the network has doubled
// since it was made. A channel published while few nodes were online has its keys
// stored at the nodes nearest to them then; once a crowd has joined, the nodes
// nearest to them are newcomers that a lookup asks first and that know nothing of
// it, so searches would walk the whole network (or end empty) until the next store,
// many minutes later. A running store still holds the next one back, so in a
// network that grows fast one store follows the other.
bool IsStoreDue(const ZnFtPassRecord& starts, int64_t interval) {
    return IsDue(starts, interval) ||
           CZnFileTransceiverThread::GetKadNetworkState() >= starts.networkState + kGrownNetworkStates;
}

// Nothing links the watcher to the swarm: no peer servent, no candidate contact.
bool IsCutOffFromSwarm(const CZnFtFile_LiveStream& file, int32_t peers) {
    if (file.isOwned || peers > 0)
        return false;
    const auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(&file);
    return !candidates || candidates->GetCount() == 0;
}

bool CanStart(const CZnFtBaseFile& file, int32_t kind) {
    return file.currentSessionCounts[kind] == 0 && CZnFileTransceiverThread::IsKadNetworkReady();
}

} // namespace

bool CZnFileTransceiverThread::IsKeywordStoreAllowed(CZnFtBaseFile* file) {
    const std::optional<uint32_t> registered = GetAliasAttributeInt(file, ZN_ALIAS_ATTR_REGISTERED);
    if (!registered)
        return false;
    switch (*registered) {
    case 4:
    case 5:
    case 8:
    case 9:
    case 12:
    case 16: return true;
    default: return false;
    }
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession(CZnFtFile_LiveStream* file) {
    if (!IsRunningLiveStream(file)) {
        ZN_DEBUG_FLAG("Kad session check of a file that is not a running live stream");
        return 0;
    }
    RunLiveStream_CheckStartKadSession_SearchFileDetail(file);
    RunLiveStream_CheckStartKadSession_SearchFileSource(file);
    RunLiveStream_CheckStartKadSession_StoreFileDetail(file);
    RunLiveStream_CheckStartKadSession_StoreFileSource(file);
    RunLiveStream_CheckStartKadSession_StoreKeyword(file);
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_SearchFileDetail(CZnFtFile_LiveStream* file) {
    if (!CanStart(*file, KAD_SESSION_SEARCH_DETAIL))
        return 0;
    int64_t interval = 60;
    const std::optional<uint32_t> registered = GetAliasAttributeInt(file, ZN_ALIAS_ATTR_REGISTERED);
    if (registered && *registered > 2) {
        const CZnKadFileAlias* alias = GetFileAlias(file);
        const CZnKadFileSubAttribute* newest = alias ? alias->GetNewestSubAttribute() : nullptr;
        if (file->detailResults >= kSettledDetailResults && newest && newest->age < kFreshAliasAge)
            interval = 900;
    } else if (file->searchDetailStats.count >= kQuickDetailSearches) {
        interval = 900;
    }
    return IsDue(file->searchDetailStats, interval) ? StartKadSession_SearchFileDetail(file) : 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_SearchFileSource(CZnFtFile_LiveStream* file) {
    if (!CanStart(*file, KAD_SESSION_SEARCH_SOURCE))
        return 0;
    const int32_t peers = GetPeerServentCount(file);
    bool due = file->searchSourceStats.count == 0;
    if (!due && IsCutOffFromSwarm(*file, peers))
        due = IsDue(file->searchSourceStats, kCutOffSourceSearchInterval);
    else if (!due && peers < kMostPeers)
        due = IsDue(file->searchSourceStats, peers < kManyPeers ? 60 : peers < kMorePeers ? 600 : 1200);
    return due ? StartKadSession_SearchFileSource(file) : 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileDetail(CZnFtFile_LiveStream* file) {
    if (!IsGlobalModuleRunning() || !GetKadModule() || !IsRunningLiveStream(file) || !IsKadNetworkReady())
        return 0;
    const int32_t peers = GetPeerServentCount(file);
    if (!RunningFor(*file, peers < kManyPeers ? 60 : 120))
        return 0;
    // The alias is kept up to date at every tick from here on, due or not.
    if (!UpdateFileAlias(file) || file->currentSessionCounts[KAD_SESSION_STORE_DETAIL] != 0)
        return 0;
    return IsStoreDue(file->storeDetailStats, peers < kManyPeers ? 120 : 600) ? StartKadSession_StoreFileDetail(file)
                                                                               : 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileSource(CZnFtFile_LiveStream* file) {
    if (!CanStart(*file, KAD_SESSION_STORE_SOURCE) || !RunningFor(*file, 30))
        return 0;
    const CZnKadFileAlias* alias = GetFileAlias(file);
    if (!alias || !alias->HasAttributes())
        return 0;
    const int32_t peers = GetPeerServentCount(file);
    if (file->storeSourceStats.count != 0 && peers >= kManyPeers && !RunningFor(*file, 60))
        return 0;
    return IsStoreDue(file->storeSourceStats, SourceStoreInterval(peers)) ? StartKadSession_StoreFileSource(file) : 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreKeyword(CZnFtFile_LiveStream* file) {
    ZnAppProfile& profile = GetAppProfile();
    CZnScopedLock lock = profile.LockForWriting();
    if (!CanStart(*file, KAD_SESSION_STORE_KEYWORD) || !IsKeywordStoreAllowed(file))
        return 0;
    const int32_t peers = GetPeerServentCount(file);
    if (!RunningFor(*file, peers < kManyPeers ? 70 : 120))
        return 0;
    const bool alive = IsActiveStreamAlive(file);
    const int64_t interval = alive ? (peers < kManyPeers ? 600 : 1800) : (peers < kManyPeers ? 1800 : 3600);
    return IsStoreDue(file->storeKeywordStats, interval) ? StartKadSession_StoreKeyword(file) : 0;
}
