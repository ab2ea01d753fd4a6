/*
 * Flattens a file's alias into a parameter message, rebuilds it from one, and moves its ages and
 * times to live forward after a gap. Writer and reader mirror each other: the sub-attributes
 * become small messages laid end to end in one buffer with no count, so the reader finds the next
 * one from the length the last one took. A key changed on one side needs the same change on the
 * other. Ageing works on the alias in place and touches no message.
 */
#include "transceiver/ZnFtFileAliasParams.h"

#include <algorithm>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttribute.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadFileSubAttributeGroup.h"

namespace {

constexpr int64_t kMaxAgeingSeconds = 157680000; // five years of 365 days
constexpr uint32_t kMaxTtlBeforeAgeing = 31536000; // one year
constexpr int32_t kRegisteredAttribute = 13;

} // namespace

bool AddParameters_FileAlias(CZnParamMessage& message, const CZnKadFileAlias& alias) {
    message.SetParamUInt128(PARAM_FILE_HASH, alias.fileHash);
    message.SetParamUInt(PARAM_FILE_KIND, static_cast<uint32_t>(alias.fileType));
    message.SetParamString(PARAM_NAME, alias.fileName);
    message.SetParamString(PARAM_OWNER_NAME, alias.ownerName);
    ZnByteBuffer bytes;
    bool complete = true;
    if (CZnKadFileAttributeGroup* attributes = alias.GetAttributeGroup()) {
        for (CZnObject* child = attributes->GetFirstChild(); child; child = attributes->GetNextChild(child)) {
            auto* attribute = DynamicDownCast<CZnKadFileAttribute>(child);
            CZnKadFileSubAttributeGroup* subs = attribute ? attribute->GetSubAttributeGroup(false) : nullptr;
            auto* sub = subs ? DynamicDownCast<CZnKadFileSubAttribute>(subs->GetFirstChild()) : nullptr;
            // An attribute without a sub-attribute is left out and does not count as a failure.
            if (!sub)
                continue;
            CZnParamMessage item;
            item.SetParamUInt(PARAM_ATTRIBUTE_INDEX, static_cast<uint32_t>(sub->attributeIndex));
            item.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, static_cast<uint32_t>(sub->level));
            item.SetParamUInt(PARAM_ATTRIBUTE_LOCALE, static_cast<uint32_t>(sub->locale));
            item.SetParamUInt(PARAM_ATTRIBUTE_AGE, sub->age);
            item.SetParamUInt(PARAM_ATTRIBUTE_TTL, sub->timeToLive);
            item.SetParam(PARAM_ATTRIBUTE_VALUE, sub->value);
            // A failed item only turns the result false: the loop goes on, and the message still
            // gets the buffer.
            if (CZnParamMessage::Encode(item, bytes) < 0)
                complete = false;
        }
    }
    message.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, bytes);
    return complete;
}

bool ReadParameters_FileAlias(CZnKadFileAlias& alias, const CZnParamMessage& message) {
    alias.fileHash = message.GetParamUInt128(PARAM_FILE_HASH);
    alias.fileType = static_cast<int32_t>(message.GetParamUInt(PARAM_FILE_KIND, true));
    alias.fileName = message.GetParamString(PARAM_NAME, true);
    alias.ownerName = message.GetParamString(PARAM_OWNER_NAME, true);
    const ZnByteBuffer& bytes = message.GetParamBinary(PARAM_ALIAS_ATTRIBUTES, true);
    const uint8_t* data = bytes.GetReadPointer();
    size_t left = static_cast<size_t>(bytes.GetUnreadCount());
    while (left > 0) {
        CZnParamMessage item;
        // The length taken drives the loop: 50 bytes holding messages of 20 and 30 leave 30, then
        // 0. Zero or less ends the read, since it would make no progress; the identity and the
        // sub-attributes added before it stay in the alias.
        const int32_t taken = CZnParamMessage::DecodeBytes(item, data, left);
        if (taken <= 0)
            return false;
        data += taken;
        left -= static_cast<size_t>(taken);
        alias.AddSubAttribute(static_cast<int32_t>(item.GetParamUInt(PARAM_ATTRIBUTE_INDEX, true)),
                              static_cast<int32_t>(item.GetParamUInt(PARAM_ATTRIBUTE_LEVEL, true)),
                              static_cast<int32_t>(item.GetParamUInt(PARAM_ATTRIBUTE_LOCALE)),
                              item.GetParamUInt(PARAM_ATTRIBUTE_AGE, true), item.GetParamUInt(PARAM_ATTRIBUTE_TTL, true),
                              item.GetParam(PARAM_ATTRIBUTE_VALUE, true));
    }
    return true;
}

bool AgeAliasBy(CZnKadFileAlias& alias, int64_t elapsed) {
    if (elapsed <= 0)
        return false;
    // Capped before the cast, so an elapsed of 5000000000 becomes 157680000 instead of wrapping in
    // 32 bits.
    const auto step = static_cast<uint32_t>(std::min(elapsed, kMaxAgeingSeconds));
    // Removal waits for the end of the walk, which needs the current element to find the next, and
    // for onlyRegisteredLeft to be final.
    std::vector<CZnKadFileSubAttribute*> expired;
    bool onlyRegisteredLeft = true;
    bool any = false;
    for (CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub)) {
        any = true;
        sub->age += step;
        // A time to live equal to the step is not expired yet: it drops to 0 below and the value
        // stays.
        if (sub->timeToLive < step) {
            sub->timeToLive = 0;
            expired.push_back(sub);
            continue;
        }
        // Trimmed to a year first, then reduced: 40000000 with a step of 1000000 gives 30536000.
        // The inner minimum keeps the unsigned subtraction from wrapping when the step exceeds a
        // year: 50000000 with a step of 40000000 gives 0.
        sub->timeToLive = std::min(sub->timeToLive, kMaxTtlBeforeAgeing) - std::min(step, std::min(sub->timeToLive, kMaxTtlBeforeAgeing));
        if (sub->attributeIndex != kRegisteredAttribute)
            onlyRegisteredLeft = false;
    }
    if (!any)
        return false;
    // If 5 and 13 expired while 4 lives, 5 goes and 13 stays with a time to live of 0; if nothing
    // but 13 survived, both go.
    for (CZnKadFileSubAttribute* sub : expired)
        if (onlyRegisteredLeft || sub->attributeIndex != kRegisteredAttribute)
            alias.RemoveSubAttribute(sub->attributeIndex, sub->level, sub->locale);
    return true;
}
