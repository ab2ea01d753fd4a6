/*
 * Turns calls and window messages into commands for a media surface, and the surface's events into
 * messages for the parent window. Going out, a method compares the request with the state last
 * recorded, then Submit wraps the arguments in a display command. Coming in, Proc takes a message
 * body out of the shared object table by the handle in wParam, frees it when done, and calls the
 * matching handler. Most commands need a successful Create with a display window first; without a
 * surface they are dropped.
 */
#include "player/ZnAxDialogWindowsMediaPlayer.h"

#include "core/ZnBaseThread.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "player/ZnMediaSurface.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDisplayBackend.h"

#include <memory>
#include <string>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {
constexpr const char16_t* kClassName = u"ZnAxDialogWindowsMediaPlayer";

// Surface arguments travel as text, so 50 goes out as u"50".
std::u16string Decimal(int32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }
} // namespace

// Destroying the window here keeps Proc from being called later for an object that no longer
// exists.
CZnAxDialogWindowsMediaPlayer::~CZnAxDialogWindowsMediaPlayer() { Destroy(); }

bool CZnAxDialogWindowsMediaPlayer::Create(HWND parent, HWND displayWindow) {
    // The class is registered once per process and the result kept. A second Create while the
    // window is alive returns false and leaves it untouched.
    static const bool registered = RegisterWindowClass(kClassName, &CZnAxDialogWindowsMediaPlayer::Proc);
    if (!registered || IsWindow())
        return false;
    m_parent = parent;
    m_display = displayWindow;
    // `this` travels as the creation parameter, which lets Proc find the object that belongs to
    // the window.
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, parent, this);
    if (!m_hwnd)
        return false;
    // The settings come from the parent; they reach the surface with the next address.
    if (m_parent && platform::IsWindow(m_parent)) {
        auto* request = new CZnParamMessage;
        request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(m_hwnd));
        const int32_t handle = GetMessageObjectTable().Store(request);
        // On success the parked request belongs to the receiver. If Store gave no handle, the
        // request is still ours to delete; if only the post failed, it must first be taken back
        // out of the table. Neither failure makes Create fail, and the default settings then stay
        // in force.
        if (handle == 0 || !platform::PostMessageW(m_parent, UINT(MSG_RETRIEVE_PLAYER_SETTINGS_REQUEST), WPARAM(handle), 0))
            delete (handle ? GetMessageObjectTable().Take(handle) : request);
    }
    return true;
}

// Can be called repeatedly. DestroyWindow reaches WM_DESTROY in Proc, which already clears
// `m_hwnd`; the assignment at the end also covers a window that was gone before.
void CZnAxDialogWindowsMediaPlayer::Destroy() {
    if (IsWindow())
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

// The handle alone is not enough, because the window can be destroyed from outside, for example
// along with its parent.
bool CZnAxDialogWindowsMediaPlayer::IsWindow() const { return m_hwnd && platform::IsWindow(m_hwnd); }

bool CZnAxDialogWindowsMediaPlayer::HasSurface() const { return IsWindow() && m_display && GetDisplayBackend(); }

void CZnAxDialogWindowsMediaPlayer::Submit(std::vector<std::u16string> args) {
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display || !m_display)
        return;
    ZnDisplayCommand command;
    command.kind = ZnDisplayCommand::Kind::kControlCommand;
    command.window = m_display;
    command.control = kWindowId;
    command.args = std::move(args);
    display->Submit(std::move(command));
}

void CZnAxDialogWindowsMediaPlayer::Show(bool visible) {
    if (visible == m_visible)
        return;
    // The wish is recorded before the display is looked up, so IsVisible reports the last request
    // even when there is nothing to show it on.
    m_visible = visible;
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display || !m_display)
        return;
    ZnDisplayCommand command;
    command.kind = visible ? ZnDisplayCommand::Kind::kShowControl : ZnDisplayCommand::Kind::kHideControl;
    command.window = m_display;
    command.control = kWindowId;
    display->Submit(std::move(command));
}

void CZnAxDialogWindowsMediaPlayer::SetURL(const std::u16string& url) {
    // This must be worked out before `m_heldUrl` is cleared below. After Hold on address A,
    // SetURL(A) resumes; SetURL(B) opens B and forgets the held address, so a later SetURL(A)
    // opens A afresh.
    const bool resume = !url.empty() && url == m_heldUrl;
    m_heldUrl.clear();
    m_url = url;
    if (!HasSurface())
        return;
    if (url.empty())
        Submit({media_surface::kClose});
    else
        Submit({resume ? media_surface::kResume : media_surface::kOpen, media_surface::SurfaceAddress(url)});
    ApplyPlayerConfig();
}

void CZnAxDialogWindowsMediaPlayer::Hold() {
    // With no current address or no surface there is nothing to keep running, so this becomes a
    // plain clear. A second Hold in a row also comes here: `m_url` is already empty, so the
    // surface is closed and the held address forgotten.
    if (m_url.empty() || !HasSurface()) {
        SetURL(u"");
        return;
    }
    m_heldUrl = std::move(m_url);
    // A moved-from string has no guaranteed content, so it is emptied explicitly; GetURL and the
    // next Hold rely on that.
    m_url.clear();
    Submit({media_surface::kHold});
}

void CZnAxDialogWindowsMediaPlayer::SetAlwaysOnTop(bool on) {
    // A new window is not on top: only a change goes to the surface.
    if (on == m_alwaysOnTop || !HasSurface())
        return;
    m_alwaysOnTop = on;
    Submit({media_surface::kAlwaysOnTop, on ? u"1" : u"0"});
}

void CZnAxDialogWindowsMediaPlayer::SetKeepAwake(bool on) {
    if (on == m_keepAwake || !HasSurface())
        return;
    // The flag changes only when a command goes out. A request made without a surface is not
    // remembered and has to be repeated once there is one.
    m_keepAwake = on;
    Submit({media_surface::kKeepAwake, on ? u"1" : u"0"});
}

// The three answers let callers test for exactly the state they need: entering requires 0 and
// leaving requires 1, so -1 makes both do nothing.
int32_t CZnAxDialogWindowsMediaPlayer::IsFullScreen() const {
    if (!HasSurface())
        return -1;
    return m_fullScreen ? 1 : 0;
}

void CZnAxDialogWindowsMediaPlayer::ApplyPlayerConfig() {
    if (!HasSurface())
        return;
    // The surface values start at -1, which differs from the defaults 50 and 0, so the first call
    // with a surface sends both settings. After that, an unchanged value sends nothing.
    if (m_surfaceVolume != m_volume) {
        Submit({media_surface::kVolume, Decimal(m_volume)});
        m_surfaceVolume = m_volume;
    }
    // Any non-zero mute counts as 1, so a change from 1 to 2 sends no command.
    const int32_t mute = m_mute ? 1 : 0;
    if (m_surfaceMute != mute) {
        Submit({media_surface::kMute, Decimal(mute)});
        m_surfaceMute = mute;
    }
}

// Only stores the values; they go out with the next ApplyPlayerConfig, which SetURL calls. A
// change request goes through here too but applies them at once.
void CZnAxDialogWindowsMediaPlayer::OnRetrievePlayerSettingsResponse(const CZnParamMessage& message) {
    const uint32_t mute = message.GetParamUInt(PARAM_MUTE, true);
    m_volume = int32_t(message.GetParamUInt(PARAM_VOLUME, true));
    m_mute = int32_t(mute);
}

void CZnAxDialogWindowsMediaPlayer::OnChangePlayerSettingsRequest(const CZnParamMessage& message) {
    OnRetrievePlayerSettingsResponse(message);
    ApplyPlayerConfig();
}

void CZnAxDialogWindowsMediaPlayer::OnEnterFullScreenRequest() {
    if (IsFullScreen() != 0)
        return;  // already there, or nothing to ask
    Submit({media_surface::kFullScreen, u"1"});
    // Set without waiting for the surface to confirm, so a repeated request sends nothing. A later
    // full-screen event overwrites it with the state the surface reports.
    m_fullScreen = true;
}

void CZnAxDialogWindowsMediaPlayer::LeaveFullScreen() {
    if (IsFullScreen() != 1)
        return;
    Submit({media_surface::kFullScreen, u"0"});
    m_fullScreen = false;
}

// Takes ownership of `body` on every path. It is freed here when the parent is gone or the table
// gives no handle; once parked, it belongs to whoever takes it out of the table.
void CZnAxDialogWindowsMediaPlayer::Notify(UINT message, CZnParamMessage* body, bool send) {
    std::unique_ptr<CZnParamMessage> owned(body);
    if (!m_parent || !platform::IsWindow(m_parent))
        return;
    const int32_t handle = GetMessageObjectTable().Store(owned.get());
    if (handle == 0)
        return;
    owned.release();
    // A send counts as delivered whatever the parent answers, since its handler has run by then.
    // Only a refused post leaves the body to be taken back and deleted.
    const bool delivered = send ? (platform::SendMessageW(m_parent, message, WPARAM(handle), 0), true)
                                : platform::PostMessageW(m_parent, message, WPARAM(handle), 0) != 0;
    if (!delivered)
        delete GetMessageObjectTable().Take(handle);
}

void CZnAxDialogWindowsMediaPlayer::OnSurfaceEvent(const CZnParamMessage& event) {
    switch (event.GetParamUInt(PARAM_MESSAGE_KIND, true)) {
    case media_surface::kEventPlayState:
        // Each event passes only if its bit is set in the notification flags: with 1 | 8 = 9, play
        // states and status texts go to the parent and mouse presses are dropped.
        if (m_notify & kNotifyPlayState) {
            auto* body = new CZnParamMessage;
            body->SetParamUInt(PARAM_PLAY_STATE, event.GetParamUInt(PARAM_PLAY_STATE, true));
            Notify(UINT(MSG_PLAYER_PLAY_STATE_CHANGE_NOTIFY), body, true);
        }
        break;
    case media_surface::kEventStatus:
        if (m_notify & kNotifyStatus) {
            auto* body = new CZnParamMessage;
            body->SetParamString(PARAM_STATUS_TEXT, event.GetParamString(PARAM_STATUS_TEXT, true));
            Notify(UINT(MSG_PLAYER_STATUS_CHANGE_NOTIFY), body, false);
        }
        break;
    case media_surface::kEventMouseDown:
    case media_surface::kEventMouseUp: {
        const bool down = event.GetParamUInt(PARAM_MESSAGE_KIND) == media_surface::kEventMouseDown;
        if (!(m_notify & (down ? kNotifyMouseDown : kNotifyMouseUp)))
            break;
        auto* body = new CZnParamMessage;
        for (int32_t key : {PARAM_MOUSE_BUTTON, PARAM_MOUSE_SHIFT, PARAM_MOUSE_X, PARAM_MOUSE_Y})
            body->SetParamUInt(key, event.GetParamUInt(key));
        Notify(UINT(down ? MSG_PLAYER_MOUSE_DOWN_NOTIFY : MSG_PLAYER_MOUSE_UP_NOTIFY), body, false);
        break;
    }
    case media_surface::kEventFullScreen: m_fullScreen = event.GetParamUInt(PARAM_FLAGS) != 0; break;
    // Setting the lowest bit keeps 0 free to mean never, at the cost of at most 1 ms: a tick of 0
    // is stored as 1 and 1000 as 1001.
    case media_surface::kEventMouseMove: m_mouseMoveClock = platform::GetTickCount() | 1; break;
    default: ZN_DEBUG_FLAG("media surface event of an unknown kind"); break;
    }
}

LRESULT CZnAxDialogWindowsMediaPlayer::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnAxDialogWindowsMediaPlayer>(hwnd, message, lParam);
    switch (message) {
    case platform::WM_CREATE: return 0;
    case platform::WM_CLOSE: return 0;  // the host never closes itself
    case UINT(MSG_RETRIEVE_PLAYER_SETTINGS_RESPONSE):
    case UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST):
    case UINT(MSG_ENTER_FULL_SCREEN_REQUEST):
    case media_surface::kEventMessage: {
        // The body is taken out before `self` is checked, so it is freed even when no object
        // belongs to the window.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (!self || !body)
            return 0;
        CZnBaseThread::SafeCall([&] {
            if (message == UINT(MSG_RETRIEVE_PLAYER_SETTINGS_RESPONSE))
                self->OnRetrievePlayerSettingsResponse(*body);
            else if (message == UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST))
                self->OnChangePlayerSettingsRequest(*body);
            else if (message == UINT(MSG_ENTER_FULL_SCREEN_REQUEST))
                self->OnEnterFullScreenRequest();
            else
                self->OnSurfaceEvent(*body);
        });
        return 0;
    }
    case platform::WM_DESTROY:
        // Clears the handle whoever destroys the window, so the object stops treating it as its
        // own.
        if (self)
            self->m_hwnd = 0;
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
