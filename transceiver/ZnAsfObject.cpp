/*
 * Peeks at one ASF object and copies its body out, so that the caller decides when to consume the
 * bytes.
 */
#include "transceiver/ZnAsfObject.h"

int32_t ZnAsfObject::Parse(ZnAsfObject& object, ZnByteBuffer& buffer)
{
    ZnByteBufferReadGuard guard(buffer);
    uint64_t size = 0;
    if (!buffer.ReadGuid(object.guid) || !buffer.ReadUInt64(size, ZN_ORDER_LITTLE_ENDIAN))
        return 0;
    object.body.Clear();
    // The subtraction is unsigned, so a size of 10 wraps and reads as -14, which takes the
    // empty-body path.
    const int32_t bodyLength = static_cast<int32_t>(static_cast<uint32_t>(size) - kHeaderSize);
    if (bodyLength <= 0)
        return kHeaderSize;
    if (buffer.GetUnreadCount() < bodyLength)
        return 0;
    object.body.WriteBytes(buffer.GetReadPointer(), bodyLength);
    return kHeaderSize + bodyLength;
}
