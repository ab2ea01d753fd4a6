/*
 * Registers message loops by the id of the calling thread, with one mutex guarding every access to
 * the map. It stores plain pointers and deletes no loop.
 */
#include "core/ZnAtlModule.h"

#include "platform/Thread.h"

bool ZnAtlModule::AddMessageLoop(ZnMessageLoop* loop) {
    std::lock_guard lock(m_lock);
    // A second loop on the same thread replaces the first and returns false.
    return m_loops.insert_or_assign(platform::GetCurrentThreadId(), loop).second;
}

bool ZnAtlModule::RemoveMessageLoop() {
    std::lock_guard lock(m_lock);
    return m_loops.erase(platform::GetCurrentThreadId()) != 0;
}

ZnMessageLoop* ZnAtlModule::GetMessageLoop(uint32_t threadId) const {
    std::lock_guard lock(m_lock);
    const auto it = m_loops.find(threadId);
    return it == m_loops.end() ? nullptr : it->second;
}

size_t ZnAtlModule::GetMessageLoopCount() const {
    std::lock_guard lock(m_lock);
    return m_loops.size();
}

ZnAtlModule& GetAtlModule() {
    static ZnAtlModule module;
    return module;
}
