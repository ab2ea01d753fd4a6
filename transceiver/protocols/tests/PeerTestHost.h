#pragma once
// The host a peer-protocol test builds its adapter with: sends are kept as bytes
// (ProtocolTestHost), the channels are the files the test adds, the admission of
// an accepted peer answers as the test says (and when it admits, files the
// connection under a new passive peer servent of the channel, as the node does),
// and the candidates and relays asked for are recorded.
#include <cstdint>
#include <vector>

#include "ProtocolTestHost.h"
#include "core/Uint128.h"
#include "transceiver/protocols/ZnFtPeerHost.h"

namespace trx_test {

class PeerTestHost : public ProtocolTestHost, public CZnFtPeerHost {
public:
    CZnFtPeerHost* GetPeerHost() override { return this; }
    CZnFtBaseFile* FindFileByHash(const UINT128& hash) override;
    int32_t AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection, const UINT128& newcomer) override;
    bool AddPeerCandidateContact(CZnFtFile_LiveStream* file, const CZnFtConnection_Stream* from,
                                 const ZnKadContactInfo& contact) override;
    int32_t RelayMessagesToServent(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file) override;

    // The file answers binds for its hash; the test keeps it.
    void AddFile(CZnFtBaseFile& file) { m_files.push_back(&file); }

    int32_t admission = 0;          // the admission's answer (P2P_RESULT_OK admits)
    std::vector<UINT128> newcomers; // the ids admissions were asked for
    std::vector<UINT128> candidates;
    std::vector<CZnFtBaseServent*> relayed;

private:
    std::vector<CZnFtBaseFile*> m_files;
};

} // namespace trx_test
