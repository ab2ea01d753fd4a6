// The local player server's negotiation: the requests of a player on this
// machine. Everything a player sends is checked before anything is attached.
#include "transceiver/protocols/ZnLocalPlayerServer.h"

#include <string>
#include <string_view>

#include "core/FormatInteger.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnTrace.h"
#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtPlayerRequest.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/protocols/ZnFtPlayerServerHost.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"

namespace {

constexpr int32_t kCodeNoChannel = 20022;
constexpr int32_t kCodeNotRunning = 20023;
constexpr int32_t kCodeOtherChannel = 20024;

// The file the connection already serves (its fifth ancestor), or null.
CZnFtFile_LiveStream* ServedFile(CZnObject* connection) {
    return DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, 5));
}

template <class Child>
Child* FindOrCreateChild(CZnContainerObject* parent) {
    if (auto* found = DynamicDownCast<Child>(parent->FindFirstChild(Child::GetThisClass(), false)))
        return found;
    auto* made = new Child;
    parent->AddChild(made);
    return made;
}

// Moves an accepted connection under a new player servent of the file.
void AttachToFile(CZnFtFile_LiveStream* file, CZnFtConnection_Stream* connection) {
    auto* servents = FindOrCreateChild<CZnFtBaseServentGroupGroup>(file);
    auto* players = FindOrCreateChild<CZnFtServentGroup_Broadcast>(servents);
    auto* servent = new CZnFtServent_Broadcast;
    players->AddChild(servent);
    servent->SetType(SERVENT_TYPE_PASSIVE);
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    auto* connections = FindOrCreateChild<CZnFtBaseConnectionGroup>(servent);
    if (CZnContainerObject* old = connection->GetParent())
        old->RemoveChild(connection);
    connections->AddChild(connection);
}

} // namespace

int32_t CZnLocalPlayerServer::Negotiate(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT:
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_MMSH_WAITING_COMMAND);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case NEGOTIATE_SUB_PHASE_MMSH_WAITING_COMMAND:
        return WaitingCommand(connection);
    default: return 0;
    }
}

int32_t CZnLocalPlayerServer::WaitingCommand(CZnFtConnection_Stream* connection) {
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    if (buffer.IsEmpty())
        return 0;
    CZnHttpRequest request;
    const int32_t covered = request.Parse(buffer);
    if (covered == 0)
        return 0;
    if (covered < 0) {
        // Bytes that can never become a request (a head over the bound, a bare CR,
        // a NUL): the player is told once, then the connection ends.
        connection->SetErrorCode(kLocalPlayerRefusedCode);
        SendBadRequestPage(connection);
        connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
        return 1;
    }
    if (!ZnEqualsNoCase(request.protocol, u"HTTP")) {
        connection->SetErrorCode(kLocalPlayerRefusedCode);
        connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
        return 1;
    }
    if (ZnEqualsNoCase(request.method, u"GET") && HoldPlayerRequest(connection, request))
        return 0; // read again on the next pass
    buffer.Skip(covered);
    connection->OnChanged();
    if (ZnEqualsNoCase(request.method, u"GET"))
        return HandleGetRequest(connection, request);
    if (ZnEqualsNoCase(request.method, u"POST"))
        return HandlePostRequest(connection, request);
    connection->SetErrorCode(kLocalPlayerRefusedCode);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

// Steps shared by GET and POST: the request's form, the channel, and the file the
// connection is attached to. Null (the refusal sent) when a check fails.
CZnFtFile_LiveStream* CZnLocalPlayerServer::CheckPlayerRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request,
                                            bool needClientGuid) {
    auto refuse = [&](int32_t code) -> CZnFtFile_LiveStream* {
        SendBadRequestPage(connection);
        connection->SetErrorCode(code);
        connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
        return nullptr;
    };
    const ZnFtPlayerRequest form(request);
    if (!form.IsPlayerRequest(needClientGuid))
        return refuse(kLocalPlayerRefusedCode);
    const int32_t number = form.GetChannelNumber();
    if (number <= 0)
        return refuse(kLocalPlayerRefusedCode);
    CZnFtFile_LiveStream* file = m_players.FindLiveStreamFileByNumber(number);
    if (!file)
        return refuse(kCodeNoChannel);
    if (file->state != FILE_STATE_RUNNING)
        return refuse(kCodeNotRunning);
    CZnFtFile_LiveStream* served = ServedFile(connection);
    if (served && served != file)
        return refuse(kCodeOtherChannel);
    if (!served)
        AttachToFile(file, connection);
    return file;
}

bool CZnLocalPlayerServer::HoldPlayerRequest(CZnFtConnection_Stream* stream, const CZnHttpRequest& request) {
    auto* connection = DynamicDownCast<CZnFtConnection_BroadcastStream>(stream);
    const ZnFtPlayerRequest form(request);
    if (!connection || !form.IsPlayerRequest(true))
        return false;
    const int32_t number = form.GetChannelNumber();
    CZnFtFile_LiveStream* file = number > 0 ? m_players.FindLiveStreamFileByNumber(number) : nullptr;
    if (!file)
        return false;
    CZnFtStreamCache_In* cache = FindActiveInputCache(file);
    const CZnFtBaseStreamHeader* header = cache ? cache->GetStreamHeader() : nullptr;
    ZnFtBroadcastStreamState& state = connection->broadcast;
    // A header request is answered once there is a header; a request for the
    // stream once the channel is buffered far enough for a player to start (a
    // stream that only just began may still be settling, and a player whose
    // stream ended right after its header would not ask again).
    if (file->state == FILE_STATE_RUNNING && header &&
        (!form.IsStreamSwitch() || ChoosePlayerStartGroup(file, *cache, *header))) {
        state.holdStartTime = 0;
        return false;
    }
    const int64_t now = platform::Time64();
    if (state.holdStartTime == 0)
        state.holdStartTime = now;
    if (now - state.holdStartTime >= kPlayerHoldSeconds)
        return false;
    // The request is in and is being dealt with: the wait for a silent player
    // does not apply to it, only the bound of the hold.
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    return true;
}

int32_t CZnLocalPlayerServer::HandleGetRequest(CZnFtConnection_Stream* stream, const CZnHttpRequest& request) {
    ZN_TRACE();
    auto* connection = DynamicDownCast<CZnFtConnection_BroadcastStream>(stream);
    if (!connection)
        return 0;
    CZnFtFile_LiveStream* file = CheckPlayerRequest(connection, request, true);
    if (!file)
        return 1;
    CZnFtStreamCache_In* cache = FindActiveInputCache(file);
    CZnFtBaseStreamHeader* anyHeader = cache ? cache->GetStreamHeader() : nullptr;
    if (!anyHeader) {
        // The request is sound; the channel has nothing to play yet.
        SendNotOnAirPage(connection);
        connection->SetErrorCode(kCodeNotRunning);
        connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
        return 1;
    }
    auto* header = DynamicDownCast<CZnFtStreamHeader_Asf>(anyHeader);
    if (!header)
        return 0;
    const ZnByteBuffer& headerBytes = header->GetInfo().rawHeader;
    ZnFtBroadcastStreamState& state = connection->broadcast;
    state.servedCacheIndex = cache->GetObjectIndex();
    state.servedHeaderSize = headerBytes.GetUnreadCount();
    state.servedHeaderFingerprint = header->GetInfo().rawHeaderFingerprint;

    const ZnFtPlayerRequest form(request);
    const bool streamSwitch = form.IsStreamSwitch();
    const bool keepAlive = form.WantsKeepAlive();
    CZnHttpResponse response;
    if (!BuildAsfHeaderChunks(response.body, connection, headerBytes))
        return 0;
    response.protocol = u"HTTP";
    response.version = u"1.1";
    response.statusCode = 200;
    response.reason = u"OK";
    response.headers.AddHeader(u"Content-Type",
                               streamSwitch ? u"application/x-mms-framed" : u"application/vnd.ms.wms-hdr.asfv1");
    response.headers.AddHeader(u"Server", u"Rex/11.0.6001.7000");
    response.headers.AddHeader(u"Cache-Control", u"no-cache");
    response.headers.AddHeader(u"Pragma", u"no-cache");
    response.headers.AddHeader(u"Pragma", u"client-id=2166009");
    response.headers.AddHeader(u"Pragma", u"features=\"broadcast,playlist\"");
    if (!streamSwitch)
        response.headers.AddHeader(u"Content-Length", FormatInteger(response.body.GetUnreadCount()));
    response.headers.AddHeader(u"Connection", keepAlive || streamSwitch ? u"Keep-Alive" : u"Close");
    m_host.SendHttpResponse(connection, response);

    if (streamSwitch) {
        // Streaming starts in this same pass: the first "$D" chunks follow the header
        // without waiting for a timer.
        connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    // A header request: the player may ask again on this connection, and gets the
    // full reply time-out for it.
    connection->OnChanged();
    state.lastGroupSequence = 0;
    connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 1;
}

int32_t CZnLocalPlayerServer::HandlePostRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request) {
    ZN_TRACE();
    if (!DynamicDownCast<CZnFtConnection_BroadcastStream>(connection))
        return 0;
    if (!CheckPlayerRequest(connection, request, false))
        return 1;
    CZnHttpResponse response;
    response.protocol = u"HTTP";
    response.version = u"1.0";
    response.statusCode = 200;
    response.reason = u"OK";
    m_host.SendHttpResponse(connection, response);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}

bool CZnLocalPlayerServer::SendNotOnAirPage(CZnFtConnection_Stream* connection) {
    return m_host.SendHttpResponse(
        connection, MakeHttpHtmlResponse(u"HTTP", u"1.1", 503, u"Service Unavailable",
                                         u"<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD><BODY><H1>Service "
                                         u"Unavailable</H1><P>The channel is not on the air yet. Please try again in a "
                                         u"moment.</P></BODY></HTML>"));
}

bool CZnLocalPlayerServer::SendBadRequestPage(CZnFtConnection_Stream* connection) {
    const std::u16string& url = m_players.GetHomePageUrl();
    std::u16string body =
        u"<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>Bad Request</H1><P>Your request can't be "
        u"recognized by Velmora Media Server. Please visit <A href=\"";
    body += url;
    body += u"\">";
    body += UrlHostName(url);
    body += u"</A> for more information.</P></BODY></HTML>";
    return m_host.SendHttpResponse(connection, MakeHttpHtmlResponse(u"HTTP", u"1.1", 400, u"Bad Request", body));
}
