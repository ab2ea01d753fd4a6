/*
 * Runs a window with a message loop on its own thread, so a test can act on it from outside as the
 * display or another module would. The OwnerThread constructor starts the thread, which creates
 * the window and hands it a CreateParams; OwnerProc then stores the OwnerState pointer in the
 * window and builds the mirror. Clicks, display input and work sent through Run arrive by the same
 * queue and are handled on the owner thread. The atomics in OwnerState can be polled by the test
 * while the loop runs. The destructor posts WM_QUIT and waits for the thread, because the thread
 * uses the object's members until it ends.
 */
#pragma once
// A window on an owner thread of its own, as module threads have them: it shows a
// title, a label (2), a button (1), a list (3) and an edit (4) through a mirror,
// counts the button's clicks into the label, keeps the last edit text and list
// selection the display reported, and ends itself on WM_CLOSE.
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "platform/Window.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnWindowMirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui_test {

// Upper bound in milliseconds for each wait; a passing wait returns as soon as it is signalled.
constexpr platform::DWORD kLongMs = 30000;
constexpr int32_t kButton = 1;
constexpr int32_t kLabel = 2;
constexpr int32_t kList = 3;
constexpr int32_t kEdit = 4;

struct OwnerState {
    // Exists from WM_CREATE to WM_DESTROY and is used on the owner thread.
    std::unique_ptr<CZnWindowMirror> mirror;
    std::atomic<platform::DWORD> handledOn{0};  // thread of the last input
    std::atomic<int> clicks{0};
    std::atomic<bool> destroyed{false};
    // The last edit text and list selection the display reported (owner thread only).
    std::u16string editText;
    std::vector<int32_t> selection;
    // Raised after the text or selection is stored, so a thread that sees the count rise also sees
    // that data. Input of other kinds is counted too.
    std::atomic<int> inputs{0};
};

// The two pointers are borrowed and must outlive the window.
struct CreateParams {
    CZnDisplayBackend* backend;
    OwnerState* state;
    std::u16string labelText;
};

inline platform::LRESULT OwnerProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                   platform::LPARAM lParam) {
    using namespace platform;
    // Null until WM_CREATE has stored it, so that case takes the state from the create parameters
    // instead.
    auto* state = reinterpret_cast<OwnerState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const auto* params = static_cast<const CreateParams*>(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, intptr_t(params->state));
        params->state->mirror = std::make_unique<CZnWindowMirror>(*params->backend, hwnd);
        params->state->mirror->Create(u"Velmora", ZnRect{0, 0, 360, 240},
                                      {{kLabel, ZnControlKind::kLabel, {10, 10, 340, 30}, params->labelText},
                                       {kButton, ZnControlKind::kButton, {10, 50, 120, 30}, u"OK"},
                                       {kList, ZnControlKind::kList, {10, 90, 340, 140}, u"Name\tState"},
                                       {kEdit, ZnControlKind::kEdit, {140, 50, 200, 30}, u""}});
        params->state->mirror->Show(true);
        return 0;
    }
    case WM_COMMAND:
        state->handledOn = GetCurrentThreadId();
        if (LOWORD(wParam) == kButton && HIWORD(wParam) == BN_CLICKED) {
            // The label shows the last digit only: click 1 gives "clicked 1", click 10 gives
            // "clicked 0".
            const int clicks = ++state->clicks;
            state->mirror->SetText(kLabel, u"clicked " + std::u16string(1, char16_t(u'0' + clicks % 10)));
        }
        return 0;
    case WM_CLOSE:
        state->handledOn = GetCurrentThreadId();
        DestroyWindow(hwnd);
        return 0;
    case WM_USER + 1: {  // OwnerThread::Run
        // Takes over the function object that Run allocated. The event is set after the call has
        // returned, so Run's caller can use its results.
        std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(wParam));
        (*call)();
        SetEvent(HANDLE(lParam));
        return 0;
    }
    case MSG_DISPLAY_INPUT:
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> body = TakeDisplayInput(wParam)) {
            if (body->input.kind == ZnDisplayInput::Kind::kText)
                state->editText = body->input.text;
            else if (body->input.kind == ZnDisplayInput::Kind::kSelection)
                state->selection = body->input.rows;
            ++state->inputs;
        }
        return 0;
    case WM_DESTROY:
        // The mirror goes before the flag is set, so whoever sees destroyed knows the mirror is
        // gone.
        state->mirror.reset();
        state->destroyed = true;
        return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The owner thread; `work` runs on it after the window exists.
class OwnerThread {
public:
    OwnerThread(CZnDisplayBackend& backend, std::u16string labelText = u"ready") {
        using namespace platform;
        // A function-local static registers the class once per process; later owner threads reuse
        // the result.
        static const bool registered = [] {
            WNDCLASSW wc;
            wc.lpfnWndProc = OwnerProc;
            wc.lpszClassName = u"UiTestOwnerWindow";
            return RegisterClassW(wc) != 0;
        }();
        EXPECT_TRUE(registered);
        HANDLE ready = CreateEventW(true, false);
        // Filled before the thread starts and kept as a member, since the thread passes its
        // address to the window.
        m_params = CreateParams{&backend, &state, std::move(labelText)};
        m_handle = CreateThread(
            [this, ready] {
                hwnd = CreateWindowExW(0, u"UiTestOwnerWindow", u"", 0, 0, &m_params);
                SetEvent(ready);
                MSG msg;
                while (GetMessageW(&msg, 0, 0, 0) > 0)
                    DispatchMessageW(&msg);
                // WM_CLOSE may have destroyed the window already; that does not end the loop,
                // which runs on until WM_QUIT.
                if (IsWindow(hwnd))
                    DestroyWindow(hwnd);
                return 0u;
            },
            0, &id);
        // Once this wait succeeds, hwnd is set and tests can use it.
        EXPECT_EQ(WaitForSingleObject(ready, kLongMs), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~OwnerThread() {
        using namespace platform;
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(m_handle, kLongMs), WAIT_OBJECT_0);
        CloseHandle(m_handle);
    }
    // Runs `fn` on the owner thread and waits for it (the owner then sends commands itself).
    template <class Fn>
    void Run(Fn fn) {
        using namespace platform;
        // Must be called from another thread: the owner would otherwise wait for a message that
        // only it can handle.
        auto* call = new std::function<void()>(std::move(fn));
        HANDLE done = CreateEventW(true, false);
        ASSERT_TRUE(PostMessageW(hwnd, kRunMessage, WPARAM(call), LPARAM(done)));
        EXPECT_EQ(WaitForSingleObject(done, kLongMs), WAIT_OBJECT_0);
        CloseHandle(done);
    }
    // Must stay equal to the WM_USER + 1 case in OwnerProc.
    static constexpr platform::UINT kRunMessage = platform::WM_USER + 1;

    OwnerState state;
    platform::DWORD id = 0;
    platform::HWND hwnd = 0;

private:
    CreateParams m_params{};
    platform::HANDLE m_handle = 0;
};

} // namespace ui_test
