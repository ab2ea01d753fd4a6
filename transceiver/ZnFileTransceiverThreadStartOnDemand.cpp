// When a running live stream connects to its media server: the publishing node
// always keeps one media-server servent; a watching node takes the stream from
// the source only while few nodes of the swarm do.
#include "transceiver/ZnFileTransceiverThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnRandom.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStartOnDemand.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace {

constexpr int32_t kSourceLocationAttribute = 11;
constexpr uint32_t kAudienceFreshSeconds = 7200;
constexpr int64_t kYoungFileSeconds = 60;
// A peer has told this node what it knows once it has streamed this long: the
// relay of swarm messages follows the start of streaming at once.
constexpr int64_t kHeardFromPeerSeconds = 1;
// ... and has answered this node's request for its sources, or has not within
// this long (a peer without a list to give may not answer at all).
constexpr int64_t kSourceListAnswerSeconds = 10;
// The swarm's nodes are counted up to the size of a large audience.
constexpr size_t kSwarmContactsCounted = 1000;

CZnFtServentGroup_MediaServer* FindMediaServerGroup(CZnFtFile_LiveStream* file, bool create) {
    if (!create)
        return FirstChildOf<CZnFtServentGroup_MediaServer>(FirstChildOf<CZnFtBaseServentGroupGroup>(file));
    auto* groups = DynamicDownCast<CZnFtBaseServentGroupGroup>(
        CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
    return groups ? DynamicDownCast<CZnFtServentGroup_MediaServer>(
                        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_MediaServer::GetThisClass()))
                  : nullptr;
}

// Whether the peer has told this node what it knows: the source announcements
// it relays when streaming starts, and the swarm's nodes its source list names.
// The list is the audience a young watcher weighs the announcements against
// while the Kad index still counts only the publisher; decided before the list
// is in, that audience is the one peer, and every watcher whose first peer is
// slow to answer connects to the source outright.
bool HasHeardFrom(const CZnFtServent_Peer& peer, int64_t now) {
    if (peer.streamingStartTime == 0)
        return false;
    const int64_t streamed = now - peer.streamingStartTime;
    if (streamed < kHeardFromPeerSeconds)
        return false;
    const CZnFtConnection_ShareStream* connection = FindStreamingConnection(peer);
    return !connection || connection->share.sourceListsAsked <= 0 || streamed >= kSourceListAnswerSeconds;
}

// A source search is still out, or peers are being opened or wait as
// candidates, and none of them has told this node what it knows: the swarm has
// not yet told it of its sources.
bool IsAwaitingPeers(const CZnFtFile_LiveStream& file) {
    const int64_t now = platform::Time64();
    bool any = false;
    bool heard = false;
    ForEachSwarmServent(file, false, [&](CZnFtBaseServent& servent) {
        any = true;
        if (const auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent))
            heard = heard || HasHeardFrom(*peer, now);
    });
    const auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(&file);
    const bool searching = file.currentSessionCounts[KAD_SESSION_SEARCH_SOURCE] > 0;
    return !heard && (searching || any || (candidates && !candidates->IsEmpty()));
}

} // namespace

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartOnDemand(CZnFtFile_LiveStream* file) {
    if (!file || file->state != FILE_STATE_RUNNING) {
        ZN_DEBUG_FLAG("start on demand of a file that is not a running live stream");
        return 0;
    }
    return file->isOwned ? RunLiveStream_CheckStartOnDemand_Publish(file)
                         : RunLiveStream_CheckStartOnDemand_Share(file);
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartOnDemand_Publish(CZnFtFile_LiveStream* file) {
    if (file->sourceUrl.empty())
        return 0;
    return StartMediaServerServent(file);
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckStartOnDemand_Share(CZnFtFile_LiveStream* file) {
    if (file->isOwned) {
        ZN_DEBUG_FLAG("watcher's start on demand of a file this node publishes");
        return 0;
    }
    if (!IsConnectingMediaServerEnabled())
        return 0;
    ZnFtOnDemandView view;
    view.hideSource = GetAliasAttributeInt(file, ZN_ALIAS_ATTR_HIDE_SOURCE);
    const CZnFtServentGroup_MediaServer* servers = FindMediaServerGroup(file, false);
    view.hasMediaServer = servers && servers->FindFirstChild(CZnFtServent_MediaServer::GetThisClass(), true);
    if (const ZnFtAliasValue audience = GetAliasAttribute(file, ZN_ALIAS_ATTR_AUDIENCE);
        audience.present && audience.age < kAudienceFreshSeconds)
        view.freshAudience = audience.value;
    const std::u16string location = GetAliasAttributeText(file, kSourceLocationAttribute);
    view.hasSourceLocation = !location.empty();
    view.announcements = CountSourceAnnouncements(FirstChildOf<CZnFtBaseMessageGroup>(file));
    view.previousRoundSources = static_cast<uint32_t>(file->previousRoundSources);
    view.currentRoundSources = static_cast<uint32_t>(file->currentRoundSources);
    view.swarmContacts = static_cast<uint32_t>(CollectKnownContacts(file, kSwarmContactsCounted).size());
    view.detailResults = file->detailResults;
    view.shareStarts = file->shareStartCount;
    view.runningOneMinute = HasSecondsElapsed(file->stateTime, kYoungFileSeconds);
    view.streamAlive = IsActiveStreamAlive(file);
    view.awaitingPeers = IsAwaitingPeers(*file);

    const ZnFtOnDemandDecision decision = DecideOnDemandShare(view);
    if (decision.step == ZnFtOnDemandStep::Stop)
        return 0;
    if (decision.step == ZnFtOnDemandStep::Draw) {
        ZnFtPassRecord& draws = file->onDemandShare;
        if (draws.count != 0 && !HasSecondsElapsed(draws.lastTime, kOnDemandDrawSeconds))
            return 0;
        ++draws.count;
        draws.lastTime = platform::Time64();
        if (!PassesOnDemandDraw(DrawOnDemandRandom(), view.announcements, decision.audience))
            return 0;
    }
    file->sourceUrl = location;
    if (!DynamicDownCast<CZnFtFile_WmsLiveStream>(file)) {
        ZN_DEBUG_FLAG("watcher's start on demand of a file that is not a Windows Media stream");
        return 0;
    }
    return StartMediaServerServent(file);
}

int32_t CZnFileTransceiverThread::StartMediaServerServent(CZnFtFile_LiveStream* file) {
    if (!DynamicDownCast<CZnFtFile_WmsLiveStream>(file))
        return 0;
    CZnFtServentGroup_MediaServer* servers = FindMediaServerGroup(file, true);
    if (!servers || servers->FindFirstChild(CZnFtServent_WindowsMediaServer::GetThisClass(), true))
        return 0;
    auto* servent = DynamicDownCast<CZnFtServent_WindowsMediaServer>(
        CZnContainerObject::CreateChild(CZnFtServent_WindowsMediaServer::GetThisClass(), false, servers));
    if (!servent)
        return 0;
    servent->SetType(SERVENT_TYPE_ACTIVE);
    // The swarm hears of one more node on the source at once.
    file->relayNews = true;
    return RunServentState(servent);
}

uint32_t CZnFileTransceiverThread::DrawOnDemandRandom() {
    uint32_t r = 0;
    GenerateRandomBytes(&r, sizeof r);
    return r;
}
