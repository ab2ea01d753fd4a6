/*
 * Runs a dialog as a message window paired with an optional mirror on the display.
 * CreateFromTemplate loads the template, makes the window and the mirror, and lets the subclass
 * initialise before anything is shown. Proc then routes display input to OnDisplayInput and other
 * messages to OnMessage, falling back to its own handling of close, command and destroy. Without a
 * display backend m_mirror stays null, so code that uses it has to test it first.
 */
#include "ui/ZnTemplateDialog.h"

#include "core/ZnBaseThread.h"
#include "core/ZnDebugFlags.h"
#include "platform/WindowObject.h"
#include "ui/ZnDisplayBackend.h"

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnTemplateDialog";
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;

// Turns position and size into edges: x 10 and width 100 give left 10 and right 110. ApplyLayout
// converts back the other way.
ZnEdges EdgesOf(const ZnRect& rect) { return {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}; }

} // namespace

CZnTemplateDialog::CZnTemplateDialog(std::string templateName) : m_templateName(std::move(templateName)) {}

CZnTemplateDialog::~CZnTemplateDialog() {
    m_ending = true;  // the subclass is gone: its handlers are not called any more
    Destroy();
}

bool CZnTemplateDialog::IsOpen() const { return GetWindow() && platform::IsWindow(GetWindow()); }

void CZnTemplateDialog::BringForward() {
    if (m_mirror)
        m_mirror->BringToFront();
}

void CZnTemplateDialog::Destroy() {
    if (IsOpen())
        platform::DestroyWindow(GetWindow());
    SetWindow(0);
}

bool CZnTemplateDialog::CreateFromTemplate() {
    static const bool registered = RegisterWindowClass(kClassName, &CZnTemplateDialog::Proc);
    if (!registered || IsOpen())
        return false;
    std::optional<ZnDialogTemplate> loaded = LoadDialogTemplate(m_templateName);
    if (!loaded) {
        ZN_DEBUG_FLAG("dialog template missing from the resources");
        return false;
    }
    // The old template is replaced only after a successful load, and before the window is made,
    // which takes its title from it.
    m_template = std::move(*loaded);
    const HWND hwnd = platform::CreateWindowExW(0, kClassName, m_template.title.c_str(), 0, 0, this);
    if (!hwnd)
        return false;
    SetWindow(hwnd);
    if (CZnDisplayBackend* display = GetDisplayBackend()) {
        m_mirror = std::make_unique<CZnWindowMirror>(*display, hwnd);
        m_mirror->Create(m_template.title, m_template.rect, m_template.controls);
    }
    // The window and mirror exist by now but the mirror is not shown yet, so a subclass can fill
    // its controls before the user sees them.
    OnInitDialog();
    if (m_mirror)
        m_mirror->Show(true);
    return true;
}

void CZnTemplateDialog::OnCloseCommand() {
    // Destroys the window directly when there is no owner or the request could not be posted, so
    // closing still takes effect.
    if (!GetOwnerSlot() || !PostDestroyRequest())
        Destroy();
}

void CZnTemplateDialog::CaptureLayout() {
    std::vector<std::pair<int32_t, ZnEdges>> controls;
    // Uses the places the mirror reports, or the template's own rectangles when there is no
    // mirror.
    for (const ZnControlSpec& control : m_template.controls)
        controls.emplace_back(control.id, EdgesOf(m_mirror ? m_mirror->GetPlace(control.id) : control.rect));
    m_layout.Capture({0, 0, m_template.rect.width, m_template.rect.height}, controls);
}

void CZnTemplateDialog::ApplyLayout(int32_t width, int32_t height,
                                    const std::vector<std::pair<int32_t, uint32_t>>& anchors) {
    m_layout.Refresh({0, 0, width, height});
    for (const auto& [id, flags] : anchors)
        m_layout.AnchorControl(id, flags);
    for (const auto& [id, edges] : m_layout.Apply())
        if (m_mirror)
            m_mirror->Move(id, {edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top});
}

LRESULT CZnTemplateDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnTemplateDialog>(hwnd, message, lParam);
    if (message == platform::WM_CREATE || !self)
        return message == platform::WM_CREATE ? 0 : platform::DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == MSG_DISPLAY_INPUT) {
        // The input is taken over even while the dialog is ending, so the unique_ptr frees it in
        // that case too. The mirror notes it before the handler runs, so the handler reads the new
        // state from the mirror.
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> input = TakeDisplayInput(wParam); input && !self->m_ending) {
            if (self->m_mirror)
                self->m_mirror->NoteInput(input->input);
            CZnBaseThread::SafeCall([&] { self->OnDisplayInput(input->input); });
        }
        return 0;
    }
    LRESULT result = 0;
    bool handled = false;
    // OnMessage is pure virtual and the subclass part is already gone once the base destructor
    // sets m_ending, so it must not be called then.
    if (!self->m_ending)
        CZnBaseThread::SafeCall([&] { handled = self->OnMessage(message, wParam, lParam, result); });
    // A subclass that reports WM_DESTROY as handled skips the unregistering and the mirror's
    // release below, so it should return false for that message.
    if (handled)
        return result;
    switch (message) {
    case platform::WM_CLOSE: self->OnCloseCommand(); return 0;
    case platform::WM_COMMAND:
        if (platform::LOWORD(wParam) == kOk || platform::LOWORD(wParam) == kCancel)
            self->OnCloseCommand();
        return 0;
    case platform::WM_DESTROY:
        // The hook runs before the mirror is released, so a subclass can still read its controls
        // there.
        if (!self->m_ending)
            self->OnDestroyWindow();
        self->UnregisterFromMessageLoop();
        self->m_mirror.reset();  // the display's window goes with it
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
