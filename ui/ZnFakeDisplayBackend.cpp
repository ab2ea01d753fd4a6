/*
 * Records display commands and modal requests under one mutex, with one condition variable waking
 * the waiters for either count. Input goes the other way, posted to the window's owner. A modal
 * request is answered from the clipboard, the script or a default, either at once on the
 * submitting thread or later on the thread that calls AnswerHeld. The answer callbacks run with
 * the mutex released.
 */
#include "ui/ZnFakeDisplayBackend.h"

#include "ui/ZnDisplayInput.h"

#include <chrono>

void CZnFakeDisplayBackend::Submit(ZnDisplayCommand command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    m_changed.notify_all();
}

std::vector<ZnDisplayCommand> CZnFakeDisplayBackend::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

bool CZnFakeDisplayBackend::WaitForCommands(size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before the first wait, so commands that arrived earlier count and
    // spurious wakeups do no harm.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= count; });
}

bool CZnFakeDisplayBackend::Click(platform::HWND window, int32_t control, uint32_t modifiers) {
    return PostInputToOwner(window, platform::WM_COMMAND, platform::MAKEWPARAM(platform::UINT(control), platform::BN_CLICKED),
                            platform::LPARAM(modifiers));
}

bool CZnFakeDisplayBackend::Close(platform::HWND window, platform::LPARAM keys) {
    return PostInputToOwner(window, platform::WM_CLOSE, 0, keys);
}

bool CZnFakeDisplayBackend::Input(platform::HWND window, ZnDisplayInput input) {
    return PostDisplayInput(window, std::move(input));
}

void CZnFakeDisplayBackend::SubmitModal(const ZnModalRequest& request, std::function<void(ZnModalResult)> done) {
    ZnModalResult result = DefaultModalResult(request);
    {
        std::lock_guard lock(m_mutex);
        m_modalRequests.push_back(request);
        // Clipboard requests never use up a scripted answer, so the script lines up with the other
        // requests alone.
        if (request.kind == ZnModalRequest::Kind::kSetClipboard) {
            m_clipboard = request.text;
            m_hasClipboard = result.ok = true;
        } else if (request.kind == ZnModalRequest::Kind::kGetClipboard) {
            // Before the first kSetClipboard this answers with ok false and an empty text.
            result.ok = m_hasClipboard;
            result.text = m_clipboard;
        } else if (!m_script.empty()) {
            result = std::move(m_script.front());
            m_script.erase(m_script.begin());
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // The answer is already chosen here, so a held one keeps the clipboard text or script
        // entry of the time it was requested.
        if (m_hold) {
            m_held.emplace_back(std::move(done), std::move(result));
            // An empty function marks the answer as held and stops the call below.
            done = nullptr;
        }
    }
    m_changed.notify_all();
    if (done)
        done(std::move(result));
}

void CZnFakeDisplayBackend::HoldModalAnswers(bool hold) {
    std::lock_guard lock(m_mutex);
    // Turning the hold off affects later requests only; answers already held still need
    // AnswerHeld.
    m_hold = hold;
}

bool CZnFakeDisplayBackend::AnswerHeld() {
    std::pair<std::function<void(ZnModalResult)>, ZnModalResult> answer;
    {
        std::lock_guard lock(m_mutex);
        if (m_held.empty())
            return false;
        answer = std::move(m_held.front());
        m_held.erase(m_held.begin());
    }
    // Called without the lock because the callback may submit another request, which locks the
    // same non-recursive mutex.
    answer.first(std::move(answer.second));
    return true;
}

bool CZnFakeDisplayBackend::WaitForModalRequests(size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_modalRequests.size() >= count; });
}

void CZnFakeDisplayBackend::ScriptModalAnswer(ZnModalResult result) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(result));
}

std::vector<ZnModalRequest> CZnFakeDisplayBackend::ModalRequests() const {
    std::lock_guard lock(m_mutex);
    return m_modalRequests;
}
