/*
 * Routes the messages of a datagram in order, going on only while HandleUdpStreamPacket returns
 * true. ConnectRequests go to the host; other kinds run inside RunOnStream, so the stream's lock
 * covers both OnPacket and the host's reaction to its outcome. When no stream has the id,
 * ReplyToUnknownStream chooses the refusal.
 */
#include "net/ZnUdpStreamDispatch.h"

#include "core/ZnParamMessage.h"

namespace {

void ReplyToUnknownStream(ZnUdpStreamListenerHost& host, const ZnUdpStreamPacket& packet,
                          std::span<const uint8_t> source)
{
    CZnParamMessage reply;
    switch (packet.kind) {
    case UDP_STREAM_DATA_REQUEST:
        BuildDisconnectResponse(reply, packet.receiverId, UDP_STREAM_RESULT_SESSION_NOT_FOUND);
        break;
    case UDP_STREAM_ACK_REQUEST:
        BuildUdpStreamReply(reply, UDP_STREAM_SESSION_NOT_FOUND, packet.receiverId,
                            UDP_STREAM_RESULT_SESSION_NOT_FOUND);
        break;
    case UDP_STREAM_DISCONNECT_REQUEST:
        // The peer's own id, so that it can find the stream the answer is about.
        BuildDisconnectResponse(reply, packet.senderId, UDP_STREAM_RESULT_SESSION_NOT_FOUND);
        break;
    // Otherwise two listeners without the stream could go on refusing each other's refusals.
    default:
        return; // answers and refusals are never answered
    }
    host.SendFromListener(reply, source);
}

} // namespace

bool HandleUdpStreamPacket(ZnUdpStreamListenerHost& host, const ZnUdpStreamPacket& packet,
                           std::span<const uint8_t> source, uint32_t now)
{
    if (packet.kind == UDP_STREAM_CONNECT_REQUEST) {
        if (packet.hasAddress)
            host.OnOuterAddressReport(ZN_OUTER_REPORT_CONNECT_REQUEST, source, packet.address);
        host.OnConnectRequest(packet, source, now);
        // Peers send one message per datagram: ConnectRequests packed behind this one
        // would each make a stream and an answer from a single datagram.
        return false;
    }
    const ZnUdpStreamListenerHost::Lookup found =
        host.RunOnStream(packet.receiverId, source, [&](ZnUdpStream& stream, bool sameListener) {
            // A close must come through the listener the stream sends from. A request through
            // another one is refused without touching the stream, and a response is dropped so
            // that it cannot complete our close.
            if (packet.kind == UDP_STREAM_DISCONNECT_REQUEST && !sameListener) {
                CZnParamMessage reply;
                BuildDisconnectResponse(reply, stream.GetRemoteId(), UDP_STREAM_RESULT_NOT_MATCHED);
                host.SendFromListener(reply, source);
                return;
            }
            if (packet.kind == UDP_STREAM_DISCONNECT_RESPONSE && !sameListener)
                return;
            // kConnected and kAccepted arise only from packets with hasAddress set, so
            // packet.address can be reported below without another test.
            const ZnUdpStream::Outcome outcome = stream.OnPacket(packet, now);
            if (outcome.event == ZnUdpStream::kConnected)
                host.OnOuterAddressReport(ZN_OUTER_REPORT_CONNECT_RESPONSE, source, packet.address);
            else if (outcome.event == ZnUdpStream::kAccepted)
                host.OnOuterAddressReport(ZN_OUTER_REPORT_CONNECT_NOTIFY, source, packet.address);
            host.OnStreamOutcome(stream, outcome);
        });
    // A packet from a source other than the stream's peer gets no answer and does not end the
    // datagram: kOtherSource falls through to true.
    if (found == ZnUdpStreamListenerHost::kNoStream) {
        // One refusal per datagram, however many messages it packs.
        ReplyToUnknownStream(host, packet, source);
        return false;
    }
    return true;
}

void HandleUdpStreamDatagram(ZnUdpStreamListenerHost& host, std::span<const uint8_t> datagram,
                             std::span<const uint8_t> source, uint32_t now)
{
    ForEachUdpStreamMessage(datagram, [&](const CZnParamMessage& message) {
        // Made anew for each message, so no field of the previous one carries over.
        ZnUdpStreamPacket packet;
        return ParseUdpStreamPacket(message, packet) && HandleUdpStreamPacket(host, packet, source, now);
    });
}
