#pragma once
// A doubly linked list of parameter messages embedded in their nodes: the sub-messages
// of a request (one per file, for example) and runs of messages read from a stream.
#include <cstdint>

#include "core/ZnList.h"
#include "core/ZnParamMessage.h"

class ZnParamMessageList : public ZnList<CZnParamMessage> {
public:
    // A copy of the message at the tail.
    CZnParamMessage& AddTailCopy(const CZnParamMessage& message)
    {
        CZnParamMessage& copy = AddTail();
        CZnParamMessage::Copy(copy, message);
        return copy;
    }
    void RemoveTail() { RemoveAt(GetTail()); }

    // Appends every message in order, in the layout of its kind; the total bytes, or -1
    // with nothing appended when one of them cannot be encoded.
    static int32_t Encode(const ZnParamMessageList& list, ZnByteBuffer& buffer, int32_t order = 0);
};

// Decodes consecutive integer-key messages from the unread bytes, one new message at the
// tail of the list for each, until the bytes are used up; then returns the bytes taken.
// Stops at the first message that needs more bytes (0) or is malformed (-1) and returns
// that result; the messages before it stay in the list, the failed one does not: a
// half-read message would look to the caller like one that was sent. The buffer's
// read position does not move.
int32_t ReadParamMessageList(ZnParamMessageList& list, const ZnByteBuffer& buffer);
