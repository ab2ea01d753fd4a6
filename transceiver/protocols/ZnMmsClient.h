#pragma once
// The MMS-over-TCP client of media servers. It connects (binds) with the server,
// names the funnel it reads from, opens the source's path, reads the ASF header from
// header data packets, switches the chosen streams on and starts playing; from then
// on every data packet goes to the ASF insertion. Every reply is checked for its
// command number and its result code. A failure leaves the servent a transmit error
// type and code and ends the connection, so the servent decides what to try next.
#include <cstdint>

#include "core/ZnByteBuffer.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

struct ZnMmsClientCommand;
struct ZnMmsCommand;
struct ZnMmsMessage;

class CZnMmsClient : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnMmsClient"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    // Every data packet goes to the insertion. The server's end of the stream ends
    // the connection; a change of stream (a new header follows) ends it too, and the
    // servent connects again at once to read the new header.
    int32_t Stream(CZnFtConnection_Stream* connection) override;

private:
    // A step that sends a request: fills the command, or returns false having failed
    // the negotiation or found nothing to send yet.
    using MakeRequest = bool (CZnMmsClient::*)(CZnFtConnection_Stream*, ZnMmsClientCommand&);
    struct RequestStep {
        int32_t subPhase;
        MakeRequest make;
        int32_t next;
    };
    // A step that only checks the reply and moves on. The header's answer keeps the
    // reply time-out running until the header itself has come.
    struct ReplyStep {
        int32_t subPhase;
        uint16_t expected;
        int32_t next;
        bool receiving;
    };
    static const RequestStep kRequests[6];
    static const ReplyStep kReplies[5];

    bool MakeBind(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    bool MakePort(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    bool MakeFile(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    bool MakeHeader(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    bool MakeSwitch(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    bool MakePlay(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command);
    int32_t RunRequest(CZnFtConnection_Stream* connection, const RequestStep& step);
    int32_t RunReply(CZnFtConnection_Stream* connection, const ReplyStep& step);
    int32_t RunFileResponse(CZnFtConnection_Stream* connection);
    // Header data packets until the last one; commands on the way are pings
    // (answered) or notices (ignored).
    int32_t RunHeaderReceiving(CZnFtConnection_Stream* connection);
    // The sources become the one URL the server named; the servent starts over with it.
    static int32_t FollowRedirect(CZnFtConnection_Stream* connection, const ZnMmsCommand& reply);
    // The next reply of the negotiation: pings on the way are answered. 0 while no
    // whole reply is there, 1 when the negotiation failed on what came, -1 with
    // `reply` filled.
    int32_t ReadReply(CZnFtConnection_Stream* connection, ZnMmsCommand& reply);
    void Send(CZnFtConnection_Stream* connection, const ZnMmsClientCommand& command);

    int32_t m_sequence = 0; // of the next command sent
    ZnByteBuffer m_header;  // the header data packets read so far
};
