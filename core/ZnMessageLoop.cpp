/*
 * Keeps filters and idle handlers as unowned pointers in the order they were added, and walks
 * those lists for each message or idle call.
 */
#include "core/ZnMessageLoop.h"

#include <algorithm>

bool ZnMessageLoop::RemoveMessageFilter(IZnMessageFilter* filter) {
    // Finds the oldest registration, so a filter added twice needs two removals.
    auto it = std::find(m_filters.begin(), m_filters.end(), filter);
    if (it == m_filters.end())
        return false;
    m_filters.erase(it);
    return true;
}

bool ZnMessageLoop::RemoveIdleHandler(IZnIdleHandler* handler) {
    auto it = std::find(m_idleHandlers.begin(), m_idleHandlers.end(), handler);
    if (it == m_idleHandlers.end())
        return false;
    m_idleHandlers.erase(it);
    return true;
}

bool ZnMessageLoop::PreTranslateMessage(platform::MSG* msg) {
    // The index drops before use: three filters run as 2, 1, 0, and an empty list runs none.
    for (size_t i = m_filters.size(); i-- > 0;)
        if (m_filters[i]->PreTranslateMessage(msg))
            return true;
    return false;
}

bool ZnMessageLoop::OnIdle(int idleCount) {
    // A copy: a handler may remove itself.
    const std::vector<IZnIdleHandler*> handlers = m_idleHandlers;
    for (IZnIdleHandler* handler : handlers)
        handler->OnIdle(idleCount);
    return false;
}
