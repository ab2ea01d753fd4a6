#pragma once
// A display without a screen for tests: it records the commands it receives and
// injects input as the real display does, so window logic runs on its owner
// thread in unit tests.
#include "ui/ZnDisplayBackend.h"

#include <condition_variable>
#include <mutex>

class CZnFakeDisplayBackend : public CZnDisplayBackend {
public:
    void Submit(ZnDisplayCommand command) override;

    std::vector<ZnDisplayCommand> Commands() const;
    // Waits until at least `count` commands arrived, at most timeoutMs.
    bool WaitForCommands(size_t count, int timeoutMs) const;

    // A click on a button or a menu item, as WM_COMMAND to the window's owner.
    bool Click(platform::HWND window, int32_t control);
    // The window's close box, as WM_CLOSE.
    bool Close(platform::HWND window);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ZnDisplayCommand> m_commands;
};
