#pragma once
// What a UDP listener does with the stream packets of one datagram: a ConnectRequest
// goes to the owner to make a passive stream; every other packet goes to the stream its
// receiver id names, when that stream's peer sent it; packets for streams that do not
// exist are answered with the refusal the peer expects. The owner (the comm pool, or a
// test bench) supplies lookup, locking, sending and what follows a stream's events.
#include <cstdint>
#include <functional>
#include <span>

#include "net/ZnOuterAddressReportKind.h"
#include "net/ZnUdpStream.h"

class CZnParamMessage;

class ZnUdpStreamListenerHost {
public:
    enum Lookup { kNoStream, kOtherSource, kRan };
    virtual ~ZnUdpStreamListenerHost() = default;

    // Sends one packet from this listener to `to`.
    virtual bool SendFromListener(const CZnParamMessage& message, std::span<const uint8_t> to) = 0;
    // Finds stream `id`; when its remote address equals `source`, runs `work` under the
    // stream's lock, telling whether the stream sends through this listener.
    virtual Lookup RunOnStream(uint32_t id, std::span<const uint8_t> source,
                               const std::function<void(ZnUdpStream& stream, bool sameListener)>& work) = 0;
    // A peer asks for a stream (policy matching, the passive stream and its answer).
    virtual void OnConnectRequest(const ZnUdpStreamPacket& request, std::span<const uint8_t> source,
                                  uint32_t now) = 0;
    // What a packet meant for a stream; called inside RunOnStream's work.
    virtual void OnStreamOutcome(ZnUdpStream& stream, const ZnUdpStream::Outcome& outcome) = 0;
    // A peer's view of our address from a handshake packet.
    virtual void OnOuterAddressReport(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                      std::span<const uint8_t> reported) = 0;
};

// Handles every message of the datagram in turn; stops at the first one that cannot be
// decoded or parsed, that is of a kind no stream acts on, or that the listener itself
// answered (a ConnectRequest, a packet for no stream): a datagram draws at most one
// answer from the listener.
void HandleUdpStreamDatagram(ZnUdpStreamListenerHost& host, std::span<const uint8_t> datagram,
                             std::span<const uint8_t> source, uint32_t now);
// One parsed packet; false ends the datagram.
bool HandleUdpStreamPacket(ZnUdpStreamListenerHost& host, const ZnUdpStreamPacket& packet,
                           std::span<const uint8_t> source, uint32_t now);
