/*
 * Encodes a list of messages as one run of bytes and reads such a run back. Encoding collects the
 * run in a temporary buffer, so a failure part-way leaves the caller's buffer as it was, while
 * decoding adds to the list as it goes.
 */
#include "core/ZnParamMessageList.h"

#include "core/ZnByteBuffer.h"

int32_t ZnParamMessageList::Encode(const ZnParamMessageList& list, ZnByteBuffer& buffer, int32_t order)
{
    ZnByteBuffer encoded;
    int64_t total = 0;
    for (const CZnParamMessage& message : list) {
        const int32_t written = CZnParamMessage::Encode(message, encoded, order);
        if (written < 0)
            return -1;
        total += written;
        if (total > INT32_MAX)
            return -1;
    }
    ZnByteBuffer::AppendUnread(encoded, buffer);
    return static_cast<int32_t>(total);
}

int32_t ReadParamMessageList(ZnParamMessageList& list, const ZnByteBuffer& buffer)
{
    const uint8_t* data = buffer.GetReadPointer();
    const size_t size = static_cast<size_t>(buffer.GetUnreadCount());
    size_t taken = 0;
    while (taken < size) {
        CZnParamMessage& message = list.AddTail();
        const int32_t result = CZnParamMessage::DecodeBytes(message, data + taken, size - taken);
        if (result <= 0) {
            // Cut or malformed, it may hold some of its items: never hand it on.
            list.RemoveTail();
            return result;
        }
        // A positive result is the message's whole length, so the next message starts here.
        taken += static_cast<size_t>(result);
    }
    return static_cast<int32_t>(taken);
}
