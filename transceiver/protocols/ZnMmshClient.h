#pragma once
// The MMS-over-HTTP client of media servers. Negotiation (ZnMmshClient.cpp): the
// file request fetches the stream header, the switch request turns the best audio
// and video streams on; a server that closes after the header is asked for the
// switch on the servent's next connection. Streaming (ZnMmshClientStreaming.cpp):
// every data packet the server then sends goes to the ASF insertion; a "$H" in the
// stream (a server looping its input) is read as a new header; "$E" ends the stream.
#include <cstdint>
#include <string>

#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnHttpResponse;
class ZnByteBuffer;

struct ZnMmshClientState {
    std::u16string clientId; // what the server named this client ("client-id=")
    int32_t packetSize = 0;    // the active header's maximum data packet size
    int32_t minPacketSize = 0; // its minimum data packet size
    uint32_t locationId = 0;   // of the last chunk read, for unframed packets
};

// The error code of malformed stream data.
constexpr int32_t kMmshCodeBadStreamData = 20008;

class CZnMmshClient : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnMmshClient"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    // Malformed stream data fails the servent with kMmshCodeBadStreamData; waiting
    // for bytes is no reason for another pass at once (new bytes bring one).
    int32_t Stream(CZnFtConnection_Stream* connection) override;

    // Reads and files what the receive buffer holds. Returns the streaming step the
    // connection goes on with: STREAMING_STEP_STREAMING (wait for more bytes),
    // STREAMING_STEP_SUCCEEDED (the server ended the stream) or STREAMING_STEP_FAILED
    // (malformed data; `errorCode` is set).
    int32_t ReadStream(CZnFtConnection_Stream& connection, int32_t& errorCode);
    // The packet sizes of the active header, which govern unframed packets; the
    // switch answer and every header in the stream set them.
    void SetPacketSizes(uint32_t packetSize, uint32_t minPacketSize);

    const ZnMmshClientState& GetState() const { return m_state; }

private:
    // --- negotiation (ZnMmshClient.cpp), one step per sub-phase ---
    int32_t Init(CZnFtConnection_Stream* connection);
    int32_t FileRequest(CZnFtConnection_Stream* connection);
    // The answer to the file request (ZnSourceFileResponse.h); what carries the
    // stream header goes on to FileHeader.
    int32_t FileResponse(CZnFtConnection_Stream* connection);
    int32_t FileHeader(CZnFtConnection_Stream* connection, const CZnHttpResponse& response, ZnByteBuffer& body);
    int32_t SwitchRequest(CZnFtConnection_Stream* connection);
    int32_t SwitchResponse(CZnFtConnection_Stream* connection);

    // --- streaming (ZnMmshClientStreaming.cpp) ---
    // A header in the stream must be a whole ASF header; its packet sizes then
    // govern the unframed packets that may follow.
    bool TakeNewHeader(CZnFtConnection_Stream& connection, ZnByteBuffer& headerBytes);

    ZnMmshClientState m_state;
};
