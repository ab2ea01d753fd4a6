// The about box and the page host: addresses are checked before anything opens
// them, the user's browser gets the address as one argument, and the host is told
// of a shown page only when it asked.
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/tests/TempFolder.h"
#include "platform/Window.h"
#include "ui/ZnAboutDialog.h"
#include "ui/ZnAxDialogWebBrowser.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnUrlLauncher.h"
#include "ui/tests/UiTestThreads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace ui_test;

TEST(UrlLauncherTest, OnlyHttpAndHttpsAddressesWithAHostOpen) {
    const struct {
        std::u16string url;
        bool browsable;
    } cases[] = {
        {u"http://example.org/page", true},
        {u"HTTPS://example.org", true},
        {u"https://example.org:8443/a?b=c#d", true},
        {u"https://", false},
        {u"http://:80/", false},
        {u"ftp://example.org", false},
        {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},
        {u"-http://example.org", false},
        {u"http://example.org/a b", false},
        {u"http://example.org/\n", false},
        {u"", false},
        {u"http://example.org/" + std::u16string(kMaxBrowsableUrlChars, u'a'), false},
    };
    // A failure prints the length, which is enough to tell the table's entries apart.
    for (const auto& item : cases)
        EXPECT_EQ(IsBrowsableUrl(item.url), item.browsable) << item.url.size();
    // The launcher applies the check itself, so a caller that forgot to ask IsBrowsableUrl still
    // gets false.
    EXPECT_FALSE(OpenUrlInBrowser(u"file:///etc/passwd"));
}

TEST(UrlLauncherTest, TheBrowserGetsTheAddressAsItsOneArgument) {
    TempFolder folder;
    const std::string record = folder.File("args");
    // The script writes to a ".part" file and renames it at the end. The wait below looks for the
    // final name, so it cannot pick up a half-written record.
    WriteBytes(folder.File("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record + ".part'\nmv '" +
                                           record + ".part' '" + record + "'\n");
    // Without the execute bit the PATH search would pass over the script.
    ASSERT_EQ(::chmod(folder.File("xdg-open").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (folder.Path().string() + ":" + saved).c_str(), 1);
    // Each of these characters means something to a shell: unquoted, the address would be cut at
    // the semicolon and the command substitution would run.
    const std::u16string url = u"http://example.org/a;touch${IFS}x&b=$(id)'`";
    // The result is kept and asserted further down, since a failing ASSERT returns at once and
    // would leave the changed PATH to later tests.
    const bool started = OpenUrlInBrowser(url);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started);
    // The script runs in another process and may finish after the call returns, hence the polling
    // with a time limit. If time runs out, the comparison below reports the failure.
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first line is the script's argument count, the second the address, character for
    // character.
    EXPECT_EQ(ReadBytes(record), "1\nhttp://example.org/a;touch${IFS}x&b=$(id)'`\n");
    EXPECT_FALSE(std::filesystem::exists(folder.File("x")));
}

// A host window that records the pages it was told of.
struct HostState {
    std::vector<std::u16string> pages;
    // True makes the host take the message body out of the object table, false makes it leave the
    // body there.
    bool take = true;
};

// The window finds its HostState through the user data slot, which WM_CREATE fills from the last
// argument of CreateWindowExW.
platform::LRESULT HostProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                           platform::LPARAM lParam) {
    // Null until WM_CREATE has stored the pointer, so code below must test it before use.
    auto* state = reinterpret_cast<HostState*>(platform::GetWindowLongPtrW(hwnd, platform::GWLP_USERDATA));
    if (message == platform::WM_CREATE) {
        const auto* create = reinterpret_cast<const platform::CREATESTRUCTW*>(lParam);
        platform::SetWindowLongPtrW(hwnd, platform::GWLP_USERDATA, intptr_t(create->lpCreateParams));
        return 0;
    }
    if (message == platform::UINT(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY) && state) {
        if (state->take) {
            // The message carries a table id in wParam rather than a pointer. Whoever takes the
            // body owns it, and the unique_ptr frees it at the end of this block.
            std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
            state->pages.push_back(body->GetParamString(PARAM_URL));
        } else {
            state->pages.push_back(u"(left)");
        }
        return 0;
    }
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(WebBrowserHostTest, TheHostHearsOfAShownPageOnlyWhenItAsked) {
    // The static initializer registers the class once per process, even if the test is run
    // repeatedly.
    static const bool registered = [] {
        platform::WNDCLASSW windowClass;
        windowClass.lpfnWndProc = &HostProc;
        windowClass.lpszClassName = u"ZnWebBrowserHostTest";
        return platform::RegisterClassW(windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    // The window keeps a bare pointer to this object, so it has to outlive the window.
    HostState state;
    const platform::HWND host = platform::CreateWindowExW(0, u"ZnWebBrowserHostTest", u"", 0, 0, &state);
    ASSERT_NE(host, 0u);
    // Taken as a baseline because other code may have parked objects; the test compares against it
    // at the end.
    const size_t parked = GetMessageObjectTable().ParkedCount();

    // No notify flags are set on this one, so the page is shown and the host hears nothing.
    CZnAxDialogWebBrowser quiet;  // as the about box has it
    quiet.Attach(host, nullptr, 1087, 1086);
    EXPECT_TRUE(quiet.Navigate(u"https://example.org/one"));
    EXPECT_TRUE(state.pages.empty());

    CZnAxDialogWebBrowser told;
    told.SetNotifyFlags(CZnAxDialogWebBrowser::kNotifyNavigateComplete | CZnAxDialogWebBrowser::kNotifyStatusText);
    told.Attach(host, nullptr, 1087, 1086);
    // A refused address leaves no trace: the stored address stays empty and the host's list gains
    // no entry.
    EXPECT_FALSE(told.Navigate(u"javascript:alert(1)"));
    EXPECT_TRUE(told.GetUrl().empty());
    EXPECT_TRUE(told.Navigate(u"https://example.org/two"));
    state.take = false;  // a host that leaves the body: it is freed all the same
    EXPECT_TRUE(told.Navigate(u"https://example.org/three"));
    // Two entries for three successful calls and one refusal: the quiet browser and the refused
    // address added none. No message loop runs in between, so the host was told within Navigate.
    EXPECT_EQ(state.pages, (std::vector<std::u16string>{u"https://example.org/two", u"(left)"}));
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
    EXPECT_FALSE(told.OnCommand(1));  // only the open button opens the page
    platform::DestroyWindow(host);
}

TEST(AboutDialogTest, TextsOfTheBox) {
    LoadBuiltInStringTable(GetAppProfile());
    const std::u16string text = CZnAboutDialog::FormatAboutText();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "begins with" test.
    EXPECT_EQ(text.rfind(u"Velmora\r\nVersion ", 0), 0u);
    EXPECT_NE(text.find(u"(Build 0075)\r\n"), std::u16string::npos);
    EXPECT_EQ(CZnAboutDialog::BuildPageUrl(u"https://example.org/"),
              u"https://example.org/fwlink/?linkid=1&appbuild=0075");
    // With no base address there is no page address either, instead of a relative link without a
    // host.
    EXPECT_EQ(CZnAboutDialog::BuildPageUrl(u""), u"");
}

// The box is opened, checked and deleted on the window thread, while the test thread clicks and
// waits.
TEST(AboutDialogTest, WithoutAConfiguredPageTheBoxShowsItsVersionAndNoPage) {
    LoadBuiltInStringTable(GetAppProfile());
    CZnFakeDisplayBackend display;
    // The backend lives on this stack frame, so it is unset again on the last line, after both
    // threads have ended.
    SetDisplayBackend(&display);
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    WindowThread thread;
    ASSERT_TRUE(Bounded([&] { return thread.Start(); }));
    auto about = std::make_unique<CZnAboutDialog>();
    thread.Run([&] { ASSERT_TRUE(about->Open()); });
    // A second Run, so that work queued by Open gets its turn before the texts are read.
    thread.Run([&] {  // after the localization step
        const CZnWindowMirror* mirror = about->GetMirror();
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(mirror->GetText(CZnAboutDialog::kVersionText), CZnAboutDialog::FormatAboutText());
        EXPECT_FALSE(mirror->IsControlShown(CZnAboutDialog::kPageAddress));
        EXPECT_FALSE(mirror->IsControlShown(CZnAboutDialog::kOpenPage));
        EXPECT_EQ(mirror->GetText(0), u"About Velmora");
    });
    const platform::HWND window = about->GetWindow();
    ASSERT_TRUE(display.Click(window, 1));  // OK ends the box
    // Closing the window does not delete the object, as the slot here is a unique_ptr. It is reset
    // on the window thread, which must still be running.
    thread.Run([&] {
        EXPECT_FALSE(about->IsOpen());
        about.reset();
    });
    // Threads stop in the reverse of their start order, and Quit is tried only if PrepareQuit
    // succeeded.
    EXPECT_TRUE(Bounded([&] { return thread.PrepareQuit() && thread.Quit(); }));
    EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    SetDisplayBackend(nullptr);
}

} // namespace
