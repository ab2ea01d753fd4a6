// The packet-group checks of the live-stream tick that talk to peers: new
// requests from the scheduler, the serving pass, and the expiry of requests this
// node did not serve in time.
#include "transceiver/ZnFileTransceiverThread.h"

#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtGroupScheduler.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace {

// Peer messages go out with flag 1 off and flag 2 (small writes may wait) on.
constexpr bool kSendFlag1 = false;
constexpr bool kSendFlag2 = true;

} // namespace

// Turns the scheduler's choices into messages. It returns 0 when the file is null, has no live
// input cache group or has no peer servents; otherwise it returns the scheduler's own result.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckSendStreamPacketGroupRequest(CZnFtFile_LiveStream* file)
{
    CZnFtStreamCacheGroup_LiveStream_In* caches = file ? FindLiveInputCacheGroup(file) : nullptr;
    // The order of the tests matters: a null file leaves caches null, so the file is not
    // dereferenced by the second test.
    if (!caches || !HasPeerServents(*file))
        return 0;
    std::vector<ZnFtSchedulerPeer> peers;
    // Peers without a streaming connection are left out here. The send loop below looks the
    // connection up again and dereferences the servent without a test, so it relies on the
    // scheduler naming only servents from this list.
    ForEachSwarmServent(*file, false, [&peers](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        if (CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr)
            peers.push_back({peer, connection->share.receive.rate});
    });
    const ZnFtSchedulerResult result = ScheduleGroupRequests(*caches, peers, platform::Time64());
    for (const ZnFtGroupRequest& request : result.requests) {
        CZnParamMessage message;
        BuildStreamBlockRequest(message, request.peerAliasId, request.sequence);
        SendParamMessage(FindStreamingConnection(*request.servent), message, kSendFlag1, kSendFlag2);
    }
    // The total grows by the scheduler's own count, not by counting sends in the loop, and is what
    // the file details later report as outgoing requests.
    file->totalRequestsOut += result.requestsSent;
    return result.result;
}

// Answers what peers asked for. ServeGroupRequests decides, and its decisions go out in a fixed
// order: refusals, then transfers, then block maps for peers that asked from an old offer. The
// guards are the same as in the request pass, but each peer is weighed by peerReceiveRate instead
// of this node's own receive rate.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckSendStreamPacketGroupData(CZnFtFile_LiveStream* file)
{
    CZnFtStreamCacheGroup_LiveStream_In* caches = file ? FindLiveInputCacheGroup(file) : nullptr;
    if (!caches || !HasPeerServents(*file))
        return 0;
    std::vector<ZnFtServingPeer> peers;
    ForEachSwarmServent(*file, false, [&peers](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        if (CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr)
            peers.push_back({peer, connection->share.peerReceiveRate});
    });
    const ZnFtServeResult result = ServeGroupRequests(*caches, peers);
    CZnParamMessage message;
    // A refusal and an acceptance share one message type and differ in the code: refusals carry
    // the code the serving pass chose, while the acceptance below carries 0.
    for (const ZnFtGroupAnswer& refusal : result.refusals) {
        BuildStreamBlockAnswer(message, P2P_STREAM_BLOCK_RESPONSE, refusal.aliasId, refusal.sequence, refusal.code);
        SendParamMessage(FindStreamingConnection(*refusal.servent), message, kSendFlag1, kSendFlag2);
    }
    for (const ZnFtGroupTransfer& transfer : result.transfers) {
        CZnFtConnection_ShareStream* connection = FindStreamingConnection(*transfer.servent);
        // When an acceptance is wanted it goes out on the same connection before the data, with
        // the same alias and sequence, so the peer can match both to its request. Without the flag
        // the data goes out alone.
        if (transfer.acceptFirst) {
            BuildStreamBlockAnswer(message, P2P_STREAM_BLOCK_RESPONSE, transfer.aliasId, transfer.sequence, 0);
            SendParamMessage(connection, message, kSendFlag1, kSendFlag2);
        }
        // The group is encoded anew for each transfer, so a group given to three peers in one pass
        // is encoded three times.
        ZnByteBuffer packets;
        EncodeStreamPacketGroup_Asf(*transfer.group, packets);
        BuildStreamBlockData(message, transfer.aliasId, transfer.sequence, transfer.age, packets);
        SendParamMessage(connection, message, kSendFlag1, kSendFlag2);
    }
    // A peer refused a group that this node no longer offers had asked from an
    // older block map: the present one follows the refusal, so that its next
    // requests go to groups this node still gives rather than to more refusals.
    SendStreamBlockMapNow(file, PeersAskingFromOldOffers(result.refusals));
    return result.result;
}

// Refuses requests that waited too long. Unlike the other two passes it needs no input cache
// group, so requests still expire while the file has none. It returns 1 once the peers have been
// walked, even if nothing expired.
int32_t CZnFileTransceiverThread::RunLiveStream_CheckCancelStreamPacketGroupTransfer(CZnFtFile_LiveStream* file)
{
    if (!file || !HasPeerServents(*file))
        return 0;
    // The tick is read once so that every peer's requests are judged against the same moment.
    const uint32_t tick = platform::GetTickCount();
    ForEachSwarmServent(*file, false, [this, tick](CZnFtBaseServent& servent) {
        auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent);
        CZnFtConnection_ShareStream* connection = peer ? FindStreamingConnection(*peer) : nullptr;
        // This test comes before the expiry call: a peer without a streaming connection could not
        // be told of a refusal, so its requests are left alone in this pass.
        if (!connection)
            return;
        // The list is new for each peer, so the refusals ExpireServedRequests adds go only to the
        // connection they belong to.
        std::vector<ZnFtGroupAnswer> refusals;
        ExpireServedRequests(*peer, tick, refusals);
        CZnParamMessage message;
        for (const ZnFtGroupAnswer& refusal : refusals) {
            BuildStreamBlockAnswer(message, P2P_STREAM_BLOCK_RESPONSE, refusal.aliasId, refusal.sequence, refusal.code);
            SendParamMessage(connection, message, kSendFlag1, kSendFlag2);
        }
    });
    return 1;
}
