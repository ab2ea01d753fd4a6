#include "ui/ZnFakeDisplayBackend.h"

#include <chrono>

void CZnFakeDisplayBackend::Submit(ZnDisplayCommand command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    m_changed.notify_all();
}

std::vector<ZnDisplayCommand> CZnFakeDisplayBackend::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

bool CZnFakeDisplayBackend::WaitForCommands(size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= count; });
}

bool CZnFakeDisplayBackend::Click(platform::HWND window, int32_t control) {
    return PostInputToOwner(window, platform::WM_COMMAND, platform::MAKEWPARAM(platform::UINT(control), platform::BN_CLICKED),
                            0);
}

bool CZnFakeDisplayBackend::Close(platform::HWND window) { return PostInputToOwner(window, platform::WM_CLOSE, 0, 0); }
