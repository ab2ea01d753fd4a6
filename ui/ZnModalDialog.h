#pragma once
// A small modal dialog of the channel manager: made from its template on the
// calling thread, localized under "Dialog.<name>" once its own set-up is done,
// with tooltips from the string table, and run in a nested loop that keeps
// handling the thread's messages until the dialog ends (OK or Cancel).
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <memory>
#include <string>

struct ZnDisplayInput;

class CZnModalDialog {
public:
    static constexpr int32_t kIdOk = 1;
    static constexpr int32_t kIdCancel = 2;

    CZnModalDialog(const char* templateName, int32_t templateId);
    virtual ~CZnModalDialog();
    CZnModalDialog(const CZnModalDialog&) = delete;
    CZnModalDialog& operator=(const CZnModalDialog&) = delete;

    // Shows the dialog and returns how it ended: kIdOk or kIdCancel (also when
    // it could not be shown, or when another modal dialog of the thread is open:
    // that one comes forward). `owner` is the window it belongs to (0 for none);
    // the owner's top-level window takes no input until the dialog ends.
    int32_t DoModal(platform::HWND owner = 0);

    // The window while the dialog runs (tests reach it through the display).
    platform::HWND GetWindow() const { return m_hwnd; }

protected:
    // Filling the controls after the window is made.
    virtual void OnInitDialog() {}
    // After the language is applied.
    virtual void OnLocalized() {}
    // A click on a button; OK and Cancel end the dialog unless overridden.
    virtual void OnCommand(int32_t id);
    // Other messages of the window; false for those it does not handle.
    virtual bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void EndDialog(int32_t result);
    CZnWindowMirror* Mirror() { return m_mirror.get(); }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);

    const char* m_templateName;
    const int32_t m_templateId;
    platform::HWND m_hwnd = 0;
    platform::HANDLE m_ended = 0;
    int32_t m_result = kIdCancel;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    static inline thread_local CZnModalDialog* s_running = nullptr;  // the thread's open modal dialog
};
