/*
 * Keeps the header and state of relayed swarm messages; a TTL read from a peer is capped and then
 * goes through NoteTtl, and WriteHeader passes the stored value on.
 */
#include "transceiver/ZnFtBaseMessage.h"

#include <algorithm>

#include "core/ZnParamKeys.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseMessage, CZnCustomObject)
ZN_IMPLEMENT_DYNCREATE(CZnFtParamMessage, CZnFtBaseMessage)

void CZnFtBaseMessage::NoteTtl(int32_t ttl)
{
    // 0 means no TTL seen yet.
    if (messageTtl == 0 || ttl < messageTtl)
        messageTtl = ttl;
}

void CZnFtParamMessage::SetState(int32_t value)
{
    if (state == value)
        return;
    state = value;
    stateTime = platform::Time64();
    OnChanged();
}

void CZnFtParamMessage::WriteHeader(CZnParamMessage& out) const
{
    out.SetParamUInt128(PARAM_MESSAGE_ID, messageId);
    out.SetParamInt(PARAM_RELAY_MESSAGE_KIND, messageKind);
    out.SetParamInt(PARAM_MESSAGE_TTL, messageTtl);
}

bool CZnFtParamMessage::ReadHeader(const CZnParamMessage& in)
{
    // The id is checked before any member is written, which is what leaves the message untouched
    // on failure.
    const CZnVariant& id = in.GetParam(PARAM_MESSAGE_ID);
    if (id.GetType() != ZN_VARIANT_UINT128)
        return false;
    // A peer's kind or TTL of another type counts as missing rather than failing the read.
    const auto readInt = [&in](int32_t key) {
        return in.HasNumericParam(key) ? static_cast<int32_t>(in.GetParamUInt(key)) : 0;
    };
    messageId = *id.GetUInt128();
    messageKind = readInt(PARAM_RELAY_MESSAGE_KIND);
    // The TTL stays unsigned until it is capped: 0xFFFFFFFF becomes 300, whereas as a signed
    // number it would be -1 and slip under the cap.
    const uint32_t ttl = in.HasNumericParam(PARAM_MESSAGE_TTL) ? in.GetParamUInt(PARAM_MESSAGE_TTL) : 0;
    NoteTtl(static_cast<int32_t>(std::min<uint32_t>(ttl, kMaxSwarmMessageTtl)));
    return true;
}
