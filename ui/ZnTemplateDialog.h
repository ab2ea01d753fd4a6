#pragma once
// A modeless dialog made from a template of the resources: a window on the
// calling thread whose procedure hands messages to the object, the display's
// window built from the template, and the layout that keeps its controls anchored
// when the user resizes it. Subclasses handle their messages in OnMessage.
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnWindowLayout.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CZnTemplateDialog : public CZnAbstractWindow {
public:
    explicit CZnTemplateDialog(std::string templateName);
    // A subclass whose handlers use its own members destroys the window in its
    // own destructor (Destroy), while they still exist.
    ~CZnTemplateDialog() override;

    bool IsOpen() const;
    // Shows the dialog again and puts it in front.
    void BringForward();
    // Destroys the window (the object stays).
    void Destroy();
    // What the dialog shows; null while it has no display window.
    CZnWindowMirror* GetMirror() { return m_mirror.get(); }
    const CZnWindowMirror* GetMirror() const { return m_mirror.get(); }

protected:
    // Makes the window and, with a display, shows the template; then OnInitDialog.
    // False when the window could not be made or is open already.
    bool CreateFromTemplate();
    virtual void OnInitDialog() {}
    // True when handled, with the result set.
    virtual bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                           platform::LRESULT& result) = 0;
    // What the user typed, chose, selected or resized, after the mirror noted it.
    virtual void OnDisplayInput(const ZnDisplayInput&) {}
    // The window is going: timers end with it, the display's window goes after this.
    virtual void OnDestroyWindow() {}
    // OK, cancel and the close box: by default asks the owner thread to destroy
    // the dialog (or destroys the window when no thread owns the object).
    virtual void OnCloseCommand();

    // Records where the controls are now, for later anchoring.
    void CaptureLayout();
    // Moves the anchored controls for the dialog's new client size.
    void ApplyLayout(int32_t width, int32_t height, const std::vector<std::pair<int32_t, uint32_t>>& anchors);
    const ZnDialogTemplate& GetTemplate() const { return m_template; }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);

    const std::string m_templateName;
    ZnDialogTemplate m_template;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLayout m_layout;
    bool m_ending = false;
};
