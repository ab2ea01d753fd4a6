#pragma once
// The player's control bar: the strip along the bottom of the player window with
// the status icon, the status text, the buffer bar, play/stop, mute, the volume
// slider, full screen and "Always On Top". Its controls live in the player's
// display window; it keeps their state and lays them out, and asks the player
// (its parent window) for changes by the player's messages: the settings change
// 4398 (mute and volume), full screen 4400; play/stop and always on top are
// commands of the parent's own.
#include "platform/Message.h"

#include <cstdint>
#include <string>

class CZnWindowMirror;

class CZnDialogPlayerControl_LiveStream {
public:
    static constexpr int32_t kBackgroundId = 40020;
    static constexpr int32_t kStatusIconId = 1095;
    static constexpr int32_t kStatusId = 1094;
    static constexpr int32_t kBufferBarId = 1096;
    static constexpr int32_t kPlayStopId = 1092;
    static constexpr int32_t kMuteId = 1091;
    static constexpr int32_t kVolumeId = 1100;
    static constexpr int32_t kFullId = 1093;
    static constexpr int32_t kOnTopId = 1097;
    static constexpr int32_t kHeight = 40;
    static constexpr int32_t kTemplateWidth = 640;  // the width the template places the controls for

    // `mirror` null: no display (the state is kept all the same).
    void Create(CZnWindowMirror* mirror, platform::HWND parent);

    // The player's settings: taken without sending a change back.
    void OnRetrievePlayerSettingsResponse(int32_t mute, int32_t volume);
    void OnButtonClickedSwitchMute();
    void OnVolumeChanged(int32_t volume);
    void OnButtonClickedFull();

    void ShowBufferBar(bool visible);
    // A double click on the status text or the (shown) buffer bar gives it the
    // width the bar has beyond its template's.
    void OnStaticDoubleClicked(int32_t control);
    int32_t GetSpareWidthOwner() const { return m_spareWidthTo; }
    // The play/stop button greyed while it can do nothing.
    void EnablePlayStop(bool enabled);
    bool IsBufferBarShown() const { return m_bufferBarShown; }
    void SetStatusIcon(int32_t icon);
    // White text over the bar, cut with an ellipsis when it does not fit.
    void SetStatusText(const std::u16string& text);
    int32_t GetStatusIcon() const { return m_statusIcon; }
    // The play/stop button shows stop while the stream plays, play otherwise.
    void SetPlaying(bool playing);
    void SetAlwaysOnTop(bool on);
    // Places the controls for a window `width` wide with the bar's top at `top`.
    void Layout(int32_t width, int32_t top);

    int32_t GetVolume() const { return m_volume; }
    int32_t GetMute() const { return m_mute; }
    // 0 muted; else 1 for a volume up to 32, 2 up to 65, 3 above.
    int32_t MuteImageState() const;

private:
    void ApplyPlayerConfig();

    CZnWindowMirror* m_mirror = nullptr;
    platform::HWND m_parent = 0;
    int32_t m_volume = 50;
    int32_t m_mute = 0;
    int32_t m_imageState = -1;
    int32_t m_sliderVolume = -1;
    int32_t m_sentVolume = 50;
    int32_t m_sentMute = 0;
    int32_t m_statusIcon = 0;
    int32_t m_playingIcon = 0;
    bool m_bufferBarShown = false;
    int32_t m_spareWidthTo = kStatusId;  // the status text or the buffer bar
    int m_playStopEnabled = -1;          // as last sent (-1: not yet)
    int32_t m_width = kTemplateWidth;
    int32_t m_top = 440;
};
