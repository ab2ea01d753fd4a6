/*
 * Collects what a frame under test sends to its child window, its layout calls and its dialog
 * calls in one process-wide Record, which a test then reads. StubClient creates the child window,
 * whose procedure stores commands and messages from WM_USER up and wakes WaitForMessages;
 * StubDialogs raises counters. The record outlives both, so a test calls Clear before it counts
 * afresh. The mutex guards the two vectors; the counters and the selection flag are atomics and
 * need no lock.
 */
#pragma once
// A stand-in for the main frame's client and dialogs in tests: a child window
// that records the messages the frame passes on, and dialogs that count their
// openings. Command kDestroyFrameCommand makes the client destroy the frame's
// window, as a window can vanish under its owner.
#include "platform/Window.h"
#include "ui/ZnFrameClient.h"
#include "ui/ZnFrameDialogs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace frame_test {

inline constexpr int32_t kDestroyFrameCommand = 40001;

struct Record {
    std::mutex mutex;
    std::vector<std::pair<platform::UINT, platform::WPARAM>> messages;  // to the client
    std::vector<ZnRect> places;
    std::atomic<int> statistics{0};
    std::atomic<int> diagnosis{0};
    std::atomic<int> about{0};
    std::atomic<bool> selected{true};  // what the client answers to HasSelection

    void Clear() {
        std::lock_guard lock(mutex);
        messages.clear();
        places.clear();
        statistics = diagnosis = about = 0;
        selected = true;
    }
    std::vector<std::pair<platform::UINT, platform::WPARAM>> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    // Waits until the client got at least `count` messages, at most 30 s.
    bool WaitForMessages(size_t count) {
        // The count runs from the last Clear, and messages already stored satisfy it at once. The
        // predicate is tested under the mutex, so a message that arrives before the wait starts is
        // not missed.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return messages.size() >= count; });
    }
    std::condition_variable changed;
};

inline Record& TheRecord() {
    static Record record;
    return record;
}

class StubClient : public IZnFrameClient {
public:
    ~StubClient() override { DestroyClient(); }
    platform::HWND CreateClient(platform::HWND frame, const ZnRect& rect) override {
        static const bool registered = [] {
            platform::WNDCLASSW windowClass;
            windowClass.lpfnWndProc = &Proc;
            windowClass.lpszClassName = u"StubFrameClient";
            return platform::RegisterClassW(windowClass) != 0;
        }();
        if (!registered)
            return 0;
        m_frame = frame;
        m_hwnd = platform::CreateWindowExW(0, u"StubFrameClient", u"", 0, frame, this);
        MoveClient(rect);
        return m_hwnd;
    }
    void MoveClient(const ZnRect& rect) override {
        // Only notes the rectangle and leaves the window where it is. CreateClient calls this too,
        // so the place given at creation is recorded like a later move.
        std::lock_guard lock(TheRecord().mutex);
        TheRecord().places.push_back(rect);
    }
    platform::HWND GetClientWindow() const override { return m_hwnd; }
    bool PreTranslateMessage(platform::MSG*) override { return false; }
    bool HasSelection() const override { return TheRecord().selected; }
    void DestroyClient() override {
        // The window may have gone with the frame already, hence the IsWindow test; clearing the
        // handle lets the destructor call this again.
        if (m_hwnd && platform::IsWindow(m_hwnd))
            platform::DestroyWindow(m_hwnd);
        m_hwnd = 0;
    }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
        auto* self = reinterpret_cast<StubClient*>(platform::GetWindowLongPtrW(hwnd, platform::GWLP_USERDATA));
        if (message == platform::WM_CREATE) {
            const auto* create = reinterpret_cast<const platform::CREATESTRUCTW*>(lParam);
            // Stores the client that CreateClient passed as the creation parameter. Until this has
            // run, self is null, which is why the command branch tests it.
            platform::SetWindowLongPtrW(hwnd, platform::GWLP_USERDATA, reinterpret_cast<intptr_t>(create->lpCreateParams));
            return 0;
        }
        if (message == platform::WM_COMMAND || message >= platform::WM_USER) {
            {
                // The lock ends before DestroyWindow, whose messages can re-enter this procedure
                // and would lock the same mutex again.
                std::lock_guard lock(TheRecord().mutex);
                TheRecord().messages.emplace_back(message, wParam);
            }
            TheRecord().changed.notify_all();
            if (message == platform::WM_COMMAND && platform::LOWORD(wParam) == kDestroyFrameCommand && self)
                platform::DestroyWindow(self->m_frame);
            return 0;
        }
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    platform::HWND m_frame = 0;
    platform::HWND m_hwnd = 0;
};

class StubDialogs : public IZnFrameDialogs {
public:
    void ShowStatistics(platform::HWND) override { ++TheRecord().statistics; }
    void RunDiagnosis(platform::HWND) override { ++TheRecord().diagnosis; }
    void RunAbout(platform::HWND) override { ++TheRecord().about; }
};

} // namespace frame_test
