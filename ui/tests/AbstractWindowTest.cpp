// Window objects on a user-interface module thread: they join the thread's loop
// while their window exists and ask their thread to destroy them, which deletes
// the object and clears the owner's slot after the request's own message is done.
#include "core/ZnAtlModule.h"
#include "core/ZnBaseModuleThread.h"
#include "core/ZnStringList.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnUserInterfaceModuleThread.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/tests/UiTestThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace platform;

namespace {

using ui_test::Bounded;
using ui_test::kLongWait;
using ui_test::WindowThread;

struct Seen {
    std::promise<bool> deleted;  // with the registered flag as the object went
    bool destroyedWindow = false;
};

// A window object with a window of its own that leaves the loop on WM_DESTROY.
class TestWindow : public CZnAbstractWindow {
public:
    explicit TestWindow(Seen& seen) : m_seen(seen) {
        static const bool registered = [] {
            WNDCLASSW windowClass;
            windowClass.lpfnWndProc = &TestWindow::Proc;
            windowClass.lpszClassName = u"ZnAbstractWindowTest";
            return RegisterClassW(windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        SetWindow(CreateWindowExW(0, u"ZnAbstractWindowTest", u"", 0, 0, this));
    }
    ~TestWindow() override { m_seen.deleted.set_value(IsRegistered()); }

private:
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_CREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, intptr_t(create->lpCreateParams));
            return 0;
        }
        if (message == WM_DESTROY && self) {
            self->m_seen.destroyedWindow = true;
            self->UnregisterFromMessageLoop();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    Seen& m_seen;
};

class AbstractWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));  // it lets requests through
        ASSERT_TRUE(Bounded([&] { return thread.Start(); }));
    }
    void TearDown() override {
        EXPECT_TRUE(Bounded([&] { return thread.PrepareQuit() && thread.Quit(); }));
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    }

    WindowThread thread;
};

TEST_F(AbstractWindowTest, DestroyRequestDestroysTheWindowDeletesTheObjectAndClearsTheSlot) {
    Seen seen;
    std::future<bool> deleted = seen.deleted.get_future();
    CZnAbstractWindow* slot = nullptr;
    HWND window = 0;
    const size_t parked = GetMessageObjectTable().ParkedCount();
    thread.Run([&] {
        slot = new TestWindow(seen);
        slot->SetOwnerSlot(&slot);
        window = slot->GetWindow();
        EXPECT_TRUE(IsWindow(window));
        EXPECT_TRUE(slot->RegisterWithMessageLoop());
        EXPECT_TRUE(slot->IsRegistered());
        EXPECT_TRUE(slot->RegisterWithMessageLoop());  // once only
        EXPECT_TRUE(slot->PostDestroyRequest());
        EXPECT_NE(slot, nullptr);  // not before this message is done
    });
    ASSERT_EQ(deleted.wait_for(kLongWait), std::future_status::ready);
    EXPECT_FALSE(deleted.get());  // it left the loop as its window went
    thread.Run([&] {
        EXPECT_EQ(slot, nullptr);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_TRUE(seen.destroyedWindow);
    });
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
}

TEST_F(AbstractWindowTest, ASlotThatHoldsAnotherObjectByNowIsLeftAlone) {
    Seen first;
    Seen second;
    std::future<bool> firstDeleted = first.deleted.get_future();
    CZnAbstractWindow* slot = nullptr;
    thread.Run([&] {
        auto* old = new TestWindow(first);
        old->SetOwnerSlot(&slot);
        slot = old;
        EXPECT_TRUE(old->PostDestroyRequest());
        // The owner replaces the window before the request arrives.
        DestroyWindow(old->GetWindow());
        delete old;
        slot = new TestWindow(second);
        slot->SetOwnerSlot(&slot);
    });
    ASSERT_EQ(firstDeleted.wait_for(kLongWait), std::future_status::ready);
    ZnStringList lines;  // a sync point behind the request, on the same queue
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(&thread, lines); }));
    thread.Run([&] {
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(IsWindow(slot->GetWindow()));
        DestroyWindow(slot->GetWindow());
        delete slot;
        slot = nullptr;
    });
}

TEST(AbstractWindowRefusalTest, NoRequestWithoutAnOwnerSlotOrOffAProgramThread) {
    Seen seen;
    auto window = std::make_unique<TestWindow>(seen);
    EXPECT_FALSE(window->RegisterWithMessageLoop());  // this thread has no loop
    EXPECT_FALSE(window->IsRegistered());
    EXPECT_FALSE(window->PostDestroyRequest());  // no slot
    CZnAbstractWindow* slot = window.get();
    window->SetOwnerSlot(&slot);
    EXPECT_FALSE(window->PostDestroyRequest());  // not a program thread
    EXPECT_EQ(slot, window.get());
    DestroyWindow(window->GetWindow());
}

} // namespace
