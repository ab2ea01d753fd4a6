#include "ui/ZnDisplayBackend.h"

#include "platform/Window.h"

#include <atomic>

namespace {
std::atomic<CZnDisplayBackend*> g_backend{nullptr};
}

void SetDisplayBackend(CZnDisplayBackend* backend) { g_backend.store(backend, std::memory_order_release); }

CZnDisplayBackend* GetDisplayBackend() { return g_backend.load(std::memory_order_acquire); }

bool PostInputToOwner(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                      platform::LPARAM lParam) {
    return platform::PostMessageW(window, message, wParam, lParam) != 0;
}
