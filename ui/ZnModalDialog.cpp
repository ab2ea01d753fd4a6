/*
 * A dialog run creates a window and its mirror on the display, fills and shows them, then pumps
 * messages until an event says the dialog has ended. Buttons, closing and destruction of the
 * window all meet in one place that stores the result and sets that event. The run then destroys
 * the window and clears the event, so the same object can be shown again.
 */
#include "ui/ZnModalDialog.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnModal.h"

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {
constexpr const char16_t* kClassName = u"ZnModalDialog";
}

// Only the pointer to the name is kept, so the string must outlive the dialog; a literal does.
CZnModalDialog::CZnModalDialog(const char* templateName, int32_t templateId)
    : m_templateName(templateName), m_templateId(templateId) {}

CZnModalDialog::~CZnModalDialog() {
    // The window goes first: its destroy message still reaches this object and sets the event,
    // which must not be closed yet.
    if (m_hwnd && platform::IsWindow(m_hwnd))
        platform::DestroyWindow(m_hwnd);
    if (m_ended)
        platform::CloseHandle(m_ended);
}

int32_t CZnModalDialog::DoModal(HWND owner) {
    // Registration is tried once per process, and its outcome holds for all later dialogs.
    static const bool registered = RegisterWindowClass(kClassName, &CZnModalDialog::Proc);
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(m_templateName);
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!registered || !layout || !display || m_hwnd) {
        ZN_DEBUG_FLAG("modal dialog not shown");
        return kIdCancel;
    }
    // One modal dialog at a time on a thread: a second one would run its loop
    // inside the first's, which could then not end before it. The open one comes
    // forward instead.
    if (s_running) {
        if (s_running->m_mirror)
            s_running->m_mirror->BringToFront();
        return kIdCancel;
    }
    s_running = this;
    // Clears the thread's marker on every way out, including a failed window creation; otherwise
    // no further dialog could open on this thread.
    struct Running {
        ~Running() { s_running = nullptr; }
    } running;
    // A reused object starts from Cancel again, so an OK from an earlier run can't leak into this
    // one.
    m_result = kIdCancel;
    if (!m_ended)
        m_ended = platform::CreateEventW(true, false);
    m_hwnd = platform::CreateWindowExW(0, kClassName, layout->title.c_str(), 0, owner, this);
    if (!m_hwnd)
        return kIdCancel;
    m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
    if (owner)
        m_mirror->CreateModal(owner, layout->title, layout->rect, std::move(layout->controls));
    else
        m_mirror->Create(layout->title, layout->rect, std::move(layout->controls));
    m_localization.Reset();
    // Posted, not sent: it waits for a message loop, which is the one below unless OnInitDialog
    // runs one of its own.
    platform::PostMessageW(m_hwnd, MSG_LOCALIZE_WINDOW, 0, 0);
    SetTooltipsFromStrings(*m_mirror, m_templateId);
    OnInitDialog();
    m_mirror->Show(true);
    // If OnInitDialog already ended the dialog, the event is set and this returns at once.
    RunModalLoopUntil(m_ended);
    if (platform::IsWindow(m_hwnd))
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
    // Must come after DestroyWindow, whose destroy message sets the event once more. Left set, it
    // would end the next run immediately.
    platform::ResetEvent(m_ended);
    return m_result;
}

// Nothing is destroyed here, so a handler may still use the controls after calling it. When called
// twice, the later result counts.
void CZnModalDialog::EndDialog(int32_t result) {
    m_result = result;
    if (m_ended)
        platform::SetEvent(m_ended);
}

void CZnModalDialog::OnCommand(int32_t id) {
    if (id == kIdOk || id == kIdCancel)
        EndDialog(id);
}

bool CZnModalDialog::OnMessage(UINT, WPARAM, LPARAM) { return false; }

LRESULT CZnModalDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnModalDialog>(hwnd, message, lParam);
    if (message == platform::WM_CREATE || !self)
        return message == platform::WM_CREATE ? 0 : platform::DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    // Closing goes through the virtual handler, so a derived dialog can refuse it. The default
    // handling, which would destroy the window directly, is bypassed.
    case platform::WM_CLOSE: self->OnCommand(kIdCancel); return 0;
    case platform::WM_COMMAND: self->OnCommand(int32_t(platform::LOWORD(wParam))); return 0;
    case MSG_LOCALIZE_WINDOW:
        if (self->m_mirror) {
            self->m_localization.LocalizeWindow(*self->m_mirror, platform::Utf8ToUtf16(self->m_templateName));
            self->OnLocalized();
        }
        return 0;
    case MSG_DISPLAY_INPUT:
        if (auto input = TakeDisplayInput(wParam); input && self->m_mirror)
            self->m_mirror->NoteInput(input->input);
        return 0;
    case platform::WM_DESTROY:
        self->m_mirror.reset();
        // A window destroyed from outside ends the dialog as Cancel.
        self->EndDialog(self->m_result);
        return 0;
    default:
        if (self->OnMessage(message, wParam, lParam))
            return 0;
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
