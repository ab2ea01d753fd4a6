/*
 * Keeps one process-wide list of window handles, front first, behind a mutex. Noting a window
 * removes its handle before putting it back at either end, so a window is listed at most once.
 */
#include "player/ZnPlayerZOrder.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_lock;
std::vector<platform::HWND>& Order() {
    // Never deleted, so it stays usable during program exit. Callers hold g_lock while they use
    // the reference.
    static auto* order = new std::vector<platform::HWND>;
    return *order;
}
} // namespace

void NoteForegroundPlayer(platform::HWND window) {
    std::lock_guard lock(g_lock);
    std::vector<platform::HWND>& order = Order();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    order.insert(order.begin(), window);
}

void NoteMinimisedPlayer(platform::HWND window) {
    std::lock_guard lock(g_lock);
    std::vector<platform::HWND>& order = Order();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    order.push_back(window);
}

void ForgetPlayer(platform::HWND window) {
    std::lock_guard lock(g_lock);
    std::vector<platform::HWND>& order = Order();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
}

platform::HWND ForegroundPlayer() {
    std::lock_guard lock(g_lock);
    return Order().empty() ? 0 : Order().front();
}

std::vector<platform::HWND> PlayersInZOrder() {
    std::lock_guard lock(g_lock);
    // A copy made under the lock; later changes do not reach it.
    return Order();
}
