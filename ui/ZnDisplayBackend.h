#pragma once
// The display as owner threads see it: commands are queued and never wait for
// the GUI thread, so a module thread cannot be held up by the display, and the
// display never waits for a module thread.
#include "ui/ZnDisplayCommand.h"
#include "ui/ZnModal.h"

#include <functional>

class CZnDisplayBackend {
public:
    CZnDisplayBackend();
    virtual ~CZnDisplayBackend();
    CZnDisplayBackend(const CZnDisplayBackend&) = delete;
    CZnDisplayBackend& operator=(const CZnDisplayBackend&) = delete;
    // Any thread; returns at once.
    virtual void Submit(ZnDisplayCommand command) = 0;
    // Any thread; returns at once. `done` gets the answer later, on the display's
    // thread (a display without modal things answers the default at once).
    virtual void SubmitModal(const ZnModalRequest& request, std::function<void(ZnModalResult)> done) {
        done(DefaultModalResult(request));
    }

protected:
    // A display's destructor calls this first: from then on no window reaches it
    // through SubmitIfLive, and none is still inside its Submit.
    void EndDisplay();
};

// Owner threads: the command goes to `backend` while that display exists, and is
// dropped once it ended (windows that outlive the display, as module threads'
// windows do while the program stops). False when dropped.
bool SubmitIfLive(CZnDisplayBackend& backend, ZnDisplayCommand command);

// The process's display; null when the program runs without one.
void SetDisplayBackend(CZnDisplayBackend* backend);
CZnDisplayBackend* GetDisplayBackend();

// The desktop's rectangle as the display last told it (the display sets it when it
// starts; a 1024 x 768 screen before that). Any thread.
void SetDesktopRect(const ZnRect& rect);
ZnRect GetDesktopRect();
// WM_CLOSE's LPARAM from the display: the keys held down when the user closed the
// window (kInputShift, kInputControl of ZnDisplayInput.h); a window may close
// differently with them, as the player does.

// Display side: input for a window goes to its owner thread as a posted message.
// False (and nothing sent) when the window no longer exists.
bool PostInputToOwner(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                      platform::LPARAM lParam);
