#pragma once
// A display without a screen for tests: it records the commands it receives and
// injects input as the real display does, so window logic runs on its owner
// thread in unit tests.
#include "ui/ZnDisplayBackend.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct ZnDisplayInput;

class CZnFakeDisplayBackend : public CZnDisplayBackend {
public:
    CZnFakeDisplayBackend() = default;
    ~CZnFakeDisplayBackend() override { EndDisplay(); }
    void Submit(ZnDisplayCommand command) override;
    // Answers from the script in order (then the default); the clipboard is kept
    // here. At once, unless answers are held: then each waits for AnswerHeld, as a
    // user takes a while.
    void SubmitModal(const ZnModalRequest& request, std::function<void(ZnModalResult)> done) override;
    void ScriptModalAnswer(ZnModalResult result);
    void HoldModalAnswers(bool hold);
    // Gives the oldest held answer; false when none waits.
    bool AnswerHeld();
    std::vector<ZnModalRequest> ModalRequests() const;
    // Waits until at least `count` modal requests arrived, at most timeoutMs.
    bool WaitForModalRequests(size_t count, int timeoutMs) const;

    std::vector<ZnDisplayCommand> Commands() const;
    // Waits until at least `count` commands arrived, at most timeoutMs.
    bool WaitForCommands(size_t count, int timeoutMs) const;

    // A click on a button or a menu item, as WM_COMMAND to the window's owner.
    bool Click(platform::HWND window, int32_t control, uint32_t modifiers = 0);
    // The window's close box, as WM_CLOSE; `keys` as held (kInputShift, kInputControl of ZnDisplayInput.h).
    bool Close(platform::HWND window, platform::LPARAM keys = 0);
    // Typing, choosing, selecting and the like, as the real display reports them.
    bool Input(platform::HWND window, ZnDisplayInput input);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ZnDisplayCommand> m_commands;
    std::vector<ZnModalRequest> m_modalRequests;
    std::vector<ZnModalResult> m_script;
    std::u16string m_clipboard;
    bool m_hasClipboard = false;
    bool m_hold = false;
    std::vector<std::pair<std::function<void(ZnModalResult)>, ZnModalResult>> m_held;
};
