/*
 * Builds display texts by walking from a servent down its child objects to its stream connection
 * or its input cache. The status and address texts start from the connection, the block map from
 * the cache whose hash matches the active stream. Nothing is stored or changed here: each call
 * reads the objects as they are, and the caller passes the current time in. A missing child mostly
 * gives an empty or a more general text.
 */
#include "transceiver/ZnFtServentDetailTexts.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnStringUtils.h"
#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

// The longest block map, in letters. A cache that spans more gets no map at all, not a shortened
// one.
constexpr int32_t kMaxBlockMapDistance = 360;

} // namespace

CZnFtConnection_Stream* FindServentStreamConnection(const CZnFtBaseServent* servent) {
    const auto* connections = servent ? FirstChildOf<CZnFtBaseConnectionGroup>(servent) : nullptr;
    return connections ? FirstChildOf<CZnFtConnection_Stream>(connections) : nullptr;
}

// Matches by the hash of the active cache, so the result belongs to the servent and not to this
// node's own copy. Null is passed through at each step, also when the child found is of another
// class.
CZnFtStreamCache_In* FindServentInputCache(const CZnFtBaseServent* servent, const CZnFtStreamCache_In& active) {
    const auto* caches = servent ? FirstChildOf<CZnFtStreamCacheGroup_In>(servent) : nullptr;
    return caches ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(caches, active.hashId)) : nullptr;
}

// Whole minutes are cut, not rounded: 59 shows as 59 seconds, 60 and 119 both as 1 minute. A
// negative time, as after the clock was set back, falls under the first test and shows the text
// alone.
std::u16string FormatStateWithElapsed(std::u16string_view text, int64_t seconds) {
    if (seconds <= 2)
        return std::u16string(text);
    if (seconds < 60)
        return FormatPlaceholders(GetLocalizedString(10202), text, FormatInt64(seconds));
    return FormatPlaceholders(GetLocalizedString(10371), text, FormatInt64(seconds / 60));
}

std::u16string TruncatePeerAddressText(std::u16string_view text) {
    return std::u16string(text.substr(0, 7)) + u"...";
}

std::u16string GetServentTypeText(const CZnFtBaseServent* servent) {
    // Stays in place for a servent that matches none of the classes below.
    int32_t id = 10159;
    if (DynamicDownCast<CZnFtServent_Broadcast>(const_cast<CZnFtBaseServent*>(servent)))
        id = 10155;
    else if (DynamicDownCast<CZnFtServent_MediaServer>(const_cast<CZnFtBaseServent*>(servent)))
        id = 10156;
    else if (DynamicDownCast<CZnFtServent_ActivePeer>(const_cast<CZnFtBaseServent*>(servent)))
        id = 10157;
    else if (DynamicDownCast<CZnFtServent_PassivePeer>(const_cast<CZnFtBaseServent*>(servent)))
        id = 10158;
    return GetLocalizedString(id);
}

std::u16string GetTransportText(int32_t transport) {
    switch (transport) {
    case 1: return GetLocalizedString(10160);
    case 2: return GetLocalizedString(10161);
    case 3: return GetLocalizedString(10162);
    default: return GetLocalizedString(10163);
    }
}

// A passive servent shows only the address its connection really has, while an active one can fall
// back on the host it was told to connect to. The servent itself must not be null, although its
// connection may be.
std::u16string GetServentAddressText(const CZnFtBaseServent* servent) {
    const CZnFtConnection_Stream* connection = FindServentStreamConnection(servent);
    if (servent->type == SERVENT_TYPE_PASSIVE)
        return connection && !connection->m_remoteAddress.empty()
                   ? SockAddrToString(connection->m_remoteAddress.data(), connection->m_remoteAddress.size())
                   : std::u16string();
    if (servent->type != SERVENT_TYPE_ACTIVE)
        return {};
    if (!connection)
        return u"(inactive)";
    if (!connection->m_remoteAddress.empty())
        return SockAddrToString(connection->m_remoteAddress.data(), connection->m_remoteAddress.size());
    // No socket address is known yet, so the text is made from the host as it was given, which may
    // be a number or a name.
    const CZnVariant& host = connection->m_remoteHost;
    std::u16string name;
    if (host.GetType() == ZN_VARIANT_UINT32) {
        const uint32_t value = host.GetUInt();
        // The highest byte comes first: 0xC0A80001 gives the bytes 192, 168, 0, 1.
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        name = Ipv4AddressToString(bytes);
    } else if (host.GetType() == ZN_VARIANT_WIDE_STRING) {
        name = host.GetString();
    } else if (host.GetType() == ZN_VARIANT_UINT128 && host.GetUInt128()) {
        uint8_t bytes[16];
        host.GetUInt128()->ToBigEndianBytes(bytes);
        name = Ipv6AddressToString(bytes);
    } else {
        // Without a usable host there is nothing to put before the port, so the port is not shown
        // alone.
        return {};
    }
    return name + u":" + FormatInt64(connection->m_remotePort);
}

// Goes from the outer state to the inner one and stops at the first level that tells the most:
// servent, connection, transfer phase, step, sub-phase. Each text is paired with the change time
// of its own level, so the elapsed time belongs to the state that is shown.
std::u16string GetServentStatusText(const CZnFtBaseServent* servent, int64_t now) {
    const CZnFtConnection_Stream* connection = FindServentStreamConnection(servent);
    if (servent->state != SERVENT_STATE_TRANSMIT_PROCESSING || !connection)
        return FormatStateWithElapsed(CZnFtBaseServent::GetStateDisplayText(servent->state), now - servent->stateTime);
    if (connection->GetConnectionState() != CZnMasterConnection::STATE_CONNECTED)
        return FormatStateWithElapsed(CZnMasterConnection::GetStateText(connection->GetConnectionState()),
                                      now - connection->GetStateChangedTime());
    const ZnFtStreamConnectionState& stream = connection->GetStreamState();
    switch (stream.transferPhase) {
    case TRANSFER_PHASE_NEGOTIATING:
        // A sub-phase is shown only during step 1 and only when it is not 0. In other steps its
        // value may be left from earlier, because a change of step does not clear it.
        if (stream.negotiateStep == 1 && stream.negotiateSubPhase != 0)
            return FormatStateWithElapsed(CZnFtConnection_Stream::GetNegotiateSubPhaseDisplayText(stream.negotiateSubPhase),
                                          now - stream.negotiateSubPhaseTime);
        return FormatStateWithElapsed(CZnFtConnection_Stream::GetNegotiateStepDisplayText(stream.negotiateStep),
                                      now - stream.negotiateStepTime);
    case TRANSFER_PHASE_STREAMING:
        if (stream.streamingStep == 1 && stream.streamingSubPhase != 0)
            return FormatStateWithElapsed(CZnFtConnection_Stream::GetStreamingSubPhaseDisplayText(stream.streamingSubPhase),
                                          now - stream.streamingSubPhaseTime);
        return FormatStateWithElapsed(CZnFtConnection_Stream::GetStreamingStepDisplayText(stream.streamingStep),
                                      now - stream.streamingStepTime);
    default:
        return FormatStateWithElapsed(CZnFtConnection_Stream::GetTransferPhaseDisplayText(stream.transferPhase),
                                      now - stream.transferPhaseTime);
    }
}

// Lays the servent's groups out by their distance from the first sequence of its cache, so the
// letters stay in order even when the sequences wrap.
std::u16string GetServentBufferMapText(const CZnFtBaseServent* servent, const CZnFtStreamCache_In* active) {
    const CZnFtBaseStreamHeader* header = active ? active->GetStreamHeader() : nullptr;
    if (!header || servent->state != SERVENT_STATE_TRANSMIT_PROCESSING)
        return {};
    const CZnFtStreamCache_In* cache = FindServentInputCache(servent, *active);
    if (!cache || !cache->IsReady())
        return {};
    const int32_t d = header->SequenceDistance(static_cast<uint32_t>(cache->firstSequence),
                                               static_cast<uint32_t>(cache->lastSequence));
    // A negative distance must not get past here, since the cast to size_t below would turn it
    // into a huge length.
    if (d < 0 || d > kMaxBlockMapDistance)
        return {};
    // Filling with 'B' first means that a position for which the cache holds no group looks the
    // same as a group in a state not listed below.
    std::u16string letters(static_cast<size_t>(d), u'B');
    const auto* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache);
    for (CZnObject* child = groups ? groups->GetFirstChild() : nullptr; child; child = groups->GetNextChild(child)) {
        const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        const int32_t position = header->SequenceDistance(static_cast<uint32_t>(cache->firstSequence),
                                                          static_cast<uint32_t>(group->GetSequence()));
        // Keeps the index inside the string. With a distance of 5 the positions 0 to 4 have a
        // letter, and a group at position 5, the last sequence itself, is left out.
        if (position < 0 || position >= d)
            continue;
        char16_t letter = u'B';
        switch (group->GetState()) {
        case PACKET_GROUP_STATE_COMPLETED: letter = u'G'; break;
        case PACKET_GROUP_STATE_READY: letter = u'C'; break;
        case PACKET_GROUP_STATE_REQUESTED: letter = u'E'; break;
        case PACKET_GROUP_STATE_ACCEPTED: letter = u'N'; break;
        case PACKET_GROUP_STATE_DENIED: letter = u'R'; break;
        case PACKET_GROUP_STATE_CANCELLED: letter = u'Q'; break;
        default: break;
        }
        letters[static_cast<size_t>(position)] = letter;
    }
    return letters;
}
