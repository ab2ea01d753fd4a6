#pragma once
// What the peer-to-peer protocol (CZnPeerProtocol) needs of the node whose swarm
// its connection belongs to, beyond sending (CZnFtProtocolHost): the channel a
// bind names, the admission of an accepted peer into the channel's peer group,
// the peers it learns of, and the swarm messages owed to a new peer. Everything
// else a received message changes (the peer's servent, caches, block maps,
// packet groups and swarm messages) lives in the object tree the connection
// hangs in and is changed there by the swarm helpers. The transceiver thread is
// the host; a protocol test gives the adapter a host of its own.
#include <cstdint>

#include "core/Uint128.h"

class CZnFtBaseFile;
class CZnFtBaseServent;
class CZnFtConnection_Stream;
class CZnFtFile_LiveStream;
struct ZnKadContactInfo;

class CZnFtPeerHost {
public:
    // The channel of that hash this node holds, or null.
    virtual CZnFtBaseFile* FindFileByHash(const UINT128& hash) = 0;
    // Admits the peer of an accepted connection into the running file's peer group,
    // which takes the connection; `newcomer` is the contact id the peer's bind names
    // (zero when none). P2P_RESULT_OK, or the refusal code when there is no room.
    virtual int32_t AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                                     const UINT128& newcomer) = 0;
    // A contact that the peer on `from` named (in a bind, a refusal or a source
    // list) for the file's candidates, within what one peer may hand over.
    virtual bool AddPeerCandidateContact(CZnFtFile_LiveStream* file, const CZnFtConnection_Stream* from,
                                         const ZnKadContactInfo& contact) = 0;
    // The record the peer on `from` gave of itself: what it says of its own host
    // may be tried as that host's word.
    virtual void NotePeerOwnRecord(const CZnFtConnection_Stream* from, const ZnKadContactInfo& own)
    {
        (void)from;
        (void)own;
    }
    // Sends the servent the file's swarm messages it has not had; 1 when some went.
    virtual int32_t RelayMessagesToServent(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file) = 0;

protected:
    ~CZnFtPeerHost() = default;
};
