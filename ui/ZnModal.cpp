/*
 * Each request is handed to the display together with a callback, and the calling thread then
 * pumps its own messages until that callback signals an event. The result travels through a small
 * shared block guarded by a mutex. The message box and clipboard helpers only fill in a request,
 * go through the same call and read the one field of the result that matters to them.
 */
#include "ui/ZnModal.h"

#include "core/ZnLocalizedString.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "platform/Wait.h"
#include "ui/ZnDisplayBackend.h"

#include <memory>
#include <mutex>

namespace {

constexpr int32_t kStringCaption = 128;

// Shared by the waiting owner and the display's answer, which may come late.
struct PendingAnswer {
    std::mutex mutex;
    ZnModalResult result;
    // Manual reset, initially unsignalled: once set, it stays set, so an answer that arrives
    // before the wait begins isn't lost.
    platform::HANDLE done = platform::CreateEventW(true, false);
    ~PendingAnswer() { platform::CloseHandle(done); }
};

ZnModalResult ShowMessage(const std::u16string& text, platform::HWND owner, ZnModalRequest::Icon icon,
                          bool withCancel = false) {
    ZnModalRequest request;
    request.icon = icon;
    request.withCancel = withCancel;
    request.owner = owner;
    request.caption = GetLocalizedString(kStringCaption);
    if (request.caption.empty())
        request.caption = u"Velmora";
    request.text = text;
    return RunModal(request);
}

} // namespace

// For a box with Cancel only `button` changes to 2 while `ok` stays true, so callers asking a
// question must test `button`. File and clipboard requests get both 2 and false.
ZnModalResult DefaultModalResult(const ZnModalRequest& request) {
    ZnModalResult result;
    result.filterIndex = request.filterIndex;
    switch (request.kind) {
    case ZnModalRequest::Kind::kMessageBox:
        // A question nobody answered is not consent.
        if (request.withCancel)
            result.button = 2;
        break;
    case ZnModalRequest::Kind::kOpenFile:
    case ZnModalRequest::Kind::kSaveFile:
    case ZnModalRequest::Kind::kGetClipboard:
    case ZnModalRequest::Kind::kSetClipboard:
        result.button = 2;
        result.ok = false;
        break;
    }
    return result;
}

void RunModalLoopUntil(platform::HANDLE done) {
    bool quit = false;
    platform::WPARAM quitCode = 0;
    for (;;) {
        const platform::DWORD woke =
            platform::MsgWaitForMultipleObjects(1, &done, false, platform::INFINITE, platform::QS_ALLINPUT);
        if (woke == platform::WAIT_OBJECT_0)
            break;
        platform::MSG msg{};
        // The queue has to be emptied before waiting again, since the wait wakes for new input and
        // not for messages it has already reported.
        while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE)) {
            if (msg.message == platform::WM_QUIT) {
                // The quit message is only remembered here. Posting it back inside the loop would
                // make the next peek find it again, and the loop would never get back to waiting.
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            platform::DispatchMessageW(&msg);
        }
    }
    if (quit)
        platform::PostQuitMessage(int(quitCode));
}

ZnModalResult RunModal(const ZnModalRequest& request) {
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display)
        return DefaultModalResult(request);
    auto pending = std::make_shared<PendingAnswer>();
    // The callback holds its own reference to the shared block, so the event and mutex outlive its
    // last use even if the owner wakes and returns first.
    display->SubmitModal(request, [pending](ZnModalResult result) {
        {
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
        }
        // The event is set after the lock is released, so the woken owner needn't wait for the
        // mutex.
        platform::SetEvent(pending->done);
    });
    RunModalLoopUntil(pending->done);
    // Declared after `pending`, this lock is released before the owner's reference goes, and so
    // never unlocks a destroyed mutex.
    std::lock_guard lock(pending->mutex);
    return pending->result;
}

void ShowWarningMessage(const std::u16string& text, platform::HWND owner) {
    ShowMessage(text, owner, ZnModalRequest::Icon::kWarning);
}

void ShowInfoMessage(const std::u16string& text, platform::HWND owner) {
    ShowMessage(text, owner, ZnModalRequest::Icon::kInformation);
}

bool AskOkCancel(const std::u16string& text, platform::HWND owner) {
    return ShowMessage(text, owner, ZnModalRequest::Icon::kQuestion, true).button == 1;
}

bool SetClipboardText(const std::u16string& text) {
    // An empty text is turned down without asking the display, so it can't be used to clear the
    // clipboard.
    if (text.empty())
        return false;
    ZnModalRequest request;
    request.kind = ZnModalRequest::Kind::kSetClipboard;
    request.text = text;
    return RunModal(request).ok;
}

bool GetClipboardText(std::u16string& text) {
    ZnModalRequest request;
    request.kind = ZnModalRequest::Kind::kGetClipboard;
    const ZnModalResult result = RunModal(request);
    // On failure the caller's `text` keeps its old content.
    if (!result.ok)
        return false;
    text = result.text;
    return true;
}
