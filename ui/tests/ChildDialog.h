/*
 * Registers one window class and runs each child through a shared window procedure, which finds
 * its object by the pointer stored in the window's user data. The constructor creates the window,
 * then the mirror, and places the mirror in the parent. A localize message reaches the object only
 * once the mirror exists, and is counted so that tests can check how often it came. Destroying the
 * window drops the mirror, whichever side starts it.
 */
#pragma once
// A child dialog as the program's dialogs hold one: a window of its own on the
// parent's thread, created into a kDialog place of the parent, that localizes
// itself under "Dialog.<name>" when MSG_LOCALIZE_WINDOW reaches it.
#include "core/ZnMessageIds.h"
#include "platform/Window.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui_test {

class ChildDialog {
public:
    // On the calling thread, which must be the parent's.
    ChildDialog(CZnWindowMirror& parent, int32_t place, std::u16string name, const std::u16string& title,
                std::vector<ZnControlSpec> controls)
        : m_name(std::move(name)) {
        // The class name may be registered only once per process, so the result is kept for all
        // later children.
        static const bool registered = [] {
            platform::WNDCLASSW windowClass;
            windowClass.lpfnWndProc = &ChildDialog::Proc;
            windowClass.lpszClassName = u"UiTestChildDialog";
            return platform::RegisterClassW(windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        hwnd = platform::CreateWindowExW(0, u"UiTestChildDialog", title.c_str(), 0, parent.GetWindow(), this);
        EXPECT_NE(hwnd, 0u);
        mirror = std::make_unique<CZnWindowMirror>(parent.GetBackend(), hwnd);
        mirror->CreateIn(parent, place, title, std::move(controls));
        mirror->Show(true);
    }
    ~ChildDialog() {
        // The window may already be gone, for instance destroyed together with its parent.
        if (platform::IsWindow(hwnd))
            platform::DestroyWindow(hwnd);
    }
    // The window keeps a raw pointer to this object, so it must not be copied.
    ChildDialog(const ChildDialog&) = delete;
    ChildDialog& operator=(const ChildDialog&) = delete;

    platform::HWND hwnd = 0;
    std::unique_ptr<CZnWindowMirror> mirror;
    CZnWindowLocalization localization;
    int localizations = 0;

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
        if (message == platform::WM_CREATE) {
            const auto* create = reinterpret_cast<const platform::CREATESTRUCTW*>(lParam);
            // Runs inside CreateWindowExW, before hwnd and mirror are set, so later messages must
            // still check for a mirror.
            platform::SetWindowLongPtrW(hwnd, platform::GWLP_USERDATA, intptr_t(create->lpCreateParams));
            return 0;
        }
        auto* self = reinterpret_cast<ChildDialog*>(platform::GetWindowLongPtrW(hwnd, platform::GWLP_USERDATA));
        if (message == platform::UINT(MSG_LOCALIZE_WINDOW) && self && self->mirror) {
            ++self->localizations;
            self->localization.LocalizeWindow(*self->mirror, self->m_name);
            return 0;
        }
        if (message == platform::WM_DESTROY && self)
            self->mirror.reset();
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    std::u16string m_name;
};

} // namespace ui_test
