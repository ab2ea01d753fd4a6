// The node's side of the peer-to-peer protocol (transceiver/protocols/ZnPeerProtocol.h):
// the channel a bind names and the admission of an accepted peer into it.
#include "core/ZnSockAddrUtils.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace {

int32_t CountPassivePeers(const CZnFtServentGroup_Peer& peers, const CZnMasterConnection& connection, int32_t& sameHost)
{
    int32_t passive = 0;
    sameHost = 0;
    for (CZnObject* child = peers.GetFirstChild(); child; child = peers.GetNextChild(child)) {
        auto* servent = DynamicDownCast<CZnFtServent_PassivePeer>(child);
        if (!servent)
            continue;
        ++passive;
        const auto* group = DynamicDownCast<CZnFtBaseConnectionGroup>(
            servent->FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
        for (CZnObject* c = group ? group->GetFirstChild() : nullptr; c; c = group->GetNextChild(c)) {
            auto* other = DynamicDownCast<CZnMasterConnection>(c);
            if (other && other != &connection && SameSockAddrHost(other->m_remoteAddress, connection.m_remoteAddress)) {
                ++sameHost;
                break;
            }
        }
    }
    return passive;
}

} // namespace

CZnFtBaseFile* CZnFileTransceiverThread::FindFileByHash(const UINT128& hash)
{
    return DynamicDownCast<CZnFtBaseFile>(FindChildByHashId(&GetFiles(), hash));
}

// Admits the peer of an accepted connection into the file's peer group: a new
// passive peer servent that owns the connection from now on. The refusal code
// when there is no room. A full group makes room for a node it has no servent
// of by stopping a second servent of another node: a newcomer to a settled swarm
// is otherwise refused by every node whose group its first peers filled twice.
// The servents that serve this node give way only at a bounded pace
// (CZnFtPeerEviction), so that binds under ever new ids cannot empty the group.
int32_t CZnFileTransceiverThread::AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                                                   const UINT128& newcomer)
{
    auto* groups = FindOrCreateChildOf<CZnFtBaseServentGroupGroup>(&file);
    auto* peers = FindOrCreateChildOf<CZnFtServentGroup_Peer>(groups);
    int32_t sameHost = 0;
    const int32_t passive = CountPassivePeers(*peers, *connection, sameHost);
    if (sameHost >= ZnFtConnectionLimits::kMaxPassivePeersPerHost)
        return P2P_RESULT_NO_ROOM;
    const bool passiveFull = passive >= kTargetPeerCount * kPassivePeerShare / 100;
    if (passiveFull || peers->GetCount() >= kTargetPeerCount) {
        if (UINT128::IsZero(newcomer) || !StopDuplicatePeerFor(&file, newcomer, passiveFull))
            return P2P_RESULT_NO_ROOM;
    }
    auto* servent = new CZnFtServent_PassivePeer;
    peers->AddChild(servent);
    servent->SetType(SERVENT_TYPE_PASSIVE);
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    servent->transmitStartTime = platform::Time64();
    auto* connections = FindOrCreateChildOf<CZnFtBaseConnectionGroup>(servent);
    if (CZnContainerObject* old = connection->GetParent())
        old->RemoveChild(connection);
    connections->AddChild(connection);
    return P2P_RESULT_OK;
}
