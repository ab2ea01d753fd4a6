#pragma once
// The process-wide table of parked message bodies. A sender parks a body and
// posts only its handle (WPARAM); the receiver takes the body out by that handle
// and owns it from then on. Handle 0 is never handed out; freed handles come back
// oldest first, and a handle is never reused while its body is parked.
//
// The two sides of a message do not wait for each other here: storing (which
// hands out handles) holds the store lock, taking claims the body with one atomic
// exchange and hands the handle back under the free lock, and looking up the body
// of a record about to be handled takes no lock at all. Entries never move, so
// lock-free readers may look at any handle below the published size.
#include "core/ZnFreeHandleRing.h"
#include "core/ZnParkedEntryArray.h"
#include "platform/Message.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>

class CZnParamMessage;

class CZnMessageObjectTable {
public:
    CZnMessageObjectTable() = default;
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
    // Takes a body out and frees its handle; of two takes of one body only one
    // gets it. Throws a CZnSimpleException (by pointer) "unexpected message id:
    // 0x%08x" for handle 0, a negative handle, a handle beyond the table or one
    // that is not parked.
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
    // Bodies parked now (for checks and tests: counts the entries).
    size_t ParkedCount() const;

private:
    int32_t StoreEntry(CZnParamMessage* object, uint64_t owner);
    // The entry of a handle below the published size, else null.
    ZnParkedEntry* EntryOf(platform::WPARAM handle) const;

    // Store lock: handing out handles (taking the oldest freed one or adding an
    // entry) and every claim that must not race with a handle's reuse. Free lock:
    // giving a handle back. Always in this order when both are held.
    // The two locks sit on cache lines of their own, so the two sides do not
    // disturb each other through them.
    alignas(64) std::mutex m_storeLock;
    uint64_t m_nextSerial = 0;      // under the store lock
    std::atomic<bool> m_active{true};
    alignas(64) std::mutex m_freeLock;
    ZnFreeHandleRing m_freeHandles; // oldest freed first
    ZnParkedEntryArray m_entries;   // index = handle; entry 0 stays empty
};

// The one table, built on first use.
CZnMessageObjectTable& GetMessageObjectTable();

// The body parked under a posted message's handle, now the caller's; null when the
// handle holds none.
std::unique_ptr<CZnParamMessage> TakeParkedMessage(platform::WPARAM handle);

// Deletes a parked body through its virtual destructor (defined with the message class).
void DeleteParkedMessage(CZnParamMessage* object);
