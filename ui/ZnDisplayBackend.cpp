/*
 * Holds the process-wide display state: the current display, the desktop rectangle and the set of
 * displays that exist. The constructor and EndDisplay change that set under the exclusive lock,
 * while SubmitIfLive keeps the shared lock from its lookup until Submit has returned, so a display
 * cannot end in between.
 */
#include "ui/ZnDisplayBackend.h"

#include "platform/Window.h"

#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace {
std::atomic<CZnDisplayBackend*> g_backend{nullptr};
std::mutex g_desktopLock;
// The displays that exist; a submit holds the lock shared, a display's end exclusive.
std::shared_mutex g_liveLock;
std::set<const CZnDisplayBackend*>& LiveDisplays() {
    // Never deleted, so a thread that submits while statics are being destroyed still finds the
    // set.
    static auto* live = new std::set<const CZnDisplayBackend*>;
    return *live;
}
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

CZnDisplayBackend::CZnDisplayBackend() {
    std::unique_lock lock(g_liveLock);
    LiveDisplays().insert(this);
}

CZnDisplayBackend::~CZnDisplayBackend() { EndDisplay(); }

// Waits for submits in progress, so calling it from inside a Submit would deadlock. Once a derived
// destructor has called it, the base destructor's call erases nothing.
void CZnDisplayBackend::EndDisplay() {
    std::unique_lock lock(g_liveLock);
    LiveDisplays().erase(this);
}

bool SubmitIfLive(CZnDisplayBackend& backend, ZnDisplayCommand command) {
    std::shared_lock lock(g_liveLock);
    if (!LiveDisplays().count(&backend))
        return false;
    backend.Submit(std::move(command));
    return true;
}

void SetDisplayBackend(CZnDisplayBackend* backend) { g_backend.store(backend, std::memory_order_release); }

CZnDisplayBackend* GetDisplayBackend() { return g_backend.load(std::memory_order_acquire); }

bool PostInputToOwner(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                      platform::LPARAM lParam) {
    return platform::PostMessageW(window, message, wParam, lParam) != 0;
}
