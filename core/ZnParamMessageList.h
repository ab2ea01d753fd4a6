#pragma once
// A doubly linked list of parameter messages embedded in their nodes: the sub-messages
// of a request (one per file, for example) and runs of messages read from a stream.
#include <cstdint>
#include <list>

#include "core/ZnParamMessage.h"

class ZnParamMessageList {
public:
    // A new empty message at the tail, returned for filling.
    CZnParamMessage& AddTail() { return m_messages.emplace_back(); }
    CZnParamMessage& AddTailCopy(const CZnParamMessage& message) { return m_messages.emplace_back(message); }
    void RemoveTail() { m_messages.pop_back(); }
    void RemoveAll() { m_messages.clear(); }
    int32_t GetCount() const { return static_cast<int32_t>(m_messages.size()); }
    bool IsEmpty() const { return m_messages.empty(); }

    auto begin() { return m_messages.begin(); }
    auto end() { return m_messages.end(); }
    auto begin() const { return m_messages.begin(); }
    auto end() const { return m_messages.end(); }

    // Appends every message in order, in the integer-key layout; the total bytes, or -1
    // with nothing appended when one of them cannot be encoded.
    static int32_t Encode(const ZnParamMessageList& list, ZnByteBuffer& buffer, int32_t order = 0);

private:
    std::list<CZnParamMessage> m_messages;
};

// Decodes consecutive integer-key messages from the unread bytes, one new message at the
// tail of the list for each, until the bytes are used up; then returns the bytes taken.
// Stops at the first message that needs more bytes (0) or is malformed (-1) and returns
// that result; the messages before it stay in the list, the failed one does not. The
// buffer's read position does not move.
int32_t ReadParamMessageList(ZnParamMessageList& list, const ZnByteBuffer& buffer);
