#pragma once
// The media player host of a player window: a child window on the player's
// thread that owns the media surface (control 40001 of the player's display
// window). It gives the surface the stream address chosen by the stage machine,
// applies the player's volume and mute, enters full screen on request, and turns
// the surface's events into notifications for its parent: play-state changes
// (sent, so the parent's state is current when the event is handled), status
// texts and mouse presses (posted). Without a display there is no surface: the
// host keeps its settings and sends nothing.
#include "platform/Message.h"

#include <cstdint>
#include <string>
#include <vector>

class CZnParamMessage;

class CZnAxDialogWindowsMediaPlayer {
public:
    static constexpr int32_t kWindowId = 40001;  // the surface's control id in the player's display window
    enum Notify : uint32_t { kNotifyPlayState = 1, kNotifyMouseDown = 2, kNotifyMouseUp = 4, kNotifyStatus = 8 };

    CZnAxDialogWindowsMediaPlayer() = default;
    ~CZnAxDialogWindowsMediaPlayer();
    CZnAxDialogWindowsMediaPlayer(const CZnAxDialogWindowsMediaPlayer&) = delete;
    CZnAxDialogWindowsMediaPlayer& operator=(const CZnAxDialogWindowsMediaPlayer&) = delete;

    void SetNotificationFlags(uint32_t flags) { m_notify = flags; }
    // Makes the host's window as a child of `parent` on the calling thread; the
    // surface is control kWindowId of `displayWindow` (0: no display). Asks the
    // parent for the player settings (4396). False when the window is not made.
    bool Create(platform::HWND parent, platform::HWND displayWindow);
    void Destroy();
    platform::HWND GetWindow() const { return m_hwnd; }
    bool IsWindow() const;

    void Show(bool visible);
    bool IsVisible() const { return m_visible; }
    // Gives the surface the address (empty: clears it), then applies volume and mute.
    void SetURL(const std::u16string& url);
    // The user's Stop: the address is cleared as by SetURL(u""), but the surface
    // keeps the stream coming in the background, so that the same address given
    // back by the next SetURL goes on where the live stream is by then instead of
    // starting over at the local server's start point.
    void Hold();
    const std::u16string& GetURL() const { return m_url; }
    // Keeps the window of the surface above the other windows, or not.
    void SetAlwaysOnTop(bool on);
    // Holds the desktop's screen saver off while on; only a change goes out.
    void SetKeepAwake(bool on);
    bool IsKeepingAwake() const { return m_keepAwake; }
    // Back from full screen to the window; nothing when not in full screen.
    void LeaveFullScreen();
    // The clock when the cursor last moved over the picture (0: never).
    uint32_t GetMouseMoveClock() const { return m_mouseMoveClock; }
    // 1 in full screen, 0 not, -1 when there is no surface to ask.
    int32_t IsFullScreen() const;

    int32_t GetVolume() const { return m_volume; }
    int32_t GetMute() const { return m_mute; }

    // Handlers (the window procedure calls them with the parked bodies).
    void OnRetrievePlayerSettingsResponse(const CZnParamMessage& message);
    void OnChangePlayerSettingsRequest(const CZnParamMessage& message);
    void OnEnterFullScreenRequest();
    void OnSurfaceEvent(const CZnParamMessage& event);

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    bool HasSurface() const;
    void Submit(std::vector<std::u16string> args);
    void ApplyPlayerConfig();
    void Notify(platform::UINT message, CZnParamMessage* body, bool send);

    platform::HWND m_hwnd = 0;
    platform::HWND m_parent = 0;
    platform::HWND m_display = 0;
    bool m_visible = false;
    std::u16string m_url;
    std::u16string m_heldUrl;  // the address the surface holds since Hold (empty: none)
    int32_t m_volume = 50;
    int32_t m_mute = 0;
    uint32_t m_notify = 0;
    // What the surface was last given (-1: nothing yet), so only changes go out.
    int32_t m_surfaceVolume = -1;
    int32_t m_surfaceMute = -1;
    bool m_fullScreen = false;
    bool m_alwaysOnTop = false;
    bool m_keepAwake = false;
    uint32_t m_mouseMoveClock = 0;
};
