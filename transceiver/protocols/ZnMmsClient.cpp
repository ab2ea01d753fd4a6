/*
 * Drives one MMS session as a state machine whose position is the connection's negotiate
 * sub-phase. Each Negotiate call looks that value up, sends one command or takes replies from the
 * receive buffer, and stores the next sub-phase. A result of 1 reports that the connection moved
 * on or failed, 0 that nothing more can be done yet. After the last reply Stream reads the same
 * buffer for media packets. The sequence counter and the partly collected header live in the
 * object, so both carry over from call to call.
 */
#include "transceiver/protocols/ZnMmsClient.h"

#include "core/ZnSockAddrUtils.h"
#include "core/ZnUrlUtils.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/protocols/ZnMmsMessage.h"
#include "transceiver/protocols/ZnMmsRequests.h"
#include "transceiver/ZnServentAttempts.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"

namespace {

// Connection, connection group, servent, servent group, servent group group, file.
constexpr int kMmsServentGeneration = 2;

// Negotiate finds most of these through kRequests or kReplies; MMS_FILE_RESPONSE and
// MMS_HEADER_RECEIVING have handlers of their own. The order of the negotiation comes from the
// `next` fields and those handlers, not from the numeric order here.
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

// The result is null when the object at that level is not a live stream file, so callers test it
// before use.
CZnFtFile_LiveStream* MmsFileOf(CZnFtConnection_Stream* connection)
{
    return DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, kConnectionToFileLevels));
}

// With a servent above the connection, both type and code go to the servent. Without one, only the
// code is kept, on the connection itself, and the type is dropped.
void SetMmsTransmitError(CZnFtConnection_Stream* connection, int32_t type, int32_t code)
{
    if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, kMmsServentGeneration))) {
        servent->transmitErrorType = type;
        servent->transmitErrorCode = code;
    } else {
        connection->SetErrorCode(code);
    }
}

// Ends the negotiation; the engine then finalizes the connection.
int32_t FailMmsNegotiation(CZnFtConnection_Stream* connection, int32_t code,
                           int32_t type = TRANSMIT_ERROR_TYPE_UNRECOVERABLE)
{
    // The error goes in before the step changes, so the failed step is not set while its type and
    // code are still missing.
    SetMmsTransmitError(connection, type, code);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

// The counterpart of FailMmsNegotiation for the streaming step. It returns 1 so that callers can
// fail and return in one statement.
int32_t FailMmsStreaming(CZnFtConnection_Stream* connection, int32_t code,
                         int32_t type = TRANSMIT_ERROR_TYPE_UNRECOVERABLE)
{
    SetMmsTransmitError(connection, type, code);
    connection->SetStreamingStep(STREAMING_STEP_FAILED);
    return 1;
}

// One message off the receive buffer: 0 while it is incomplete, -1 when the bytes
// cannot be a message (nothing consumed), else the bytes taken.
int32_t TakeMmsMessage(CZnFtConnection_Stream* connection, ZnMmsMessage& message)
{
    // Parse writes the payload into the message's own buffer, so the message stays usable after
    // the received bytes are skipped.
    const int32_t taken = ZnMmsMessage::Parse(message, connection->m_receiveBuffer);
    if (taken > 0)
        connection->m_receiveBuffer.Skip(taken);
    return taken;
}

// A reply of the expected command that reports success; otherwise the negotiation fails.
bool ExpectMmsReply(CZnFtConnection_Stream* connection, const ZnMmsCommand& reply, uint16_t expected)
{
    // Only the top bit of the result code counts as failure: 0x80000000 is refused, while 0 and 1
    // both pass.
    if (reply.number == expected && !IsMmsFailure(reply))
        return true;
    FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    return false;
}

} // namespace

// Each row gives the sub-phase it serves, the method that fills the command, and the sub-phase
// that waits for the answer. A new request needs a row here and something that handles its `next`,
// or Negotiate returns 0 there for good.
const CZnMmsClient::RequestStep CZnMmsClient::kRequests[6] = {
    {MMS_BIND_REQUEST, &CZnMmsClient::MakeBind, MMS_BIND_RESPONSE},
    {MMS_PORT_REQUEST, &CZnMmsClient::MakePort, MMS_PORT_RESPONSE},
    {MMS_FILE_REQUEST, &CZnMmsClient::MakeFile, MMS_FILE_RESPONSE},
    {MMS_HEADER_REQUEST, &CZnMmsClient::MakeHeader, MMS_HEADER_RESPONSE},
    {MMS_SWITCH_REQUEST, &CZnMmsClient::MakeSwitch, MMS_SWITCH_RESPONSE},
    {MMS_PACKET_REQUEST, &CZnMmsClient::MakePlay, MMS_PACKET_RESPONSE},
};

// There are five rows for six requests because the answer to the file request may be a redirect
// and is left to RunFileResponse. The last row leads to NEGOTIATE_SUB_PHASE_SUCCEEDED, which the
// following Negotiate call turns into the succeeded step.
const CZnMmsClient::ReplyStep CZnMmsClient::kReplies[5] = {
    {MMS_BIND_RESPONSE, MMS_COMMAND_CONNECT, MMS_PORT_REQUEST, true},
    {MMS_PORT_RESPONSE, MMS_COMMAND_PROTOCOL, MMS_FILE_REQUEST, true},
    {MMS_HEADER_RESPONSE, MMS_COMMAND_HEADER_READY, MMS_HEADER_RECEIVING, false},
    {MMS_SWITCH_RESPONSE, MMS_COMMAND_STREAM_SELECTED, MMS_PACKET_REQUEST, true},
    {MMS_PACKET_RESPONSE, MMS_COMMAND_MEDIA_FOLLOWS, NEGOTIATE_SUB_PHASE_SUCCEEDED, true},
};

void CZnMmsClient::Send(CZnFtConnection_Stream* connection, const ZnMmsClientCommand& command)
{
    ZnByteBuffer out;
    // Pongs draw from the same counter as requests, so numbers follow the order of sending: with
    // one ping answered after the bind, the bind carries 0, the pong 1 and the port command 2.
    command.Write(out, static_cast<uint32_t>(m_sequence++));
    m_host.SendBuffer(connection, out, false, true);
}

// Callers return any result of 0 or more unchanged as their own; only -1 means there is a reply to
// look at.
int32_t CZnMmsClient::ReadReply(CZnFtConnection_Stream* connection, ZnMmsCommand& reply)
{
    // A ping and the awaited reply may already lie in the buffer together, so the loop reads on
    // after a pong instead of waiting for new data.
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMmsMessage(connection, message);
        if (taken == 0)
            return 0;
        if (taken < 0)
            return FailMmsNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (message.type != MMS_MESSAGE_COMMAND)
            return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        // A result of 0 is an error here too: the frame is complete, so a payload too short for a
        // command will not grow.
        if (ZnMmsCommand::Parse(reply, message.payload) <= 0)
            return FailMmsNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (reply.number != MMS_COMMAND_PING)
            return -1;
        Send(connection, MakeMmsPongCommand());
    }
}

// Without a file it returns false and leaves the connection untouched, so the bind stays due. A
// source URL that yields no host fails the negotiation instead.
bool CZnMmsClient::MakeBind(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command)
{
    CZnFtFile_LiveStream* file = MmsFileOf(connection);
    std::u16string host;
    if (!file)
        return false;
    if (!GetMmsBindHost(GetCurrentSourceUrl(*file), host)) {
        FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
        return false;
    }
    command = MakeMmsBindCommand(m_host.GetClientGuidText(), host);
    return true;
}

// Names the local end of this connection, address text and port, so m_localAddress has to be
// filled before this step runs.
bool CZnMmsClient::MakePort(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command)
{
    const std::vector<uint8_t>& local = connection->m_localAddress;
    command = MakeMmsPortCommand(SockAddrPartToString(false, local.data(), local.size(), true),
                                 GetSockAddrBufferPort(local));
    return true;
}

// Uses the same current source URL as MakeBind, this time for the part after the host.
bool CZnMmsClient::MakeFile(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command)
{
    CZnFtFile_LiveStream* file = MmsFileOf(connection);
    if (!file)
        return false;
    std::u16string path;
    GetUrlPathAfterHost(GetCurrentSourceUrl(*file), path);
    command = MakeMmsFileCommand(path);
    return true;
}

bool CZnMmsClient::MakeHeader(CZnFtConnection_Stream*, ZnMmsClientCommand& command)
{
    // Drops bytes left from an earlier header, since RunHeaderReceiving appends to whatever is
    // here.
    m_header.Clear();
    command = MakeMmsHeaderCommand();
    return true;
}

bool CZnMmsClient::MakeSwitch(CZnFtConnection_Stream* connection, ZnMmsClientCommand& command)
{
    CZnFtStreamHeader_Asf* header = GetActiveAsfStreamHeader(connection);
    // The header must already have been stored by RunHeaderReceiving. Selection comes first
    // because the command is built from the same stream list; fewer than one selected stream
    // leaves nothing to play.
    if (!header || SelectBestAsfStreams(header->GetInfo().streams) < 1) {
        FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        return false;
    }
    command = MakeMmsSwitchCommand(header->GetInfo().streams);
    return true;
}

bool CZnMmsClient::MakePlay(CZnFtConnection_Stream*, ZnMmsClientCommand& command)
{
    command = MakeMmsPlayCommand();
    return true;
}

int32_t CZnMmsClient::RunRequest(CZnFtConnection_Stream* connection, const RequestStep& step)
{
    ZnMmsClientCommand command;
    // A maker that failed the negotiation has changed the connection, which gives 1; one with
    // nothing to send yet has not, which gives 0 and keeps the sub-phase for another try.
    if (!(this->*step.make)(connection, command))
        return connection->IsChanged() ? 1 : 0;
    Send(connection, command);
    connection->SetNegotiateSubPhase(step.next);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 1;
}

int32_t CZnMmsClient::RunReply(CZnFtConnection_Stream* connection, const ReplyStep& step)
{
    ZnMmsCommand reply;
    const int32_t read = ReadReply(connection, reply);
    if (read >= 0)
        return read;
    // ExpectMmsReply has already recorded the failure, so 1 only reports the change.
    if (!ExpectMmsReply(connection, reply, step.expected))
        return 1;
    connection->SetNegotiateSubPhase(step.next);
    if (step.receiving)
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

int32_t CZnMmsClient::FollowRedirect(CZnFtConnection_Stream* connection, const ZnMmsCommand& reply)
{
    const std::u16string url = ReadMmsRedirectUrl(reply.body);
    CZnFtFile_LiveStream* file = MmsFileOf(connection);
    // Checked before the file is touched: a redirect without a readable URL keeps the old sources
    // and fails as unrecoverable.
    if (url.empty() || !file)
        return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    ++file->redirectCount;
    file->refererUrl.clear();
    file->ClearSources();
    file->sourceGroups.push_back({url});
    // A redirect leaves through the failure path, but with the restart type, which sets it apart
    // from a real error.
    return FailMmsNegotiation(connection, MMS_ERROR_REDIRECTED, TRANSMIT_ERROR_TYPE_RESTART);
}

int32_t CZnMmsClient::RunFileResponse(CZnFtConnection_Stream* connection)
{
    ZnMmsCommand reply;
    const int32_t read = ReadReply(connection, reply);
    if (read >= 0)
        return read;
    // Tested before ExpectMmsReply, which would reject a redirect as the wrong command.
    if (reply.number == MMS_COMMAND_REDIRECT)
        return FollowRedirect(connection, reply);
    if (!ExpectMmsReply(connection, reply, MMS_COMMAND_OPEN_FILE))
        return 1;
    // The body starts after the two words, so the smallest accepted payload is 28 + 8 + 64 = 100
    // bytes.
    if (reply.body.GetUnreadCount() < kMinOpenFileBody)
        return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_REPLY);
    connection->SetNegotiateSubPhase(MMS_HEADER_REQUEST);
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return 1;
}

// The header may span several calls: when the buffer runs dry this returns 0, m_header keeps what
// came, and the next call appends to it.
int32_t CZnMmsClient::RunHeaderReceiving(CZnFtConnection_Stream* connection)
{
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMmsMessage(connection, message);
        if (taken == 0)
            return 0;
        if (taken < 0)
            return FailMmsNegotiation(connection, MMS_ERROR_UNREADABLE);
        if (message.type == MMS_MESSAGE_COMMAND) {
            ZnMmsCommand command;
            if (ZnMmsCommand::Parse(command, message.payload) <= 0)
                return FailMmsNegotiation(connection, MMS_ERROR_UNREADABLE);
            if (command.number == MMS_COMMAND_PING)
                Send(connection, MakeMmsPongCommand());
            continue;
        }
        if (message.type != MMS_MESSAGE_HEADER_DATA)
            return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        // The sum is tested before appending, so m_header stays within the limit; a header of
        // exactly 4194304 bytes still passes.
        if (m_header.GetUnreadCount() + message.payload.GetUnreadCount() > ZnMmsMessage::kMaxHeaderBytes)
            return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        ZnByteBuffer::AppendUnread(message.payload, m_header);
        if (!ZnMmsMessage::IsLastHeaderPacket(message.flags))
            continue;
        // The collected bytes are cleared whether or not the host accepted them. MakeSwitch relies
        // on the stored header, so the sub-phase advances only on success.
        const bool stored = m_host.TakeStreamHeader(connection, m_header);
        m_header.Clear();
        if (!stored)
            return FailMmsNegotiation(connection, MMS_ERROR_UNEXPECTED_DATA);
        connection->SetNegotiateSubPhase(MMS_SWITCH_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
}

int32_t CZnMmsClient::Negotiate(CZnFtConnection_Stream* connection)
{
    const int32_t subPhase = connection->GetStreamState().negotiateSubPhase;
    switch (subPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(MMS_BIND_REQUEST); return 1;
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    case MMS_FILE_RESPONSE: return RunFileResponse(connection);
    case MMS_HEADER_RECEIVING: return RunHeaderReceiving(connection);
    default: break;
    }
    // A sub-phase stands in at most one of the two tables, so the order of the searches does not
    // matter. An unknown value falls through to 0 and changes nothing.
    for (const RequestStep& step : kRequests)
        if (step.subPhase == subPhase)
            return RunRequest(connection, step);
    for (const ReplyStep& step : kReplies)
        if (step.subPhase == subPhase)
            return RunReply(connection, step);
    return 0;
}

int32_t CZnMmsClient::Stream(CZnFtConnection_Stream* connection)
{
    // Without new bytes the buffer holds at most the incomplete message the last pass left, so
    // parsing again would gain nothing.
    if (!connection->m_receivedNewData)
        return 0;
    for (;;) {
        ZnMmsMessage message;
        const int32_t taken = TakeMmsMessage(connection, message);
        if (taken == 0)
            break;
        if (taken < 0)
            return FailMmsStreaming(connection, MMS_ERROR_UNREADABLE);
        if (message.type == MMS_MESSAGE_DATA) {
            if (!m_host.InsertAsfPacket(connection, message.payload, static_cast<int32_t>(message.locationId)))
                return FailMmsStreaming(connection, MMS_ERROR_UNREADABLE);
            continue;
        }
        if (message.type != MMS_MESSAGE_COMMAND)
            continue; // header bytes are not asked for while streaming
        ZnMmsCommand command;
        if (ZnMmsCommand::Parse(command, message.payload) <= 0)
            return FailMmsStreaming(connection, MMS_ERROR_UNREADABLE);
        switch (command.number) {
        case MMS_COMMAND_PING: Send(connection, MakeMmsPongCommand()); break;
        // With a first word of 1 the loop reads on; any other value, 0 included, ends streaming as
        // succeeded.
        case MMS_COMMAND_END_OF_STREAM:
            // A playlist entry that ended is followed by a change of stream; the
            // end of everything ends the connection.
            if (command.word1 != ZnMmsMessage::kEndOfEntry) {
                connection->SetStreamingStep(STREAMING_STEP_SUCCEEDED);
                return 1;
            }
            break;
        // Code 0 with the recoverable type: the connection ends, yet no error is reported.
        case MMS_COMMAND_STREAM_CHANGE: return FailMmsStreaming(connection, 0, TRANSMIT_ERROR_TYPE_RECOVERABLE);
        default: break; // reports the client does not act on
        }
    }
    // Reached only when no whole message is left. An incomplete one stays in the buffer to be
    // finished by later data.
    connection->m_receivedNewData = 0;
    connection->m_receiveBuffer.Compact();
    return 0;
}
