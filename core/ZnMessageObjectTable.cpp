#include "core/ZnMessageObjectTable.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"

#include <vector>

namespace {

uint64_t OwnerOf(uint32_t message, uint32_t threadId) { return uint64_t{message} << 32 | threadId; }

} // namespace

CZnMessageObjectTable::~CZnMessageObjectTable() { DeleteAll(); }

int32_t CZnMessageObjectTable::Store(CZnParamMessage* object) { return StoreEntry(object, 0); }

int32_t CZnMessageObjectTable::StoreFor(CZnParamMessage* object, uint32_t message, uint32_t threadId) {
    return StoreEntry(object, OwnerOf(message, threadId));
}

int32_t CZnMessageObjectTable::StoreEntry(CZnParamMessage* object, uint64_t owner) {
    if (!object) {
        ZN_DEBUG_FLAG("null message object stored");
        return 0;
    }
    std::lock_guard lock(m_storeLock);
    if (!m_active.load()) {
        ZN_DEBUG_FLAG("message object stored in an inactive table");
        return 0;
    }
    int32_t handle;
    if (!m_freeHandles.Pop(handle)) {
        const size_t index = m_entries.Append();
        if (index == 0)
            return 0;
        {
            // The ring must hold every handle that can be freed before one more is.
            std::lock_guard freeLock(m_freeLock);
            m_freeHandles.Reserve(m_entries.Size());
        }
        handle = int32_t(index);
    }
    ZnParkedEntry& entry = m_entries.At(size_t(handle));
    if (entry.object.load(std::memory_order_relaxed))
        ZN_DEBUG_FLAG("freed message handle names an occupied entry");
    // Serial first, object last, each released: a reader that acquires a field
    // sees every field written before it (see FindUnclaimed).
    entry.serial.store(++m_nextSerial, std::memory_order_release);
    entry.owner.store(owner, std::memory_order_release);
    entry.object.store(object, std::memory_order_release);
    return handle;
}

ZnParkedEntry* CZnMessageObjectTable::EntryOf(platform::WPARAM handle) const {
    if (handle == 0 || handle >= m_entries.Size())
        return nullptr;
    return &m_entries.At(handle);
}

CZnParamMessage* CZnMessageObjectTable::Take(int32_t handle) {
    ZnParkedEntry* entry = EntryOf(uint32_t(handle));
    CZnParamMessage* object = entry ? entry->object.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
    if (!object)
        CZnSimpleException::ThrowFormat("unexpected message id: 0x%08x", uint32_t(handle));
    std::lock_guard lock(m_freeLock);
    m_freeHandles.Push(handle);
    return object;
}

bool CZnMessageObjectTable::ReleaseUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId) {
    return ReleaseUnclaimed(wParam, FindUnclaimed(message, wParam, threadId));
}

uint64_t CZnMessageObjectTable::FindUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId) const {
    if (message == 0)
        return 0;
    const ZnParkedEntry* entry = EntryOf(wParam);
    if (!entry)
        return 0;
    // No lock. A store releases serial, owner and object in this order, after the
    // take that emptied the entry. Reading serial S, then a parked object, then the
    // owner, then S again: the object is the one stored with S (a later one would
    // have made its newer serial visible to the second read), and so is the owner.
    const uint64_t serial = entry->serial.load(std::memory_order_acquire);
    const bool parked = entry->object.load(std::memory_order_acquire) != nullptr;
    const uint64_t owner = entry->owner.load(std::memory_order_acquire);
    if (!parked || owner != OwnerOf(message, threadId) || entry->serial.load(std::memory_order_acquire) != serial)
        return 0;
    return serial;
}

bool CZnMessageObjectTable::ReleaseUnclaimed(platform::WPARAM wParam, uint64_t token) {
    if (token == 0)
        return false;
    ZnParkedEntry* entry = EntryOf(wParam);
    // The usual case, a handler took its body, is settled without a lock.
    if (!entry || !entry->object.load(std::memory_order_acquire) ||
        entry->serial.load(std::memory_order_acquire) != token)
        return false;
    CZnParamMessage* object = nullptr;
    {
        // Under the store lock the handle cannot be handed out again, so an
        // unchanged serial still names the body the token was given for.
        std::lock_guard lock(m_storeLock);
        if (entry->serial.load(std::memory_order_acquire) != token ||
            !(object = entry->object.exchange(nullptr, std::memory_order_acq_rel)))
            return false;
        std::lock_guard freeLock(m_freeLock);
        m_freeHandles.Push(int32_t(wParam));
    }
    DeleteParkedMessage(object);
    return true;
}

void CZnMessageObjectTable::DeleteAll() {
    std::vector<CZnParamMessage*> objects;
    {
        std::lock_guard lock(m_storeLock);
        std::lock_guard freeLock(m_freeLock);
        const size_t size = m_entries.Size();
        for (size_t handle = 1; handle < size; ++handle) {
            if (CZnParamMessage* object = m_entries.At(handle).object.exchange(nullptr, std::memory_order_acq_rel)) {
                objects.push_back(object);
                m_freeHandles.Push(int32_t(handle));
            }
        }
    }
    // Deleted outside the locks: a body's destructor may use the table.
    for (CZnParamMessage* object : objects)
        DeleteParkedMessage(object);
}

void CZnMessageObjectTable::SetActive(bool active) {
    std::lock_guard lock(m_storeLock);
    m_active.store(active);
}

bool CZnMessageObjectTable::IsActive() const { return m_active.load(); }

size_t CZnMessageObjectTable::ParkedCount() const {
    // Counted when asked: a counter both sides write would cost every message.
    size_t parked = 0;
    const size_t size = m_entries.Size();
    for (size_t handle = 1; handle < size; ++handle)
        parked += m_entries.At(handle).object.load(std::memory_order_acquire) ? 1 : 0;
    return parked;
}

CZnMessageObjectTable& GetMessageObjectTable() {
    static CZnMessageObjectTable table;
    return table;
}

std::unique_ptr<CZnParamMessage> TakeParkedMessage(platform::WPARAM handle)
{
    return std::unique_ptr<CZnParamMessage>(GetMessageObjectTable().Take(int32_t(handle)));
}
