#pragma once
// What a protocol adapter needs of the thread that runs its connection: sending
// on the connection, the client's identity, and filing what a media server sends
// (its stream header, its ASF data packets) into the channel. The transceiver
// thread is the host of its connections' adapters; a protocol test gives its
// adapter a host of its own that keeps what is sent.
#include <cstdint>
#include <string>

class CZnFtBaseConnection;
class CZnFtConnection_Stream;
class CZnFtPlayerServerHost;
class CZnFtPeerHost;
class CZnHttpRequest;
class CZnHttpResponse;
class CZnMasterConnection;
class CZnParamMessage;
class ZnByteBuffer;

class CZnFtProtocolHost {
public:
    // Moves the buffer's unread bytes into a send request; true when posted.
    virtual bool SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1, bool flag2) = 0;
    // Encodes the message and sends it as SendBuffer does; false when it does not encode.
    virtual bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                                  bool flag2) = 0;
    virtual bool SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request) = 0;
    virtual bool SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response) = 0;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the same for every connection of the host.
    virtual const std::u16string& GetClientGuidText() = 0;
    // Takes a stream header that arrived on the connection into its file's input
    // caches; false when the bytes are no ASF header or nobody may send it.
    virtual bool TakeStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) = 0;
    // Files one whole ASF data packet (see ZnFtAsfPacketInsertion.h); false when it
    // did not parse or an object it needs is missing.
    virtual bool InsertAsfPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence) = 0;
    // What the local player server needs besides (ZnFtPlayerServerHost.h); null for
    // a host that serves no players.
    virtual CZnFtPlayerServerHost* GetPlayerServerHost() { return nullptr; }
    // What the peer protocol needs of the swarm's node; null for a host without swarm.
    virtual CZnFtPeerHost* GetPeerHost() { return nullptr; }

protected:
    ~CZnFtProtocolHost() = default;
};
