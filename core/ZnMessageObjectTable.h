#pragma once
// The process-wide table of parked message bodies. A sender parks a body and
// posts only its handle (WPARAM); the receiver takes the body out by that handle
// and owns it from then on. Handle 0 is never handed out; freed handles come back
// oldest first, and a handle is never reused while its body is parked.
#include "platform/CriticalSection.h"
#include "platform/Message.h"

#include <cstdint>
#include <deque>
#include <vector>

class CZnParamMessage;

class CZnMessageObjectTable {
public:
    CZnMessageObjectTable();
    ~CZnMessageObjectTable();   // deletes every body still parked
    CZnMessageObjectTable(const CZnMessageObjectTable&) = delete;
    CZnMessageObjectTable& operator=(const CZnMessageObjectTable&) = delete;

    // Parks a body; returns its handle (> 0), or 0 for a null body or an inactive
    // table (the caller keeps the body then).
    int32_t Store(CZnParamMessage* object);
    // Parks a body that travels with `message` to thread `threadId`: when that
    // thread has handled the message and nobody took the body, the thread's loop
    // deletes it (ReleaseUnclaimed).
    int32_t StoreFor(CZnParamMessage* object, uint32_t message, uint32_t threadId);
    // Takes a body out and frees its handle. Throws a CZnSimpleException (by
    // pointer) "unexpected message id: 0x%08x" for handle 0, a negative handle, a
    // handle beyond the table or one that is not parked.
    CZnParamMessage* Take(int32_t handle);
    // Deletes the body parked under `wParam` for this message and thread, when it
    // is still there; true when one was deleted. For a message dropped unhandled.
    bool ReleaseUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId);
    // For a message about to be handled: the token of the body parked under `wParam`
    // for this message and thread, 0 when there is none. A handler may take the body
    // and its handle may be reused at once by another post of the same message, so
    // the release after the handler goes by this token, never by handle alone.
    uint64_t FindUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId) const;
    // Deletes the body under `wParam` only when it is still the one `token` named.
    bool ReleaseUnclaimed(platform::WPARAM wParam, uint64_t token);
    // Deletes every parked body and frees each handle that was in use.
    void DeleteAll();

    void SetActive(bool active);
    bool IsActive() const;
    size_t ParkedCount() const;

private:
    struct Entry {
        CZnParamMessage* object = nullptr;
        uint32_t message = 0;    // with threadId: whom the body travels to, 0 when not told
        uint32_t threadId = 0;
        uint64_t serial = 0;     // unique per store, so a reused handle is told apart
    };

    int32_t StoreEntry(const Entry& entry);

    mutable platform::CriticalSection m_lock;
    std::vector<Entry> m_entries;       // index = handle; entry 0 stays empty
    std::deque<int32_t> m_freeHandles;  // oldest freed first
    size_t m_parked = 0;
    uint64_t m_nextSerial = 0;
    bool m_active = true;
};

// The one table, built on first use.
CZnMessageObjectTable& GetMessageObjectTable();

// Deletes a parked body through its virtual destructor (defined with the message class).
void DeleteParkedMessage(CZnParamMessage* object);
