/*
 * Rebuilds a packet of multiple payloads without the unwanted ones. The parse gives the field
 * widths, FindPayloadSpans turns them into byte ranges, and the new packet is put together from
 * the old header with a new padding length and payload count, the kept ranges, and zeros up to the
 * old size. The refusals all come before the output is touched, so the caller can still send the
 * original.
 */
#include "transceiver/ZnAsfPacketTrim.h"

#include <algorithm>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfPacketInfo.h"

namespace {

// These widths must match what ReadAsfVarLength reads, because the rewrite finds the padding field
// by adding them up.
int32_t AsfVarLengthWidth(uint32_t lengthType) {
    static constexpr int32_t kWidths[4] = {0, 1, 2, 4};
    return kWidths[lengthType & 3];
}

// A half-open range, counted from the start of the packet.
struct PayloadSpan {
    int32_t begin = 0;
    int32_t end = 0;
};

// Where each payload (its header and data) lies in the packet; false when the
// payloads do not fit it.
bool FindPayloadSpans(const ZnByteBuffer& packet, const ZnAsfPacketInfo& info, std::vector<PayloadSpan>& spans) {
    ZnByteBuffer walk;
    walk.WriteBytes(packet.GetReadPointer(), packet.GetUnreadCount());
    const int32_t total = walk.GetUnreadCount();
    if (!walk.Skip(info.length))
        return false;
    // Payloads lie back to back, so the end of one is the beginning of the next. Each is expected
    // to carry its own length field, which only a packet of multiple payloads has.
    for (int32_t i = 0; i < info.payloadCount; ++i) {
        PayloadSpan span;
        span.begin = total - walk.GetUnreadCount();
        uint8_t streamByte = 0;
        uint32_t objectNumber = 0, offset = 0, replicated = 0, length = 0;
        // The 32-bit lengths are compared unsigned with what is left before the cast, so a huge
        // one fails here and cannot turn into a negative skip.
        if (!walk.ReadUInt8(streamByte) || !ReadAsfVarLength(info.mediaObjectNumberLengthType, walk, objectNumber) ||
            !ReadAsfVarLength(info.offsetIntoMediaObjectLengthType, walk, offset) ||
            !ReadAsfVarLength(info.replicatedDataLengthType, walk, replicated) ||
            replicated > uint32_t(walk.GetUnreadCount()) || !walk.Skip(int32_t(replicated)) ||
            !ReadAsfVarLength(info.payloadLengthType, walk, length) || length > uint32_t(walk.GetUnreadCount()) ||
            !walk.Skip(int32_t(length)))
            return false;
        span.end = total - walk.GetUnreadCount();
        spans.push_back(span);
    }
    return true;
}

} // namespace

ZnAsfTrimResult TrimAsfPacketPayloads(const ZnByteBuffer& packet, const std::vector<bool>& keep, ZnByteBuffer& out) {
    // An empty list passes this test too, so such a packet is left alone without being parsed.
    if (std::all_of(keep.begin(), keep.end(), [](bool k) { return k; }))
        return ZnAsfTrimResult::Unchanged;
    ZnByteBuffer copy;
    copy.WriteBytes(packet.GetReadPointer(), packet.GetUnreadCount());
    ZnAsfPacketInfo info;
    if (ZnAsfPacketInfo::Parse(info, copy) <= 0)
        return ZnAsfTrimResult::Impossible;
    auto kept = [&](int32_t i) { return size_t(i) >= keep.size() || keep[size_t(i)]; };
    int32_t staying = 0;
    for (int32_t i = 0; i < info.payloadCount; ++i)
        staying += kept(i) ? 1 : 0;
    // Entries beyond the last payload have no effect: a list of true, true, false on a packet of
    // two payloads ends here.
    if (staying == info.payloadCount)
        return ZnAsfTrimResult::Unchanged;
    if (staying == 0)
        return ZnAsfTrimResult::Empty;
    // A single payload has no count to lower.
    if (!info.multiplePayloads)
        return ZnAsfTrimResult::Impossible;
    std::vector<PayloadSpan> spans;
    if (!FindPayloadSpans(packet, info, spans))
        return ZnAsfTrimResult::Impossible;
    int32_t removed = 0;
    for (int32_t i = 0; i < info.payloadCount; ++i)
        removed += kept(i) ? 0 : spans[size_t(i)].end - spans[size_t(i)].begin;
    // A packet without a padding field (a writer leaves it out when there is no
    // padding) gets a 16-bit one, out of the bytes the payloads left.
    const uint32_t oldType = (info.lengthTypeFlags >> 3) & 3;
    const uint32_t newType = oldType == 0 ? 2 : oldType;
    // A new field costs bytes of its own. With no padding field and 100 bytes removed, the field
    // takes 2 and the padding length becomes 98.
    const int32_t grown = AsfVarLengthWidth(newType) - AsfVarLengthWidth(oldType);
    if (removed < grown)
        return ZnAsfTrimResult::Impossible;
    const int32_t width = AsfVarLengthWidth(newType);
    const uint64_t padding = uint64_t(info.paddingLength) + uint64_t(removed - grown);
    // An existing field is not widened: a one-byte field with padding 200 and 100 bytes removed
    // would need 300, which is over 255.
    if (width < 4 && padding >= (uint64_t(1) << (8 * width)))
        return ZnAsfTrimResult::Impossible;

    const int32_t size = packet.GetUnreadCount();
    const uint8_t* source = packet.GetReadPointer();
    // Error correction flags of 0x82 put the length type flags at offset 3. The 2 added for the
    // padding offset steps over them and the property flags.
    const int32_t flagsAt = (info.errorCorrectionFlags & 0x80) ? 1 + (info.errorCorrectionFlags & 0x0F) : 0;
    const int32_t paddingAt =
        flagsAt + 2 + AsfVarLengthWidth(info.lengthTypeFlags >> 5) + AsfVarLengthWidth(info.lengthTypeFlags >> 1);
    std::vector<uint8_t> bytes(source, source + paddingAt);
    bytes[size_t(flagsAt)] = uint8_t((info.lengthTypeFlags & ~0x18) | (newType << 3));
    for (int32_t i = 0; i < width; ++i)
        bytes.push_back(uint8_t(padding >> (8 * i)));
    // This copies the send time, the duration and, as the last byte, the payload flags, which is
    // why the next step can patch the back of the vector.
    bytes.insert(bytes.end(), source + paddingAt + AsfVarLengthWidth(oldType), source + info.length);
    // The top two bits keep the payload length type. The count fits the low six, since it is below
    // the old one.
    bytes.back() = uint8_t((info.payloadFlags & 0xC0) | staying);
    for (int32_t i = 0; i < info.payloadCount; ++i)
        if (kept(i))
            bytes.insert(bytes.end(), source + spans[size_t(i)].begin, source + spans[size_t(i)].end);
    // The content is never longer than the old packet, as at least as many bytes left as the
    // padding field grew by. The resize therefore only appends zeros.
    bytes.resize(size_t(size), 0);
    out.Clear();
    out.WriteBytes(bytes.data(), size);
    return ZnAsfTrimResult::Trimmed;
}
