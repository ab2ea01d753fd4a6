// MMS over TCP: the client of media servers. It connects (binds) with the server,
// names the funnel it reads from, opens the source's path, reads the ASF header from
// header data packets, switches the chosen streams on and starts playing; from then
// on every data packet goes to the ASF insertion. Every reply is checked for its
// command number and its result code. A failure leaves the servent a transmit error
// type and code and ends the connection, so the servent decides what to try next.
#include <array>

#include "core/ZnSockAddrUtils.h"
#include "core/ZnUrlUtils.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnMmsMessage.h"
#include "transceiver/ZnMmsRequests.h"
#include "transceiver/ZnServentAttempts.h"

using T = CZnFileTransceiverThread;
using Source = CZnFtConnection_SourceStream;

namespace {

// Connection, connection group, servent, servent group, servent group group, file.
constexpr int kServentGeneration = 2;

enum ZnMmsSubPhase : int32_t {
    MMS_BIND_REQUEST = 100,
    MMS_BIND_RESPONSE = 101,
    MMS_PORT_REQUEST = 104,
    MMS_PORT_RESPONSE = 105,
    MMS_FILE_REQUEST = 106,
    MMS_FILE_RESPONSE = 107,
    MMS_HEADER_REQUEST = 110,
    MMS_HEADER_RESPONSE = 111,
    MMS_HEADER_RECEIVING = 112,
    MMS_SWITCH_REQUEST = 113,
    MMS_SWITCH_RESPONSE = 114,
    MMS_PACKET_REQUEST = 115,
    MMS_PACKET_RESPONSE = 116,
};

// What the servent learns of a failed connection.
enum ZnMmsErrorCode : int32_t {
    MMS_ERROR_UNREADABLE = 20002,       // a message or command body that cannot be read
    MMS_ERROR_UNEXPECTED_REPLY = 20003, // another command, or a failing result code
    MMS_ERROR_UNEXPECTED_DATA = 20008,  // data where a reply belongs, or an unusable header
    MMS_ERROR_REDIRECTED = 20025,       // the sources were replaced by the server's
};

// The open answer carries the file's attributes; fewer bytes are no open file.
constexpr int32_t kMinOpenFileBody = 64;

CZnFtBaseServent* ServentOf(Source* connection)
{
    return DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, kServentGeneration));
}

CZnFtFile_LiveStream* FileOf(Source* connection)
{
    return DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, kConnectionToFileLevels));
}

void SetTransmitError(Source* connection, int32_t type, int32_t code)
{
    if (CZnFtBaseServent* servent = ServentOf(connection)) {
        servent->transmitErrorType = type;
        servent->transmitErrorCode = code;
    } else {
        connection->SetErrorCode(code);
    }
}

// Ends the negotiation; the engine then finalizes the connection.
int32_t FailNegotiation(Source* connection, int32_t code, int32_t type = TRANSMIT_ERROR_TYPE_UNRECOVERABLE)
{
    SetTransmitError(connection, type, code);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

int32_t FailStreaming(Source* connection, int32_t code, int32_t type = TRANSMIT_ERROR_TYPE_UNRECOVERABLE)
{
    SetTransmitError(connection, type, code);
    connection->SetStreamingStep(STREAMING_STEP_FAILED);
    return 1;
}

void Send(T& thread, Source* connection, const ZnMmsClientCommand& command)
{
    ZnByteBuffer out;
    command.Write(out, static_cast<uint32_t>(connection->source.requestSequence++));
    thread.SendBuffer(connection, out, false, true);
}

// One message off the receive buffer: 0 while it is incomplete, -1 when the bytes
// cannot be a message (nothing consumed), else the bytes taken.
int32_t TakeMessage(Source* connection, ZnMmsMessage& message)
{
    const int32_t taken = ZnMmsMessage::Parse(message, connection->m_receiveBuffer);
    if (taken > 0)
        connection->m_receiveBuffer.Skip(taken);
    return taken;
}

// The next reply of the negotiation: pings on the way are answered. 0 while no
// whole reply is there, 1 when the negotiation failed on what came, -1 with
// `reply` filled.
int32_t ReadReply(T& thread, Source* connection, ZnMmsCommand& reply)
{
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMessage(connection, message);
        if (taken == 0)
            return 0;
        if (taken < 0)
            return FailNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (message.type != MMS_MESSAGE_COMMAND)
            return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        if (ZnMmsCommand::Parse(reply, message.payload) <= 0)
            return FailNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (reply.number != MMS_COMMAND_PING)
            return -1;
        Send(thread, connection, MakeMmsPongCommand());
    }
}

// A reply of the expected command that reports success; otherwise the negotiation fails.
bool ExpectReply(Source* connection, const ZnMmsCommand& reply, uint16_t expected)
{
    if (reply.number == expected && !IsMmsFailure(reply))
        return true;
    FailNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    return false;
}

// --- the requests: each fills the command, or returns false having failed the
// negotiation or found nothing to send yet ---

bool MakeBind(T& thread, Source* connection, ZnMmsClientCommand& command)
{
    CZnFtFile_LiveStream* file = FileOf(connection);
    std::u16string host;
    if (!file)
        return false;
    if (!GetMmsBindHost(GetCurrentSourceUrl(*file), host)) {
        FailNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
        return false;
    }
    command = MakeMmsBindCommand(thread.GetClientGuidText(), host);
    return true;
}

bool MakePort(T&, Source* connection, ZnMmsClientCommand& command)
{
    const std::vector<uint8_t>& local = connection->m_localAddress;
    command = MakeMmsPortCommand(SockAddrPartToString(false, local.data(), local.size(), true),
                                 GetSockAddrBufferPort(local));
    return true;
}

bool MakeFile(T&, Source* connection, ZnMmsClientCommand& command)
{
    CZnFtFile_LiveStream* file = FileOf(connection);
    if (!file)
        return false;
    std::u16string path;
    GetUrlPathAfterHost(GetCurrentSourceUrl(*file), path);
    command = MakeMmsFileCommand(path);
    return true;
}

bool MakeHeader(T&, Source* connection, ZnMmsClientCommand& command)
{
    connection->source.pendingData.Clear();
    command = MakeMmsHeaderCommand();
    return true;
}

bool MakeSwitch(T&, Source* connection, ZnMmsClientCommand& command)
{
    CZnFtStreamHeader_Asf* header = GetActiveAsfStreamHeader(connection);
    if (!header || SelectBestAsfStreams(header->GetInfo().streams) < 1) {
        FailNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        return false;
    }
    command = MakeMmsSwitchCommand(header->GetInfo().streams);
    return true;
}

bool MakePlay(T&, Source*, ZnMmsClientCommand& command)
{
    command = MakeMmsPlayCommand();
    return true;
}

struct RequestStep {
    int32_t subPhase;
    bool (*make)(T&, Source*, ZnMmsClientCommand&);
    int32_t next;
};
constexpr std::array<RequestStep, 6> kRequests = {{
    {MMS_BIND_REQUEST, &MakeBind, MMS_BIND_RESPONSE},
    {MMS_PORT_REQUEST, &MakePort, MMS_PORT_RESPONSE},
    {MMS_FILE_REQUEST, &MakeFile, MMS_FILE_RESPONSE},
    {MMS_HEADER_REQUEST, &MakeHeader, MMS_HEADER_RESPONSE},
    {MMS_SWITCH_REQUEST, &MakeSwitch, MMS_SWITCH_RESPONSE},
    {MMS_PACKET_REQUEST, &MakePlay, MMS_PACKET_RESPONSE},
}};

int32_t RunRequest(T& thread, Source* connection, const RequestStep& step)
{
    ZnMmsClientCommand command;
    if (!step.make(thread, connection, command))
        return connection->IsChanged() ? 1 : 0;
    Send(thread, connection, command);
    connection->SetNegotiateSubPhase(step.next);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 1;
}

// The replies that only move on. The header's answer keeps the reply time-out
// running until the header itself has come.
struct ReplyStep {
    int32_t subPhase;
    uint16_t expected;
    int32_t next;
    bool receiving;
};
constexpr std::array<ReplyStep, 5> kReplies = {{
    {MMS_BIND_RESPONSE, MMS_COMMAND_CONNECT, MMS_PORT_REQUEST, true},
    {MMS_PORT_RESPONSE, MMS_COMMAND_PROTOCOL, MMS_FILE_REQUEST, true},
    {MMS_HEADER_RESPONSE, MMS_COMMAND_HEADER_READY, MMS_HEADER_RECEIVING, false},
    {MMS_SWITCH_RESPONSE, MMS_COMMAND_STREAM_SELECTED, MMS_PACKET_REQUEST, true},
    {MMS_PACKET_RESPONSE, MMS_COMMAND_MEDIA_FOLLOWS, NEGOTIATE_SUB_PHASE_SUCCEEDED, true},
}};

int32_t RunReply(T& thread, Source* connection, const ReplyStep& step)
{
    ZnMmsCommand reply;
    const int32_t read = ReadReply(thread, connection, reply);
    if (read >= 0)
        return read;
    if (!ExpectReply(connection, reply, step.expected))
        return 1;
    connection->SetNegotiateSubPhase(step.next);
    if (step.receiving)
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

// The sources become the one URL the server named; the servent starts over with it.
int32_t FollowRedirect(Source* connection, const ZnMmsCommand& reply)
{
    const std::u16string url = ReadMmsRedirectUrl(reply.body);
    CZnFtFile_LiveStream* file = FileOf(connection);
    if (url.empty() || !file)
        return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    ++file->redirectCount;
    file->refererUrl.clear();
    file->ClearSources();
    file->sourceGroups.push_back({url});
    return FailNegotiation(connection, MMS_ERROR_REDIRECTED, TRANSMIT_ERROR_TYPE_RESTART);
}

int32_t RunFileResponse(T& thread, Source* connection)
{
    ZnMmsCommand reply;
    const int32_t read = ReadReply(thread, connection, reply);
    if (read >= 0)
        return read;
    if (reply.number == MMS_COMMAND_REDIRECT)
        return FollowRedirect(connection, reply);
    if (!ExpectReply(connection, reply, MMS_COMMAND_OPEN_FILE))
        return 1;
    if (reply.body.GetUnreadCount() < kMinOpenFileBody)
        return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    connection->SetNegotiateSubPhase(MMS_HEADER_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

// Header data packets until the last one; commands on the way are pings (answered)
// or notices (ignored).
int32_t RunHeaderReceiving(T& thread, Source* connection)
{
    ZnByteBuffer& header = connection->source.pendingData;
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMessage(connection, message);
        if (taken == 0)
            return 0;
        if (taken < 0)
            return FailNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (message.type == MMS_MESSAGE_COMMAND) {
            ZnMmsCommand command;
            if (ZnMmsCommand::Parse(command, message.payload) <= 0)
                return FailNegotiation(connection, MMS_ERROR_UNREADABLE);
            if (command.number == MMS_COMMAND_PING)
                Send(thread, connection, MakeMmsPongCommand());
            continue;
        }
        if (message.type != MMS_MESSAGE_HEADER_DATA)
            return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        if (header.GetUnreadCount() + message.payload.GetUnreadCount() > ZnMmsMessage::kMaxHeaderBytes)
            return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        ZnByteBuffer::AppendUnread(message.payload, header);
        if (!ZnMmsMessage::IsLastHeaderPacket(message.flags))
            continue;
        const bool stored = T::SetStreamHeader(connection, header);
        header.Clear();
        if (!stored)
            return FailNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        connection->SetNegotiateSubPhase(MMS_SWITCH_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
}

} // namespace

int32_t T::RunConnection_NegotiatePhase_ProtocolMms(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<Source>(stream);
    if (!connection)
        return 0;
    const int32_t subPhase = connection->GetStreamState().negotiateSubPhase;
    switch (subPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(MMS_BIND_REQUEST); return 1;
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    case MMS_FILE_RESPONSE: return RunFileResponse(*this, connection);
    case MMS_HEADER_RECEIVING: return RunHeaderReceiving(*this, connection);
    default: break;
    }
    for (const RequestStep& step : kRequests)
        if (step.subPhase == subPhase)
            return RunRequest(*this, connection, step);
    for (const ReplyStep& step : kReplies)
        if (step.subPhase == subPhase)
            return RunReply(*this, connection, step);
    return 0;
}

// Every data packet goes to the insertion. The server's end of the stream ends the
// connection; a change of stream (a new header follows) ends it too, and the servent
// connects again at once to read the new header.
int32_t T::RunConnection_StreamingPhaseProcessing_ProtocolMms(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<Source>(stream);
    if (!connection || !connection->m_receivedNewData)
        return 0;
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMessage(connection, message);
        if (taken == 0)
            break;
        if (taken < 0)
            return FailStreaming(connection, MMS_ERROR_UNREADABLE);
        if (message.type == MMS_MESSAGE_DATA) {
            if (!InsertStreamPacket_Asf(connection, message.payload, static_cast<int32_t>(message.locationId)))
                return FailStreaming(connection, MMS_ERROR_UNREADABLE);
            continue;
        }
        if (message.type != MMS_MESSAGE_COMMAND)
            continue; // header bytes are not asked for while streaming
        ZnMmsCommand command;
        if (ZnMmsCommand::Parse(command, message.payload) <= 0)
            return FailStreaming(connection, MMS_ERROR_UNREADABLE);
        switch (command.number) {
        case MMS_COMMAND_PING: Send(*this, connection, MakeMmsPongCommand()); break;
        case MMS_COMMAND_END_OF_STREAM:
            // A playlist entry that ended is followed by a change of stream; the
            // end of everything ends the connection.
            if (command.word1 != ZnMmsMessage::kEndOfEntry) {
                connection->SetStreamingStep(STREAMING_STEP_SUCCEEDED);
                return 1;
            }
            break;
        case MMS_COMMAND_STREAM_CHANGE: return FailStreaming(connection, 0, TRANSMIT_ERROR_TYPE_RECOVERABLE);
        default: break; // reports the client does not act on
        }
    }
    connection->m_receivedNewData = 0;
    connection->m_receiveBuffer.Compact();
    return 0;
}
