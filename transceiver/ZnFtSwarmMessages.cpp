/*
 * Keeps two kinds of message group in step: a file's group with the messages themselves and a
 * peer's group with records of id and TTL. TakeSwarmMessage brings in what a peer sends,
 * SelectMessagesToRelay picks what a peer should still get, and EncodeRelay writes the picks out.
 * AgeSwarmMessages lowers the TTLs with time and deletes expired entries. Lookups go by message
 * id, and the peer records are what stop the same message from being selected again on each pass.
 */
#include "transceiver/ZnFtSwarmMessages.h"

#include <algorithm>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnVariant.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace {

// Callers check kMaxSwarmMessages first, except RenewSourceAnnouncement, which creates its message
// even in a full file.
template <class T>
T* NewMessage(CZnFtBaseMessageGroup& group, const UINT128& id, int32_t ttl)
{
    auto* message = static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &group));
    message->messageId = id;
    message->messageTtl = ttl;
    return message;
}

bool DecodeBody(const CZnVariant& value, CZnParamMessage& body)
{
    if (value.IsEmpty())
        return true;
    if (value.GetType() != ZN_VARIANT_BINARY)
        return false;
    const ZnByteBuffer& bytes = value.GetBinary();
    if (bytes.GetUnreadCount() == 0)
        return true;
    // Decoding must use up every byte and goes into a local first, so a body that fails leaves the
    // caller's one as it was.
    CZnParamMessage decoded;
    if (CZnParamMessage::Decode(decoded, bytes) != bytes.GetUnreadCount())
        return false;
    body = decoded;
    return true;
}

} // namespace

void NotePeerRecord(CZnFtBaseMessageGroup& peer, const UINT128& id, int32_t ttl)
{
    if (CZnFtBaseMessage* record = peer.FindMessage(id))
        record->messageTtl = std::min(record->messageTtl, ttl);
    else if (peer.GetCount() < kMaxSwarmMessages)
        NewMessage<CZnFtBaseMessage>(peer, id, ttl);
}

int32_t AgeSwarmMessages(CZnFtBaseMessageGroup& messages, int64_t elapsed)
{
    if (elapsed <= 0)
        return 0;
    const int64_t e = std::min(elapsed, kMaxMessageAgeStep);
    int32_t removed = 0;
    for (CZnObject* child = messages.GetFirstChild(); child;) {
        CZnObject* next = messages.GetNextChild(child);
        if (auto* message = DynamicDownCast<CZnFtBaseMessage>(child)) {
            // The comparison is strict: with 10 seconds elapsed a TTL of 11 drops to 1, while a
            // TTL of 10 is deleted.
            if (static_cast<uint32_t>(message->messageTtl) > static_cast<uint64_t>(e)) {
                message->messageTtl -= static_cast<int32_t>(e);
            } else {
                message->messageTtl = 0;
                messages.DeleteChild(child);
                ++removed;
            }
        }
        child = next;
    }
    return removed;
}

std::vector<const CZnFtParamMessage*> SelectMessagesToRelay(const CZnFtBaseMessageGroup& file,
                                                            CZnFtBaseMessageGroup& peer)
{
    std::vector<const CZnFtParamMessage*> selected;
    for (CZnObject* child = file.GetFirstChild(); child; child = file.GetNextChild(child)) {
        const auto* message = DynamicDownCast<CZnFtParamMessage>(child);
        if (!message || message->messageTtl <= kRelayTtlMargin)
            continue;
        CZnFtBaseMessage* record = peer.FindMessage(message->messageId);
        if (!record) {
            // Without room for a record the message is skipped, as nothing would then stop it from
            // being selected on every pass.
            if (peer.GetCount() >= kMaxSwarmMessages)
                continue;
            NewMessage<CZnFtBaseMessage>(peer, message->messageId, message->messageTtl);
        } else if (record->messageTtl + kRelayTtlMargin < message->messageTtl) {
            // Reached with a record of 289 against 300 in the file, but not with 290. The record
            // is raised here, before anything is sent, so a repeat call does not return the same
            // message and the caller has to send what it got.
            record->messageTtl = message->messageTtl;
        } else {
            continue;
        }
        selected.push_back(message);
    }
    return selected;
}

void EncodeRelay(const std::vector<const CZnFtParamMessage*>& messages, ZnByteBuffer& out)
{
    for (const CZnFtParamMessage* message : messages) {
        CZnParamMessage wire;
        // Selected messages have a TTL above 10, so the value written for them is at least 10 and
        // never the 0 that TakeSwarmMessage refuses.
        BuildMessageBody(wire, P2P_MESSAGE_BODY_DATA, message->messageId, message->messageKind,
                         message->messageTtl - 1, message->body);
        CZnParamMessage::Encode(wire, out);
    }
}

int32_t TakeSwarmMessage(CZnFtBaseMessageGroup& file, CZnFtBaseMessageGroup& peer, const CZnParamMessage& message,
                         bool withBody, bool bodyRequired)
{
    const CZnVariant& idValue = message.GetParam(PARAM_MESSAGE_ID);
    uint32_t ttlValue = 0;
    if (idValue.GetType() != ZN_VARIANT_UINT128 || !ReadP2pNumber(message, PARAM_MESSAGE_TTL, ttlValue) || ttlValue == 0)
        return 0;
    const UINT128 id = *idValue.GetUInt128();
    // Limited while still unsigned, so a huge value cannot turn negative in the cast.
    const int32_t ttl = static_cast<int32_t>(std::min<uint32_t>(ttlValue, kMaxSwarmMessageTtl));
    uint32_t kind = 0;
    ReadP2pNumber(message, PARAM_RELAY_MESSAGE_KIND, kind);
    // A header for an id this peer already has a record of only lowers that record; the file's
    // copy is not touched.
    if (!withBody && peer.FindMessage(id)) {
        NotePeerRecord(peer, id, ttl);
        return 1;
    }
    NotePeerRecord(peer, id, ttl);

    auto* copy = DynamicDownCast<CZnFtParamMessage>(file.FindMessage(id));
    const bool fresh = copy == nullptr;
    if (fresh) {
        if (file.GetCount() >= kMaxSwarmMessages)
            return 1;
        copy = NewMessage<CZnFtParamMessage>(file, id, ttl);
        copy->messageKind = static_cast<int32_t>(kind);
        if (!withBody) {
            copy->SetState(PARAM_MESSAGE_STATE_HEADER_KNOWN);
            return 1;
        }
    } else {
        copy->messageTtl = std::min(copy->messageTtl, ttl);
    }
    if (!withBody || copy->state == PARAM_MESSAGE_STATE_COMPLETE)
        return 1;
    const CZnVariant& body = message.GetParam(PARAM_PAYLOAD);
    if ((bodyRequired && body.IsEmpty()) || !DecodeBody(body, copy->body)) {
        // Only a copy made by this call is removed; one known from an earlier header stays and can
        // still be completed by a later body.
        if (fresh)
            file.DeleteChild(copy);
        return 1;
    }
    copy->SetState(PARAM_MESSAGE_STATE_COMPLETE);
    return 1;
}

int32_t CountSourceAnnouncements(const CZnFtBaseMessageGroup* messages)
{
    int32_t count = 0;
    for (CZnObject* child = messages ? messages->GetFirstChild() : nullptr; child; child = messages->GetNextChild(child))
        if (const auto* message = DynamicDownCast<CZnFtParamMessage>(child);
            message && message->messageKind == kSourceAnnouncementKind)
            ++count;
    return count;
}

CZnFtParamMessage& RenewSourceAnnouncement(CZnFtBaseMessageGroup& file, UINT128& messageId)
{
    // The drawn id goes back through the reference; the caller must keep it, or the next call
    // would start a second announcement instead of renewing this one.
    if (UINT128::IsZero(messageId))
        messageId = GenerateRandomUint128();
    auto* message = DynamicDownCast<CZnFtParamMessage>(file.FindMessage(messageId));
    if (!message) {
        message = NewMessage<CZnFtParamMessage>(file, messageId, kSourceAnnouncementTtl);
        message->messageKind = kSourceAnnouncementKind;
    }
    message->messageTtl = kSourceAnnouncementTtl;
    return *message;
}
