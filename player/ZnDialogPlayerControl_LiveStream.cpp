/*
 * Keeps the state of the player's control bar and turns each change into display commands through
 * the mirror or into a message to the parent window. Create supplies both targets and sends the
 * first state, so it has to come before the other calls. Mute and volume changes meet in
 * ApplyPlayerConfig, which compares them with what was last sent and last shown. Layout remembers
 * its width and top, so that showing the buffer bar or moving the spare width can place the
 * controls again without the caller.
 */
#include "player/ZnDialogPlayerControl_LiveStream.h"

#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "player/ZnPlayerBackground.h"
#include "ui/ZnWindowMirror.h"

#include <string>

namespace {

constexpr int32_t kIconPlay = 286;
constexpr int32_t kIconStop = 287;
constexpr int32_t kIconFull = 297;
constexpr int32_t kIconOnTop = 316;
constexpr int32_t kAlwaysOnTopText = 10374;
constexpr int32_t kIconNotOnTop = 317;
// The mute button's image for each state: muted, low, medium, high volume.
constexpr int32_t kMuteIcons[] = {289, 293, 295, 291};
constexpr char16_t kSliderValue[] = u"value";

// Where a control sits in a bar of the template's width (y from the bar's top);
// `stretch` controls take the width the window gains, the others right of the
// status text keep their distance to the right edge.
struct Place {
    int32_t id;
    int32_t x, y, width, height;
    bool stretch;
    bool right;
};
// For the status text and the buffer bar the stretch flag is not consulted: Layout decides these
// two from m_spareWidthTo and whether the bar is shown.
constexpr Place kPlaces[] = {
    {CZnDialogPlayerControl_LiveStream::kBackgroundId, 0, 0, 640, 40, true, false},
    {CZnDialogPlayerControl_LiveStream::kStatusIconId, 4, 4, 32, 32, false, false},
    {CZnDialogPlayerControl_LiveStream::kStatusId, 40, 8, 226, 24, true, false},
    {CZnDialogPlayerControl_LiveStream::kBufferBarId, 270, 3, 160, 34, false, true},
    {CZnDialogPlayerControl_LiveStream::kPlayStopId, 434, 6, 28, 28, false, true},
    {CZnDialogPlayerControl_LiveStream::kMuteId, 466, 6, 28, 28, false, true},
    {CZnDialogPlayerControl_LiveStream::kVolumeId, 498, 8, 70, 24, false, true},
    {CZnDialogPlayerControl_LiveStream::kFullId, 572, 6, 28, 28, false, true},
    {CZnDialogPlayerControl_LiveStream::kOnTopId, 604, 6, 28, 28, false, true},
};
// What the status text gains while the buffer bar is hidden: up to the bar's right edge.
constexpr int32_t kBufferBarSpan = 270 + 160 - (40 + 226);

// Takes ownership of `body`. It is deleted here when it cannot be stored, and taken back out of
// the table and deleted when there is no parent or the post fails; after a successful post it
// stays parked under the handle sent.
void PostToParent(platform::HWND parent, platform::UINT message, CZnParamMessage* body) {
    const int32_t handle = GetMessageObjectTable().Store(body);
    if (handle == 0) {
        delete body;
        return;
    }
    if (!parent || !platform::PostMessageW(parent, message, platform::WPARAM(handle), 0))
        delete GetMessageObjectTable().Take(handle);
}

} // namespace

void CZnDialogPlayerControl_LiveStream::Create(CZnWindowMirror* mirror, platform::HWND parent) {
    m_mirror = mirror;
    m_parent = parent;
    // The parent is already stored, so mute, volume and full screen requests still reach it
    // without a display.
    if (!m_mirror)
        return;
    ZnDisplayCommand background;
    background.kind = ZnDisplayCommand::Kind::kControlCommand;
    background.window = m_mirror->GetWindow();
    background.control = kBackgroundId;
    background.args = {kControlBarCommand};
    SubmitIfLive(m_mirror->GetBackend(), std::move(background));
    // A control's id is also the id of its tip text; controls whose text is empty get no tip.
    for (const Place& place : kPlaces)
        if (const std::u16string tip = GetLocalizedString(place.id); !tip.empty() && place.id != kOnTopId)
            m_mirror->SetTooltip(place.id, tip);
    // The always-on-top button's tip is the window menu's item, without its "&".
    std::u16string onTop = GetLocalizedString(kAlwaysOnTopText);
    std::erase(onTop, u'&');
    m_mirror->SetTooltip(kOnTopId, onTop);
    m_mirror->SetIcon(kFullId, kIconFull);
    SetStatusText(u"");
    // Sent directly because ShowBufferBar would return at once: m_bufferBarShown already starts as
    // false.
    m_mirror->ShowControl(kBufferBarId, false);
    SetStatusIcon(315);
    SetPlaying(false);
    EnablePlayStop(false);
    // With the default settings nothing is posted, since the sent values start equal to them. The
    // image state and slider volume start at -1, so the mute icon and the slider are set: volume
    // 50 gives state 2 and icon 295.
    ApplyPlayerConfig();
}

int32_t CZnDialogPlayerControl_LiveStream::MuteImageState() const {
    if (m_mute)
        return 0;
    return m_volume <= 32 ? 1 : m_volume <= 65 ? 2 : 3;
}

// Three separate comparisons, for the parent, the mute image and the slider, so each is told only
// of what differs from its own last value. Moving the volume from 50 to 60 posts a change and sets
// the slider, but the image stays in state 2.
void CZnDialogPlayerControl_LiveStream::ApplyPlayerConfig() {
    if (m_mute != m_sentMute || m_volume != m_sentVolume) {
        m_sentMute = m_mute;
        m_sentVolume = m_volume;
        auto* change = new CZnParamMessage;
        change->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(m_parent));
        change->SetParamUInt(PARAM_MUTE, uint32_t(m_mute));
        change->SetParamUInt(PARAM_VOLUME, uint32_t(m_volume));
        PostToParent(m_parent, platform::UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST), change);
    }
    const int32_t state = MuteImageState();
    if (state != m_imageState) {
        m_imageState = state;
        if (m_mirror)
            m_mirror->SetIcon(kMuteId, kMuteIcons[state]);
    }
    if (m_volume != m_sliderVolume) {
        m_sliderVolume = m_volume;
        if (m_mirror) {
            ZnDisplayCommand command;
            command.kind = ZnDisplayCommand::Kind::kControlCommand;
            command.window = m_mirror->GetWindow();
            command.control = kVolumeId;
            command.args = {kSliderValue, platform::Utf8ToUtf16(std::to_string(m_volume))};
            SubmitIfLive(m_mirror->GetBackend(), std::move(command));
        }
    }
}

void CZnDialogPlayerControl_LiveStream::OnRetrievePlayerSettingsResponse(int32_t mute, int32_t volume) {
    // Brought to 0 or 1 because ApplyPlayerConfig compares by equality and the mute button
    // switches between just these two values.
    m_mute = mute ? 1 : 0;
    m_volume = volume;
    // Marking the values as sent before ApplyPlayerConfig is what keeps them from being posted
    // back to the parent; image and slider are still brought up to date.
    m_sentMute = m_mute;
    m_sentVolume = m_volume;
    ApplyPlayerConfig();
}

void CZnDialogPlayerControl_LiveStream::OnButtonClickedSwitchMute() {
    // The volume is left alone, so unmuting brings back the image that belongs to it.
    m_mute = m_mute ? 0 : 1;
    ApplyPlayerConfig();
}

void CZnDialogPlayerControl_LiveStream::OnVolumeChanged(int32_t volume) {
    // Held to 0 to 100: -5 becomes 0 and 130 becomes 100.
    m_volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
    m_sliderVolume = m_volume;  // the slider shows it already
    ApplyPlayerConfig();
}

void CZnDialogPlayerControl_LiveStream::OnButtonClickedFull() {
    PostToParent(m_parent, platform::UINT(MSG_ENTER_FULL_SCREEN_REQUEST), new CZnParamMessage);
}

void CZnDialogPlayerControl_LiveStream::ShowBufferBar(bool visible) {
    if (visible == m_bufferBarShown)
        return;
    m_bufferBarShown = visible;
    if (m_mirror)
        m_mirror->ShowControl(kBufferBarId, visible);
    // The status text's width depends on whether the bar is shown, so the controls are placed
    // again with the last width and top.
    Layout(m_width, m_top);
}

void CZnDialogPlayerControl_LiveStream::OnStaticDoubleClicked(int32_t control) {
    if (control != kStatusId && control != kBufferBarId)
        return;
    // A hidden bar cannot take the spare width, and a control that already has it needs no new
    // layout.
    if ((control == kBufferBarId && !m_bufferBarShown) || control == m_spareWidthTo)
        return;
    m_spareWidthTo = control;
    Layout(m_width, m_top);
}

void CZnDialogPlayerControl_LiveStream::EnablePlayStop(bool enabled) {
    // The stored state starts at -1, which equals neither 0 nor 1, so the first call with a mirror
    // goes through. Without a mirror nothing is recorded.
    if (!m_mirror || int(enabled) == m_playStopEnabled)
        return;
    m_playStopEnabled = int(enabled);
    m_mirror->EnableControl(kPlayStopId, enabled);
}

void CZnDialogPlayerControl_LiveStream::SetStatusIcon(int32_t icon) {
    if (icon == m_statusIcon)
        return;
    // Recorded before the mirror is checked, so GetStatusIcon answers correctly without a display
    // too.
    m_statusIcon = icon;
    if (!m_mirror)
        return;
    ZnDisplayCommand command;
    command.kind = ZnDisplayCommand::Kind::kControlCommand;
    command.window = m_mirror->GetWindow();
    command.control = kStatusIconId;
    command.args = {kStatusIconCommand, platform::Utf8ToUtf16(std::to_string(icon)), u"4"};
    SubmitIfLive(m_mirror->GetBackend(), std::move(command));
}

void CZnDialogPlayerControl_LiveStream::SetStatusText(const std::u16string& text) {
    if (!m_mirror)
        return;
    ZnDisplayCommand command;
    command.kind = ZnDisplayCommand::Kind::kControlCommand;
    command.window = m_mirror->GetWindow();
    command.control = kStatusId;
    command.args = {kStatusTextCommand, text, u"8"};
    SubmitIfLive(m_mirror->GetBackend(), std::move(command));
}

void CZnDialogPlayerControl_LiveStream::SetPlaying(bool playing) {
    const int32_t icon = playing ? kIconStop : kIconPlay;
    // The icon stands for the state: m_playingIcon starts at 0, which is neither image, so the
    // first call sets the button.
    if (icon == m_playingIcon)
        return;
    m_playingIcon = icon;
    if (m_mirror)
        m_mirror->SetIcon(kPlayStopId, icon);
}

void CZnDialogPlayerControl_LiveStream::SetAlwaysOnTop(bool on) {
    if (m_mirror)
        m_mirror->SetIcon(kOnTopId, on ? kIconOnTop : kIconNotOnTop);
}

void CZnDialogPlayerControl_LiveStream::Layout(int32_t width, int32_t top) {
    m_width = width;
    m_top = top;
    if (!m_mirror)
        return;
    // Negative when the window is narrower than the template; controls on the right then move
    // left.
    const int32_t gained = width - kTemplateWidth;
    // The shown buffer bar that was given the spare width stretches; the status
    // text then keeps its own.
    const bool barStretches = m_spareWidthTo == kBufferBarId && m_bufferBarShown;
    for (const Place& place : kPlaces) {
        ZnRect rect{place.x, top + place.y, place.width, place.height};
        const bool stretch = place.id == kStatusId ? !barStretches : place.id == kBufferBarId ? barStretches : place.stretch;
        // A stretching bar keeps its left edge and grows to the right. At width 800 it runs from
        // 270 for 160 + 160 = 320, ending at 590, just before the play button at 434 + 160 = 594.
        if (place.right && !(place.id == kBufferBarId && barStretches))
            rect.x += gained;
        // With the bar hidden the status text also takes its 164. At width 800 it becomes 226 +
        // 160 + 164 = 550 wide from 40, ending at the same 590.
        if (stretch)
            rect.width += gained + (place.id == kStatusId && !m_bufferBarShown ? kBufferBarSpan : 0);
        // Reached in narrow windows: at width 200 with the bar shown, the status text would be 226
        // - 440 = -214 wide.
        if (rect.width < 0)
            rect.width = 0;
        m_mirror->Move(place.id, rect);
    }
}
