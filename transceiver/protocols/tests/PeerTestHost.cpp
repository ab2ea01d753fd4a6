/*
 * Answers what a peer adapter asks of its host, with files the test added and an admission result
 * the test chose. Admission is the one request that changes the channel's tree: on P2P_RESULT_OK
 * the connection moves out of its old group into one under a new passive servent. Candidates and
 * relays are only recorded, and both report success.
 */
#include "PeerTestHost.h"

#include "core/ZnKadContactInfo.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace trx_test {

CZnFtBaseFile* PeerTestHost::FindFileByHash(const UINT128& hash) {
    for (CZnFtBaseFile* file : m_files)
        if (file->fileHash == hash)
            return file;
    return nullptr;
}

int32_t PeerTestHost::AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                                       const UINT128& newcomer) {
    // Noted before the answer is looked at, so refused newcomers are in the list too.
    newcomers.push_back(newcomer);
    if (admission != P2P_RESULT_OK)
        return admission;
    auto* peers = FindOrCreateChildOf<CZnFtServentGroup_Peer>(FindOrCreateChildOf<CZnFtBaseServentGroupGroup>(&file));
    auto* servent = new CZnFtServent_PassivePeer;
    peers->AddChild(servent);
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    // The connection leaves its old parent, if it has one, before it is filed under the new
    // servent, so the two containers don't both hold it.
    if (CZnContainerObject* old = connection->GetParent())
        old->RemoveChild(connection);
    FindOrCreateChildOf<CZnFtBaseConnectionGroup>(servent)->AddChild(connection);
    return P2P_RESULT_OK;
}

bool PeerTestHost::AddPeerCandidateContact(CZnFtFile_LiveStream*, const CZnFtConnection_Stream*,
                                           const ZnKadContactInfo& contact) {
    candidates.push_back(contact.contactId);
    return true;
}

int32_t PeerTestHost::RelayMessagesToServent(CZnFtBaseServent* servent, CZnFtFile_LiveStream*) {
    relayed.push_back(servent);
    return 0;
}

} // namespace trx_test
