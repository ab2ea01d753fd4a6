/*
 * Decodes the variable-width front of an ASF data packet by peeking, so a caller can retry from
 * the same position once more bytes have come. The flag bytes are read first because their 2-bit
 * codes give the widths of the fields that follow, which ReadAsfVarLength reads. The codes of the
 * property flags are only stored here, for code that walks the payload headers.
 */
#include "transceiver/ZnAsfPacketInfo.h"

bool ReadAsfVarLength(uint32_t lengthType, ZnByteBuffer& buffer, uint32_t& out)
{
    // The mask lets callers pass a flags byte that is merely shifted, with higher bits still set.
    switch (lengthType & 3) {
    case 0:
        out = 0;
        return true;
    case 1: {
        uint8_t value = 0;
        if (!buffer.ReadUInt8(value))
            return false;
        out = value;
        return true;
    }
    case 2: {
        uint16_t value = 0;
        if (!buffer.ReadUInt16(value, ZN_ORDER_LITTLE_ENDIAN))
            return false;
        out = value;
        return true;
    }
    default:
        return buffer.ReadUInt32(out, ZN_ORDER_LITTLE_ENDIAN);
    }
}

int32_t ZnAsfPacketInfo::Parse(ZnAsfPacketInfo& info, ZnByteBuffer& buffer)
{
    ZnByteBufferReadGuard guard(buffer);
    // Nothing of an earlier packet survives the reset. After a result of 0 or -1 the fields read
    // so far stay filled in.
    info = ZnAsfPacketInfo{};
    if (!buffer.ReadUInt8(info.errorCorrectionFlags))
        return 0;
    if (info.errorCorrectionFlags & 0x80) {
        // Error correction data present: only its 2-byte form is known.
        if ((info.errorCorrectionFlags & 0x60) != 0 || (info.errorCorrectionFlags & 0x0F) != 2)
            return -1;
        if (buffer.GetUnreadCount() < 2)
            return 0;
        uint8_t data[2] = {};
        buffer.ReadBytes(data, 2);
        if (data[0] != 0 || data[1] != 0)
            return -1;
        if (!buffer.ReadUInt8(info.lengthTypeFlags))
            return 0;
    } else {
        // Without error correction data the first byte already is the length type flags. With it,
        // they come at offset 3, after the flags byte and the two data bytes.
        info.lengthTypeFlags = info.errorCorrectionFlags;
    }
    info.multiplePayloads = info.lengthTypeFlags & 0x01;
    info.lengthTypeTopBit = (info.lengthTypeFlags >> 7) & 0x01;

    if (!buffer.ReadUInt8(info.propertyFlags))
        return 0;
    info.replicatedDataLengthType = info.propertyFlags & 3;
    info.offsetIntoMediaObjectLengthType = (info.propertyFlags >> 2) & 3;
    info.mediaObjectNumberLengthType = (info.propertyFlags >> 4) & 3;
    info.streamNumberLengthType = (info.propertyFlags >> 6) & 3;

    // The fields lie in the order packet length, sequence, padding, although their codes sit at
    // bits 5, 1 and 3. Flags of 0x08, for example, mean a one-byte padding length and no other
    // field.
    if (!ReadAsfVarLength(info.lengthTypeFlags >> 5, buffer, info.packetLength)
        || !ReadAsfVarLength(info.lengthTypeFlags >> 1, buffer, info.sequence)
        || !ReadAsfVarLength(info.lengthTypeFlags >> 3, buffer, info.paddingLength))
        return 0;

    info.sendTimeOffset = guard.GetConsumed();
    if (!buffer.ReadUInt32(info.sendTime, ZN_ORDER_LITTLE_ENDIAN) || !buffer.ReadUInt16(info.duration, ZN_ORDER_LITTLE_ENDIAN))
        return 0;
    info.afterDurationOffset = guard.GetConsumed();

    if (info.multiplePayloads) {
        if (!buffer.ReadUInt8(info.payloadFlags))
            return 0;
        info.payloadCount = info.payloadFlags & 0x3F;
        info.payloadLengthType = info.payloadFlags >> 6;
    } else {
        info.payloadCount = 1;
    }
    info.length = guard.GetConsumed();
    return info.length;
}
