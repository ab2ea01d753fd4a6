// The thread's side of the local player server (protocols/ZnLocalPlayerServer.h):
// what the server asks of the thread, and the 100 ms pass over the players'
// connections attached to files.
#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"

CZnFtFile_LiveStream* CZnFileTransceiverThread::FindLiveStreamFileByNumber(int32_t number) const {
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child))
        if (auto* file = DynamicDownCast<CZnFtFile_LiveStream>(child); file && file->localId == number)
            return file;
    return nullptr;
}

namespace {

// The file's group of player servents, or null (not a live stream, no player yet).
CZnFtServentGroup_Broadcast* FindPlayerGroup(CZnObject* fileChild) {
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(fileChild);
    auto* servents = file ? DynamicDownCast<CZnFtBaseServentGroupGroup>(
                                file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), false))
                          : nullptr;
    return servents ? DynamicDownCast<CZnFtServentGroup_Broadcast>(
                          servents->FindFirstChild(CZnFtServentGroup_Broadcast::GetThisClass(), false))
                    : nullptr;
}

} // namespace

bool CZnFileTransceiverThread::HasPlayers() const {
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child))
        if (CZnFtServentGroup_Broadcast* players = FindPlayerGroup(child); players && players->GetFirstChild())
            return true;
    return false;
}

void CZnFileTransceiverThread::RunAllBroadcastConnections() {
    for (CZnObject* fileChild = m_files.GetFirstChild(); fileChild; fileChild = m_files.GetNextChild(fileChild)) {
        CZnFtServentGroup_Broadcast* players = FindPlayerGroup(fileChild);
        if (!players)
            continue;
        CZnObject* nextServent = nullptr;
        for (CZnObject* child = players->GetFirstChild(); child; child = nextServent) {
            nextServent = players->GetNextChild(child);
            auto* servent = DynamicDownCast<CZnFtBaseServent>(child);
            auto* connections = servent ? DynamicDownCast<CZnFtBaseConnectionGroup>(servent->FindFirstChild(
                                              CZnFtBaseConnectionGroup::GetThisClass(), false))
                                        : nullptr;
            bool any = false;
            if (connections) {
                CZnObject* next = nullptr;
                for (CZnObject* item = connections->GetFirstChild(); item; item = next) {
                    next = connections->GetNextChild(item);
                    if (auto* connection = DynamicDownCast<CZnMasterConnection>(item)) {
                        RunConnectionState(connection);
                        any = any || connection->GetConnectionState() != CZnMasterConnection::STATE_STOPPED;
                    }
                }
            }
            // A player whose connections have all ended is not kept: each
            // connection of a player brings a servent of its own.
            if (servent && !any && servent->type == SERVENT_TYPE_PASSIVE) {
                players->RemoveChild(servent);
                RemoveObject(servent);
            }
        }
    }
}
