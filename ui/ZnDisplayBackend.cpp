#include "ui/ZnDisplayBackend.h"

#include "platform/Window.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<CZnDisplayBackend*> g_backend{nullptr};
std::mutex g_desktopLock;
ZnRect g_desktop{0, 0, 1024, 768};
} // namespace

void SetDesktopRect(const ZnRect& rect) {
    std::lock_guard lock(g_desktopLock);
    g_desktop = rect;
}

ZnRect GetDesktopRect() {
    std::lock_guard lock(g_desktopLock);
    return g_desktop;
}

void SetDisplayBackend(CZnDisplayBackend* backend) { g_backend.store(backend, std::memory_order_release); }

CZnDisplayBackend* GetDisplayBackend() { return g_backend.load(std::memory_order_acquire); }

bool PostInputToOwner(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                      platform::LPARAM lParam) {
    return platform::PostMessageW(window, message, wParam, lParam) != 0;
}
