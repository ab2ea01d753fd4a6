#include "core/ZnMessageObjectTable.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnSimpleException.h"

#include <limits>
#include <mutex>

CZnMessageObjectTable::CZnMessageObjectTable() : m_entries(1) {}

CZnMessageObjectTable::~CZnMessageObjectTable() { DeleteAll(); }

int32_t CZnMessageObjectTable::Store(CZnParamMessage* object) { return StoreEntry(Entry{object, 0, 0}); }

int32_t CZnMessageObjectTable::StoreFor(CZnParamMessage* object, uint32_t message, uint32_t threadId) {
    return StoreEntry(Entry{object, message, threadId});
}

int32_t CZnMessageObjectTable::StoreEntry(const Entry& entry) {
    if (!entry.object) {
        ZN_DEBUG_FLAG("null message object stored");
        return 0;
    }
    std::lock_guard lock(m_lock);
    if (!m_active) {
        ZN_DEBUG_FLAG("message object stored in an inactive table");
        return 0;
    }
    int32_t handle;
    if (!m_freeHandles.empty()) {
        handle = m_freeHandles.front();
        m_freeHandles.pop_front();
        if (m_entries[size_t(handle)].object)
            ZN_DEBUG_FLAG("freed message handle names an occupied entry");
        else
            ++m_parked;
    } else {
        if (m_entries.size() > size_t(std::numeric_limits<int32_t>::max()))
            return 0;
        handle = int32_t(m_entries.size());
        m_entries.emplace_back();
        ++m_parked;
    }
    m_entries[size_t(handle)] = entry;
    m_entries[size_t(handle)].serial = ++m_nextSerial;
    return handle;
}

CZnParamMessage* CZnMessageObjectTable::Take(int32_t handle) {
    std::lock_guard lock(m_lock);
    if (handle == 0 || uint32_t(handle) >= m_entries.size() || !m_entries[size_t(handle)].object)
        CZnSimpleException::ThrowFormat("unexpected message id: 0x%08x", uint32_t(handle));
    CZnParamMessage* object = m_entries[size_t(handle)].object;
    m_entries[size_t(handle)] = Entry{};
    m_freeHandles.push_back(handle);
    --m_parked;
    return object;
}

bool CZnMessageObjectTable::ReleaseUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId) {
    return ReleaseUnclaimed(wParam, FindUnclaimed(message, wParam, threadId));
}

uint64_t CZnMessageObjectTable::FindUnclaimed(uint32_t message, platform::WPARAM wParam, uint32_t threadId) const {
    if (wParam == 0 || message == 0)
        return 0;
    std::lock_guard lock(m_lock);
    if (wParam >= m_entries.size())
        return 0;
    const Entry& entry = m_entries[wParam];
    if (!entry.object || entry.message != message || entry.threadId != threadId)
        return 0;
    return entry.serial;
}

bool CZnMessageObjectTable::ReleaseUnclaimed(platform::WPARAM wParam, uint64_t token) {
    if (token == 0)
        return false;
    CZnParamMessage* object = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (wParam >= m_entries.size())
            return false;
        Entry& entry = m_entries[wParam];
        if (!entry.object || entry.serial != token)
            return false;
        object = entry.object;
        entry = Entry{};
        m_freeHandles.push_back(int32_t(wParam));
        --m_parked;
    }
    DeleteParkedMessage(object);
    return true;
}

void CZnMessageObjectTable::DeleteAll() {
    std::lock_guard lock(m_lock);
    for (size_t handle = 0; handle < m_entries.size(); ++handle) {
        Entry& entry = m_entries[handle];
        if (!entry.object)
            continue;
        DeleteParkedMessage(entry.object);
        entry = Entry{};
        m_freeHandles.push_back(int32_t(handle));
    }
    m_parked = 0;
}

void CZnMessageObjectTable::SetActive(bool active) {
    std::lock_guard lock(m_lock);
    m_active = active;
}

bool CZnMessageObjectTable::IsActive() const {
    std::lock_guard lock(m_lock);
    return m_active;
}

size_t CZnMessageObjectTable::ParkedCount() const {
    std::lock_guard lock(m_lock);
    return m_parked;
}

CZnMessageObjectTable& GetMessageObjectTable() {
    static CZnMessageObjectTable table;
    return table;
}
