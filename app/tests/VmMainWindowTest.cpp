/*
 * Checks the tray window at three levels: the icon and tip worked out from plain values, the
 * message loop that ends on an exit request, and the contents of the tray menu. The first and last
 * call static functions and need no window. The loop test runs a real window on a second thread
 * against a fake display, and two events order the threads: one tells that the window exists, the
 * other lets it start pumping. Results written by that thread are read only after it has ended.
 */
#include "app/ZnVmMainWindow.h"
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

namespace {

// The running flag outranks the network state for the icon but does not touch the tip: stopped
// modules with state 5 give the stopped icon, yet the tip still says Connected(Normal). With
// modules running, states 0 and 1 give the not-connected icon, 2 and 11 the connected one.
TEST(VmMainWindow, IconAndTipFollowTheModulesAndTheNetwork) {
    struct Case {
        bool running;
        int32_t netState;
        int32_t icon;
        const char16_t* tip;
    };
    const Case cases[] = {
        {false, 5, CZnVmMainWindow::kIconStopped, u"Velmora\r\nNet State: Connected(Normal)"},
        {true, 0, CZnVmMainWindow::kIconNotConnected, u"Velmora\r\nNet State: Init"},
        {true, 1, CZnVmMainWindow::kIconNotConnected, u"Velmora\r\nNet State: Not Connected"},
        {true, 2, CZnVmMainWindow::kIconConnected, u"Velmora\r\nNet State: Connected(Poor)"},
        {true, 11, CZnVmMainWindow::kIconConnected, u"Velmora\r\nNet State: Connected(Perfect)"},
    };
    // Loaded before any tip is formatted, as the expected words are those of the built-in table.
    ASSERT_TRUE(LoadBuiltInStringTable(GetAppProfile()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.netState);
        EXPECT_EQ(CZnVmMainWindow::ChooseIcon(c.running, c.netState), c.icon);
        EXPECT_EQ(CZnVmMainWindow::FormatTip(c.netState), c.tip);
    }
    // Why no network is joined, while none is.
    const std::u16string why = u"Kad: boot host udp://127.0.0.1:4000 did not answer";
    // The technical reason is not shown as it stands: it becomes a sentence for the user on a
    // third line.
    EXPECT_EQ(CZnVmMainWindow::FormatTip(1, why),
              u"Velmora\r\nNet State: Not Connected\r\nNo boot host of the network answers; check the connection.");
    // From a connected state the same reason is left out, so an old failure does not linger in the
    // tip.
    EXPECT_EQ(CZnVmMainWindow::FormatTip(3, why), u"Velmora\r\nNet State: Connected(Normal)");
}

// The window on a thread of its own, as the main thread runs it.
TEST(VmMainWindow, ExitEndsTheLoopOnceAndRequestsWaitForTheModules) {
    CZnFakeDisplayBackend display;
    CZnVmMainWindow window;
    // Written by the window's thread before it sets the ready event and read here only after
    // waiting for that event, so the two threads never use it at once.
    platform::HWND hwnd = 0;
    platform::HANDLE ready = platform::CreateEventW(true, false);
    // The window's thread pumps only once every request below is queued, so that the
    // first Exit cannot end the loop and take the window away before the second
    // request is posted.
    platform::HANDLE go = platform::CreateEventW(true, false);
    platform::DWORD id = 0;
    int quits = 0;
    bool exiting = false;
    platform::HANDLE thread = platform::CreateThread(
        [&] {
            // Created on the thread that pumps, because a window's messages go to the queue of the
            // thread that made it.
            EXPECT_TRUE(window.Create(&display));
            hwnd = window.GetWindow();
            platform::SetEvent(ready);
            EXPECT_EQ(platform::WaitForSingleObject(go, 30000), platform::WAIT_OBJECT_0);
            platform::MSG msg;
            // GetMessageW gives 0 for the quit message and a negative value on error; either one
            // ends the loop.
            while (platform::GetMessageW(&msg, 0, 0, 0) > 0)
                platform::DispatchMessageW(&msg);
            ++quits;
            exiting = window.IsExiting();
            // Nothing else is queued: a second Exit posted no second quit.
            while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
                quits += msg.message == platform::WM_QUIT ? 1 : 0;
            // Destroyed on the thread that created it, before that thread returns.
            window.Destroy();
            return 0u;
        },
        0, &id);
    ASSERT_EQ(platform::WaitForSingleObject(ready, 30000), platform::WAIT_OBJECT_0);
    // Without running modules the menu's requests are dropped and no icon is shown.
    EXPECT_TRUE(display.Click(hwnd, CZnVmMainWindow::kCommandChannels));
    // Queued ahead of both exits, so the loop gets to these requests before it can end.
    EXPECT_TRUE(display.Click(hwnd, CZnVmMainWindow::kCommandSearch));
    EXPECT_TRUE(platform::PostMessageW(hwnd, MSG_ACTIVATE_INSTANCE_REQUEST, 0, 0));
    EXPECT_TRUE(display.Click(hwnd, CZnVmMainWindow::kCommandExit));
    // The second way to ask for the end, by message instead of by menu; together with the click
    // above it must still yield one quit.
    EXPECT_TRUE(platform::PostMessageW(hwnd, MSG_EXIT_APPLICATION, 0, 0));
    platform::SetEvent(go);
    // Waiting for the thread's end makes its counters final, and the handles can be closed since
    // nobody waits on them any more.
    ASSERT_EQ(platform::WaitForSingleObject(thread, 30000), platform::WAIT_OBJECT_0);
    platform::CloseHandle(thread);
    platform::CloseHandle(ready);
    platform::CloseHandle(go);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(exiting);
    EXPECT_TRUE(display.Commands().empty());
    EXPECT_FALSE(platform::IsWindow(hwnd));
}

} // namespace

namespace {

TEST(VmMainWindow, TheTrayMenuShowsAnImageBesideEachCommand) {
    std::vector<std::pair<int32_t, int32_t>> items;
    for (const ZnMenuItemSpec& item : CZnVmMainWindow::LoadTrayMenu())
        items.emplace_back(item.id, item.icon);
    // Whole vectors are compared, so order and number count too: a moved, added or missing entry
    // fails, as does a changed image. The entry 0, 0 has no image and is part of the expected
    // order.
    EXPECT_EQ(items, (std::vector<std::pair<int32_t, int32_t>>{
                         {32840, 229}, {32839, 128}, {32841, 255}, {0, 0}, {32838, 268}}));
}

TEST(VmMainWindow, TheTrayMenuOffersOptionsOnlyGreyedAsItOpensNothing) {
    // One comparison covers both directions: the options entry must be disabled, and each other
    // entry, the one with id 0 included, must be enabled.
    for (const ZnMenuItemSpec& item : CZnVmMainWindow::LoadTrayMenu())
        EXPECT_EQ(item.enabled, item.id != CZnVmMainWindow::kCommandOptions) << item.id;
}

} // namespace
