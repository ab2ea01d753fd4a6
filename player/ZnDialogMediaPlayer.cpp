/*
 * Runs one player window: the picture host, the control bar, the two curtains over the picture and
 * the stage that drives them. Create makes the window and lets OnInitDialog load the settings,
 * start two timers and build the controls. After that, input and replies reach Proc, either as
 * plain window messages or as parameter messages parked in the message object table under a
 * handle. The fast timer moves panes and stage; the slow one asks the file transceiver for the
 * detail that feeds title, status and buffer bar. Closing sets m_closing, and WM_DESTROY saves the
 * settings and takes the parts down.
 */
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnAppProfile.h"
#include "core/ZnBaseThread.h"
#include "core/ZnCustomThread.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "player/ZnMediaSurface.h"
#include "player/ZnPlayerBackground.h"
#include "player/ZnPlayerZOrder.h"
#include "ui/ZnModuleRequests.h"
#include "resources/ZnSettingsDefaults.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnUrlLauncher.h"

#include <algorithm>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnDialogMediaPlayer";
constexpr const char16_t* kLocalizationKey = u"MediaPlayer";
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;
// The picture area of the player's template: below the title strip, above the control bar.
constexpr ZnRect kDefaultPictureArea{0, 15, 640, 425};
constexpr int32_t kPlayerIcon = 247;
// The announcement button: its address and what a click does.
constexpr int32_t kStringAnnouncement = 10125;
// The window's title strip above the picture (not in full screen).
constexpr int32_t kTitleStrip = 15;
constexpr int32_t kBarHeight = CZnDialogPlayerControl_LiveStream::kHeight;

int32_t ReadTruth(const ZnAppProfile& profile, const settings_defaults::Entry& entry) {
    std::u16string text;
    profile.ReadString(text, ZnSettingsStore::kHiveCurrentUser, entry.section, entry.key, u"");
    // An absent key gives the default; any text but the six words reads as 0.
    return text.empty() ? entry.defaultValue : ParseBoolText(text, 0);
}

// Any nonzero value is saved as the true word, so 1 and 5 end up as the same text.
std::u16string_view TruthText(int32_t value) {
    return value ? settings_defaults::kPlayerTrue : settings_defaults::kPlayerFalse;
}

} // namespace

CZnDialogMediaPlayer::CZnDialogMediaPlayer() {
    // Only the edges are set here. The extents depend on the picture's width and wait for
    // CreateChildWindows; the default picture area stays in force if the template has no control
    // for the host.
    m_panes[kPaneBottom].SetPlacement(CZnSlidePane::kBottom);
    m_panes[kPaneLeft].SetPlacement(CZnSlidePane::kLeft);
    m_panes[kPaneRight].SetPlacement(CZnSlidePane::kRight);
    m_pictureArea = kDefaultPictureArea;
}

CZnDialogMediaPlayer::~CZnDialogMediaPlayer() {
    // The window is destroyed in the destructor's body, while the members still exist, because the
    // WM_DESTROY branch of Proc uses the settings, the host and the mirror.
    m_closing = true;
    if (IsWindowAlive())
        platform::DestroyWindow(GetWindow());
}

// Both tests are needed: the handle is 0 before Create, and a nonzero one may belong to a window
// that is already gone.
bool CZnDialogMediaPlayer::IsWindowAlive() const { return GetWindow() && platform::IsWindow(GetWindow()); }

// Registers the class once for the process; the static also remembers a failure, after which each
// call returns 0. A call while the window lives returns 0 too and leaves that window alone. The
// object pointer passed along lets Proc find the player, and its WM_CREATE branch stores the
// handle that OnInitDialog reads through GetWindow.
HWND CZnDialogMediaPlayer::Create() {
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogMediaPlayer::Proc);
    if (!registered || IsWindowAlive())
        return 0;
    const HWND hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, 0, this);
    if (!hwnd)
        return 0;
    OnInitDialog();
    return hwnd;
}

void CZnDialogMediaPlayer::DestroyWindowNow() {
    // Set before anything else, so that a timer tick arriving from now on returns without touching
    // the stage or the panes.
    m_closing = true;
    ShowBrowser(false);
    if (IsWindowAlive())
        platform::DestroyWindow(GetWindow());
}

void CZnDialogMediaPlayer::OnInitDialog() {
    const HWND hwnd = GetWindow();
    // The settings come first because CreateChildWindows hands mute, volume and always-on-top to
    // the control bar.
    LoadPlayerConfig();
    // Ten ticks a second keep the panes moving smoothly and the stage responsive; the detail and
    // the status text need only one a second.
    platform::SetTimer(hwnd, TIMER_FAST_TICK, 100);
    platform::SetTimer(hwnd, TIMER_REFRESH_WINDOW, 1000);
    CreateChildWindows();
    RegisterWithMessageLoop();
    m_localization.Reset();
    // Posted, so the texts are localized from the message loop, after the mirror and its controls
    // have been set up.
    platform::PostMessageW(hwnd, UINT(MSG_LOCALIZE_WINDOW), 0, 0);
    // A file number that SetFile stored before the window existed is first asked for here. With
    // number 0 the call returns at once and the slow timer keeps trying.
    RetrieveFileDetail();
    TryRetrieveBroadcastTransport();
}

void CZnDialogMediaPlayer::CreateChildWindows() {
    const HWND hwnd = GetWindow();
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("MediaPlayer");
    // Without the template the player still comes up, at 640 x 480 and with no controls from the
    // resources; the picture area keeps its default.
    if (!layout) {
        ZN_DEBUG_FLAG("player template missing from the resources");
        layout.emplace();
        layout->title = u"Stream Player";
        layout->rect = ZnRect{0, 0, 640, 480};
    }
    m_initialCaption = layout->title;
    m_title = layout->title;
    // The template's control for the host decides where the picture goes. This search has to come
    // before the mirror is created, because the controls are moved out of the layout there.
    for (const ZnControlSpec& control : layout->controls)
        if (control.id == CZnAxDialogWindowsMediaPlayer::kWindowId)
            m_pictureArea = control.rect;
    m_clientWidth = layout->rect.width;
    m_clientHeight = layout->rect.height;
    CZnDisplayBackend* display = GetDisplayBackend();
    // Without a display m_mirror stays null. The drawing code tests it and does nothing, while
    // host, control bar and stage are still set up.
    if (display) {
        m_mirror = std::make_unique<CZnWindowMirror>(*display, hwnd);
        // A new player comes up in the middle of the work area.
        ZnRect place = layout->rect;
        const ZnRect desktop = GetDesktopRect();
        // On a work area 1920 wide, a 640 wide player gets x = 0 + 1280 / 2 = 640. A player wider
        // than the work area starts at its left edge, not at a negative offset.
        place.x = desktop.x + std::max(desktop.width - place.width, 0) / 2;
        place.y = desktop.y + std::max(desktop.height - place.height, 0) / 2;
        m_mirror->Create(layout->title, place, std::move(layout->controls));
        m_mirror->SetControlCommand(kBackgroundId, {kPlayerBackgroundCommand});
        // Esc is the dialog's Cancel: it leaves full screen, or else closes the
        // player as its close box does. Space plays or stops the picture, wherever
        // the focus is in the control bar.
        ZnDisplayCommand keys;
        keys.kind = ZnDisplayCommand::Kind::kSetAccelerators;
        keys.window = hwnd;
        keys.menu = {{kIdCancel, u"Esc"}, {CZnDialogPlayerControl_LiveStream::kPlayStopId, u"Space"}};
        display->Submit(std::move(keys));
        PaintCurtains();
        m_mirror->SetIcon(0, kPlayerIcon);
    }
    // Has to follow the creation of the mirror, since the bar is handed the pointer as it is now:
    // null when there is no display.
    m_controlBar.Create(m_mirror.get(), hwnd);
    m_controlBar.OnRetrievePlayerSettingsResponse(m_mute, m_volume);
    m_controlBar.SetAlwaysOnTop(m_alwaysOnTop != 0);
    // The host and the announcement start hidden; the curtains closed over the
    // picture; the control bar shown.
    m_host.SetNotificationFlags(CZnAxDialogWindowsMediaPlayer::kNotifyPlayState |
                                CZnAxDialogWindowsMediaPlayer::kNotifyMouseDown |
                                CZnAxDialogWindowsMediaPlayer::kNotifyMouseUp |
                                CZnAxDialogWindowsMediaPlayer::kNotifyStatus);
    m_host.Create(hwnd, m_mirror ? hwnd : 0);
    ShowControl(CZnAxDialogWindowsMediaPlayer::kWindowId, false);
    ShowControl(kBrowserId, false);
    // Extended and idle means that a pane stays put until somebody makes a request. With a picture
    // 640 wide each side curtain starts with an extent of 320. The step is worked out from the
    // same full extent that RunSlidePane passes later.
    for (Pane pane : {kPaneBottom, kPaneLeft, kPaneRight}) {
        CZnSlidePane& slide = m_panes[pane];
        slide.SetRequest(CZnSlidePane::kRequestIdle);
        slide.SetState(CZnSlidePane::kStateExtended);
        slide.SetExtent(FullExtent(pane));
        slide.ComputeStep(FullExtent(pane));
    }
    // Applied from the message loop, when both the host and the control bar have been created;
    // OnApplyAlwaysOnTop passes the flag to the two.
    platform::PostMessageW(hwnd, UINT(MSG_APPLY_ALWAYS_ON_TOP), 0, 0);
}

void CZnDialogMediaPlayer::Show(bool visible) {
    m_visible = visible;
    if (m_mirror)
        m_mirror->Show(visible);
}

void CZnDialogMediaPlayer::BringToForeground() {
    if (!IsWindowAlive())
        return;
    // Noted even without a display, so the order of the players is kept either way.
    NoteForegroundPlayer(GetWindow());
    if (m_mirror)
        m_mirror->BringToFront();
}

void CZnDialogMediaPlayer::ShowControl(int32_t control, bool visible) {
    if (m_mirror)
        m_mirror->ShowControl(control, visible);
}

// There is no web engine in the display: the announcement shows its address on a
// button that opens it in the user's own browser; showing the address is the
// page's being loaded.
void CZnDialogMediaPlayer::ShowBrowser(bool visible) {
    m_browserVisible = visible;
    ShowControl(kBrowserId, visible);
}

void CZnDialogMediaPlayer::NavigateBrowser(const std::u16string& address) {
    // Puts the address on the button, or clears the button for about:blank. For a real address the
    // window posts itself the completion notice, so OnBrowserNavigateCompleteNotify runs from the
    // message loop and not inside the caller, which can finish its own change of stage first.
    m_browserAddress = address;
    const bool blank = address == u"about:blank";
    if (m_mirror)
        m_mirror->SetText(kBrowserId, blank ? std::u16string()
                                            : FormatPlaceholders(GetLocalizedString(kStringAnnouncement), address));
    if (blank || !IsWindowAlive())
        return;
    // The message has one owner at a time: this method until Store gives a handle, then the table
    // until the receiver takes it out. A handle of 0 or a failed post leaves it here, hence the
    // two deletes.
    auto* loaded = new CZnParamMessage;
    loaded->SetParamString(PARAM_URL, address);
    const int32_t handle = GetMessageObjectTable().Store(loaded);
    if (handle == 0) {
        delete loaded;
        return;
    }
    if (!platform::PostMessageW(GetWindow(), UINT(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY), WPARAM(handle), 0))
        delete GetMessageObjectTable().Take(handle);
}

// Settings ------------------------------------------------------------------

void CZnDialogMediaPlayer::LoadPlayerConfig() {
    // Each value is also put into its saved twin, which SavePlayerConfig compares against later.
    // The lock spans the three reads, so they belong to one state of the profile.
    const ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    const settings_defaults::Entry& volume = settings_defaults::Get(settings_defaults::kPlayer, u"Volume");
    int32_t value = volume.defaultValue;
    profile.ReadInt(value, volume.section, volume.key, volume.defaultValue);
    m_volume = m_savedVolume = value;
    m_mute = m_savedMute = ReadTruth(profile, settings_defaults::Get(settings_defaults::kPlayer, u"Mute"));
    m_alwaysOnTop = m_savedAlwaysOnTop = ReadTruth(profile, settings_defaults::Get(settings_defaults::kPlayer, u"AlwaysOnTop"));
}

// Writes only what differs from the saved twin. If the volume went from 50 to 70 and nothing else
// changed, only Volume is written, and a mute that another player saved in the meantime is left as
// it is.
void CZnDialogMediaPlayer::SavePlayerConfig() {
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForWriting();
    using settings_defaults::kPlayer;
    if (m_mute != m_savedMute) {
        profile.WriteString(kPlayer, u"Mute", TruthText(m_mute));
        m_savedMute = m_mute;
    }
    if (m_volume != m_savedVolume) {
        profile.WriteInt(kPlayer, u"Volume", m_volume);
        m_savedVolume = m_volume;
    }
    if (m_alwaysOnTop != m_savedAlwaysOnTop) {
        profile.WriteString(kPlayer, u"AlwaysOnTop", TruthText(m_alwaysOnTop));
        m_savedAlwaysOnTop = m_alwaysOnTop;
    }
}

// The request itself becomes the response: mute and volume are added to it and it goes to the
// window named inside. If that window no longer exists, the unique_ptr frees the message and
// nobody is answered.
void CZnDialogMediaPlayer::OnRetrievePlayerSettingsRequest(std::unique_ptr<CZnParamMessage> request) {
    const HWND reply = HWND(request->GetParamUInt64(PARAM_REPLY_WINDOW));
    if (!reply || !platform::IsWindow(reply))
        return;
    request->SetParamUInt(PARAM_MUTE, uint32_t(m_mute));
    request->SetParamUInt(PARAM_VOLUME, uint32_t(m_volume));
    // Ownership is given up only after a nonzero handle, so either the pointer or the table owns
    // the message. If the post fails, it is taken out of the table again and deleted.
    const int32_t handle = GetMessageObjectTable().Store(request.get());
    if (handle == 0)
        return;
    request.release();  // parked: the reply window takes it
    if (!platform::PostMessageW(reply, UINT(MSG_RETRIEVE_PLAYER_SETTINGS_RESPONSE), WPARAM(handle), 0))
        delete GetMessageObjectTable().Take(handle);
}

// The new values are kept even when there is no host yet, and WM_DESTROY saves them. The host gets
// a message of its own, because the request still belongs to HandleParked and is freed when that
// returns.
void CZnDialogMediaPlayer::OnChangePlayerSettingsRequest(const CZnParamMessage& request) {
    const uint32_t mute = request.GetParamUInt(PARAM_MUTE, true);
    const uint32_t volume = request.GetParamUInt(PARAM_VOLUME, true);
    m_mute = int32_t(mute);
    m_volume = int32_t(volume);
    if (!m_host.IsWindow())
        return;
    auto* apply = new CZnParamMessage;
    apply->SetParamUInt(PARAM_MUTE, mute);
    apply->SetParamUInt(PARAM_VOLUME, volume);
    const int32_t handle = GetMessageObjectTable().Store(apply);
    if (handle && !platform::PostMessageW(m_host.GetWindow(), UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST), WPARAM(handle), 0))
        delete GetMessageObjectTable().Take(handle);
    else if (!handle)
        delete apply;
}

// While the picture plays, the request goes straight to the host. While the player is still on its
// way there, it is kept in m_fullScreenWanted and replaces an earlier wish; SetFile and Esc drop
// it. In the initial stage it is simply discarded.
void CZnDialogMediaPlayer::OnEnterFullScreenRequest(std::unique_ptr<CZnParamMessage> request) {
    // A stopped picture is a black screen: no full screen, now or later.
    if (!m_host.IsWindow() || m_stoppedByUser)
        return;
    if (m_stage.GetState() != CZnPlayerStage::STAGE_STATE_PLAYING) {
        if (!m_stoppedByUser && m_stage.GetState() > CZnPlayerStage::STAGE_STATE_INIT)
            m_fullScreenWanted = std::move(request);
        return;
    }
    const int32_t handle = GetMessageObjectTable().Store(request.get());
    if (handle == 0)
        return;
    request.release();
    if (!platform::PostMessageW(m_host.GetWindow(), UINT(MSG_ENTER_FULL_SCREEN_REQUEST), WPARAM(handle), 0))
        delete GetMessageObjectTable().Take(handle);
}

void CZnDialogMediaPlayer::OnPlayerMouseDownNotify() {
    // Brought forward even when it is the front player: a window of another kind
    // may cover it.
    if (m_host.IsFullScreen() != 1)
        BringToForeground();
}

void CZnDialogMediaPlayer::OnApplyAlwaysOnTop() {
    m_controlBar.SetAlwaysOnTop(m_alwaysOnTop != 0);
    m_host.SetAlwaysOnTop(m_alwaysOnTop != 0);
}

// Layout and commands ----------------------------------------------------------

void CZnDialogMediaPlayer::UpdateLayout(int32_t width, int32_t height) {
    // Also called when full screen starts or ends, with the client size unchanged: the picture
    // area differs then even if the window does not. The clamps here and below turn a window lower
    // than title strip and bar into an empty picture, not a negative one.
    m_clientWidth = std::max(width, 0);
    m_clientHeight = std::max(height, 0);
    // In full screen the picture takes the whole screen, under the control bar.
    const bool fullScreen = m_host.IsFullScreen() == 1;
    m_pictureArea = fullScreen ? ZnRect{0, 0, m_clientWidth, m_clientHeight}
                               : ZnRect{0, kTitleStrip, m_clientWidth, std::max(m_clientHeight - kTitleStrip - kBarHeight, 0)};
    const double half = double(m_pictureArea.width / 2);
    for (Pane pane : {kPaneLeft, kPaneRight}) {
        CZnSlidePane& curtain = m_panes[pane];
        // A closed curtain has to follow the new half width, while a moving one is only cut back
        // to it. When the picture goes from 640 to 400 wide, a closed curtain goes from 320 to
        // 200, one at 250 is cut to 200, and one at 150 keeps its place. Withdrawn curtains are
        // left alone.
        const uint32_t state = curtain.GetState();
        if (state == CZnSlidePane::kStateExtended)
            curtain.SetExtent(half);
        else if ((state == CZnSlidePane::kStateExtending || state == CZnSlidePane::kStateWithdrawing) &&
                 curtain.GetExtent() > half)
            curtain.SetExtent(half);
    }
    // The step is derived from the full extent, which has just changed with the picture area.
    for (Pane pane : {kPaneBottom, kPaneRight, kPaneLeft})
        m_panes[pane].ComputeStep(FullExtent(pane));
    if (m_mirror) {
        m_mirror->Move(kBackgroundId, ZnRect{0, 0, m_clientWidth, std::max(m_clientHeight - kBarHeight, 0)});
        m_mirror->Move(CZnAxDialogWindowsMediaPlayer::kWindowId, m_pictureArea);
        m_mirror->Move(kBrowserId, m_pictureArea);
    }
    // Both calls read the picture area and client size set above, so they have to come last: first
    // what the curtains show, then where they stand.
    PaintCurtains();
    for (Pane pane : {kPaneBottom, kPaneRight, kPaneLeft})
        PlaceCurtain(pane);
}

// Each curtain carries the half of the background that it covers when closed.
void CZnDialogMediaPlayer::PaintCurtains() {
    if (!m_mirror)
        return;
    const int32_t backgroundHeight = std::max(m_clientHeight - kBarHeight, 0);
    const auto number = [](int32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); };
    for (Pane pane : {kPaneLeft, kPaneRight}) {
        const int32_t full = int32_t(FullExtent(pane));
        // Where this curtain starts within the background. For a picture 640 wide at x 0, the left
        // one starts at 0 and the right one at 640 - 320 = 320. Sent along with the background's
        // size, this lets the two closed halves join into one image.
        const int32_t left = pane == kPaneLeft ? m_pictureArea.x : m_pictureArea.x + m_pictureArea.width - full;
        m_mirror->SetControlCommand(pane == kPaneLeft ? kLeftCurtainId : kRightCurtainId,
                                    {kCurtainCommand, number(left), number(m_pictureArea.y), number(m_clientWidth),
                                     number(backgroundHeight)});
    }
}

// Puts a pane's window where its extent says (the control bar: its controls).
void CZnDialogMediaPlayer::PlaceCurtain(Pane pane) {
    const CZnSlidePane& slide = m_panes[pane];
    const double full = FullExtent(pane);
    if (pane == kPaneBottom) {
        const bool shown = slide.GetState() != CZnSlidePane::kStateWithdrawn;
        // Adding 0.5 rounds to the nearest pixel: an extent of 12.6 shows 13 rows of the bar. A
        // withdrawn bar is laid out from the client's bottom edge downwards, which puts it out of
        // view.
        m_controlBar.Layout(m_clientWidth, m_clientHeight - (shown ? int32_t(slide.GetExtent() + 0.5) : 0));
        return;
    }
    if (!m_mirror || slide.GetState() == CZnSlidePane::kStateWithdrawn)
        return;
    ZnRect area = m_pictureArea;
    if (pane == kPaneRight)
        area.x += area.width - int32_t(full);
    area.width = int32_t(full);
    m_mirror->Move(pane == kPaneLeft ? kLeftCurtainId : kRightCurtainId, slide.RectFor(area, full, slide.GetExtent()));
}

// Runs on each fast tick and only makes requests; RunSlidePane does the moving. The bar withdraws
// only in full screen while the picture plays, after three seconds without mouse movement or use
// of the volume. As soon as either condition ends, a hidden bar is called back.
void CZnDialogMediaPlayer::UpdateControlBarAutoHide() {
    constexpr uint32_t kQuietMs = 3000;
    CZnSlidePane& bar = m_panes[kPaneBottom];
    const uint32_t state = bar.GetState();
    // A pane in motion counts as having reached its goal, so the same request is not made again on
    // each tick of the movement.
    const bool hidden = state == CZnSlidePane::kStateWithdrawn || state == CZnSlidePane::kStateWithdrawing;
    const bool shown = state == CZnSlidePane::kStateExtended || state == CZnSlidePane::kStateExtending;
    const bool hiding = m_host.IsFullScreen() == 1 && m_stage.GetState() == CZnPlayerStage::STAGE_STATE_PLAYING;
    if (!hiding) {
        if (hidden)
            bar.SetRequest(CZnSlidePane::kRequestExtend);
        return;
    }
    // For the first three seconds after a change of stage the bar stays as it is, so it does not
    // vanish the moment the picture starts.
    if (!HasClockElapsed(m_stage.GetChangedAtClock(), kQuietMs))
        return;
    // A clock of 0 means that it never happened. Without that test the tick count's early values
    // would look like recent use.
    const auto recent = [&](uint32_t clock) { return clock != 0 && !HasClockElapsed(clock, kQuietMs); };
    if (recent(m_host.GetMouseMoveClock()) || recent(m_barUsedClock)) {
        if (hidden)
            bar.SetRequest(CZnSlidePane::kRequestExtend);
    } else if (shown) {
        bar.SetRequest(CZnSlidePane::kRequestWithdraw);
    }
}

void CZnDialogMediaPlayer::OnDisplayInput(const ZnDisplayInput& input) {
    if (m_mirror)
        m_mirror->NoteInput(input);
    if (input.kind == ZnDisplayInput::Kind::kActivate) {
        // The user turned to this player: it is the front one now.
        m_minimised = false;
        if (IsWindowAlive())
            NoteForegroundPlayer(GetWindow());
    } else if (input.kind == ZnDisplayInput::Kind::kResize) {
        // Only the step into the minimised state is reported; further resize events while
        // minimised are not. The size that comes with a minimise is ignored, so the layout is
        // still right when the window returns.
        const bool minimised = input.value == int32_t(platform::SIZE_MINIMIZED);
        if (minimised && !m_minimised && IsWindowAlive())
            NoteMinimisedPlayer(GetWindow());
        m_minimised = minimised;
        if (!minimised)
            UpdateLayout(input.rect.width, input.rect.height);
    }
    if (input.kind == ZnDisplayInput::Kind::kDoubleClick)
        m_controlBar.OnStaticDoubleClicked(input.control);
    if (input.kind == ZnDisplayInput::Kind::kValue && input.control == CZnDialogPlayerControl_LiveStream::kVolumeId) {
        // Setting the lowest bit keeps the clock from being 0, which UpdateControlBarAutoHide
        // reads as never used. The error is one millisecond at most.
        m_barUsedClock = platform::GetTickCount() | 1;
        m_controlBar.OnVolumeChanged(input.value);
    }
}

// Closing -------------------------------------------------------------------

void CZnDialogMediaPlayer::OnCloseCommand(LPARAM keys) {
    // Closing the player also stops its channel, with exceptions: Shift or Ctrl held down keeps it
    // running, and so does a channel marked as locked. Without a detail the lock is unknown, and
    // the channel is left running as well.
    const bool keepRunning = (keys & (kInputShift | kInputControl)) != 0;
    if (m_fileDetail && m_fileNumber != 0 && !keepRunning && m_fileDetail->GetParamUInt(PARAM_LOCKED) == 0)
        if (CZnBaseModuleThread* transceiver = GetRunningModule(CZnGlobalModuleThread::kFileTransceiver)) {
            auto* stop = new CZnParamMessage;
            stop->SetParamUInt(PARAM_FILE_NUMBER, m_fileNumber);
            CZnCustomThread::PostParamMessage(transceiver, UINT(MSG_STOP_FILE_REQUEST), stop);
        }
    // From here on the timer ticks do nothing, so the stage cannot start anything in the time
    // until the window is destroyed.
    m_closing = true;
    ShowBrowser(false);
    PostDestroyRequest();
}

// File detail and transport -----------------------------------------------------

void CZnDialogMediaPlayer::SetFile(uint32_t fileNumber) {
    if (fileNumber == 0) {
        ZN_DEBUG_FLAG("player switched to file 0");
        return;
    }
    // Before the window exists the number is only remembered; OnInitDialog asks for its detail
    // later.
    if (!IsWindowAlive()) {
        m_fileSwitchTime = platform::Time64();
        m_fileNumber = fileNumber;
        return;
    }
    // The same number again changes nothing, so a running picture is not restarted.
    if (fileNumber == m_fileNumber)
        return;
    m_fileNumber = fileNumber;
    m_stoppedByUser = false;  // a new channel plays
    m_fullScreenWanted.reset();  // the wish was for the channel before
    UpdatePlayStop();
    // Marked before RunStage is called at the end, so the stage learns of the restart in this very
    // call and not on the next tick.
    m_stage.SetRestart(1);
    m_fileSwitchTime = platform::Time64();
    // If a request for the old channel is still out, no second one is sent. Its answer carries the
    // old number and is discarded by OnListSingleFileResponse, which also clears the flag, and the
    // slow timer then asks for the new channel.
    if (!m_detailPending)
        RetrieveFileDetail();
    // The old detail must not describe the new channel: until an answer arrives, the title falls
    // back to the initial caption and the buffer bar stays hidden.
    m_fileDetail.reset();
    m_controlBar.ShowBufferBar(false);
    UpdateTitle();
    RunStage();
}

void CZnDialogMediaPlayer::RetrieveFileDetail() {
    CZnBaseModuleThread* transceiver = GetRunningModule(CZnGlobalModuleThread::kFileTransceiver);
    // Asks for the detail of the current file; the answer comes back to this window as
    // MSG_LIST_SINGLE_FILE_RESPONSE. SetFile and the slow timer test m_detailPending first, so
    // they do not pile up requests on a slow transceiver.
    if (!transceiver || m_fileNumber == 0 || !IsWindowAlive())
        return;
    auto* request = new CZnParamMessageWithDetail;
    request->SetParamUInt(PARAM_FILE_NUMBER, m_fileNumber);
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
    // The flag is set only when the post succeeded. Otherwise no answer would ever clear it, and
    // the slow timer would stop asking.
    if (CZnCustomThread::PostParamMessage(transceiver, UINT(MSG_LIST_SINGLE_FILE_REQUEST), request))
        m_detailPending = true;
}

void CZnDialogMediaPlayer::OnListSingleFileResponse(const CZnParamMessage& response) {
    // Cleared before the checks, so that a failed or outdated answer does not block the next
    // request either.
    m_detailPending = false;
    const auto* withDetail = dynamic_cast<const CZnParamMessageWithDetail*>(&response);
    if (!withDetail || response.GetParamUInt(PARAM_FILE_NUMBER) != m_fileNumber ||
        response.GetParamUInt(PARAM_RESULT_CODE, true) != 0)
        return;
    // The response is freed once HandleParked returns, so the detail is copied into a message of
    // the player's own. After an answer that was refused above, the previous detail stays in use.
    auto detail = std::make_unique<CZnParamMessage>();
    CZnParamMessage::Copy(*detail, withDetail->GetDetail());
    m_fileDetail = std::move(detail);
    UpdateTitle();
    UpdateBufferBar();
}

void CZnDialogMediaPlayer::TryRetrieveBroadcastTransport() {
    // Asks the communication pool for the base address of the transport. The reply window in the
    // request is this one, so the answer arrives in OnRetrieveUnicastTransportResponse.
    CZnBaseModuleThread* commPool = GetRunningModule(CZnGlobalModuleThread::kCommPool);
    if (!commPool || !IsWindowAlive())
        return;
    auto* request = new CZnParamMessage;
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
    CZnCustomThread::PostParamMessage(commPool, UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST), request);
}

void CZnDialogMediaPlayer::OnRetrieveUnicastTransportResponse(const CZnParamMessage& response) {
    // A failed or incomplete answer leaves the base address as it was.
    if (response.GetParamUInt(PARAM_RESULT_CODE) == 0 && response.HasParam(PARAM_TRANSPORT_BASE_URL))
        m_transportBase = response.GetParamString(PARAM_TRANSPORT_BASE_URL);
}

void CZnDialogMediaPlayer::OnPlayerPlayStateChangeNotify(const CZnParamMessage& notify) {
    // The state and its time are only noted here; the stage is not moved from this handler.
    m_playState = notify.GetParamUInt(PARAM_PLAY_STATE, true);
    m_playStateClock = platform::GetTickCount();
}

void CZnDialogMediaPlayer::OnBrowserNavigateCompleteNotify(const CZnParamMessage& notify) {
    // A blank page is no announcement. For a real one the time is noted in any case, but the stage
    // moves on only if it is waiting for the page: a late notice, after a switch of channel for
    // instance, does not disturb another stage.
    if (notify.GetParamString(PARAM_URL, true) == u"about:blank")
        return;
    m_pageLoadedClock = platform::GetTickCount();
    if (m_stage.GetState() == CZnPlayerStage::STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING)
        m_stage.SetState(CZnPlayerStage::STAGE_STATE_PREPARE_ANNOUNCE_SUCCESS);
}

void CZnDialogMediaPlayer::UpdateTitle() {
    const std::u16string title = m_fileDetail && m_fileDetail->HasParam(PARAM_DISPLAY_NAME)
                                     ? m_fileDetail->GetParamString(PARAM_DISPLAY_NAME)
                                     : m_initialCaption;
    // Called for each new detail, about once a second, so an unchanged title is not sent to the
    // display again.
    if (title == m_title)
        return;
    m_title = title;
    if (m_mirror)
        m_mirror->SetText(0, title);
}

// Timers --------------------------------------------------------------------

void CZnDialogMediaPlayer::OnTimer(platform::UINT_PTR id) {
    if (id == TIMER_FAST_TICK) {
        if (m_closing)
            return;
        // The order lets a tick act on its own results: auto-hide makes its request, the panes
        // carry it out, and RunStage then sees where the curtains stand now, not where they stood
        // a tick ago.
        CheckPlayerStarted();
        UpdateControlBarAutoHide();
        for (Pane pane : {kPaneBottom, kPaneLeft, kPaneRight})
            RunSlidePane(pane);
        RunStage();
        UpdateKeepAwake();
    } else if (id == TIMER_REFRESH_WINDOW) {
        if (m_closing)
            return;
        // An unanswered request holds back the next one; status and buffer bar are still refreshed
        // from the detail at hand.
        if (!m_detailPending)
            RetrieveFileDetail();
        if (!m_closing) {
            UpdateStatusText();
            UpdateStatusIcon();
            UpdateBufferBar();
        }
    }
}

// Curtains ------------------------------------------------------------------

double CZnDialogMediaPlayer::FullExtent(Pane pane) const {
    // The extent at which a pane is fully out: the bar's height, or half the picture's width. The
    // halving is done in integers, so 641 gives 320 and the casts to int32_t in the callers lose
    // nothing.
    switch (pane) {
    case kPaneBottom: return kBarHeight;
    case kPaneLeft:
    case kPaneRight: return double(m_pictureArea.width / 2);
    }
    return 0;
}

void CZnDialogMediaPlayer::RunSlidePane(Pane pane) {
    CZnSlidePane& slide = m_panes[pane];
    const double full = FullExtent(pane);
    // Control 0 stands for the bottom pane, which is no single control: the control bar lays out
    // its own parts.
    const int32_t control = pane == kPaneLeft ? kLeftCurtainId : pane == kPaneRight ? kRightCurtainId : 0;
    ZnRect area = m_pictureArea;
    if (pane == kPaneRight) {
        area.x += area.width - int32_t(full);
        area.width = int32_t(full);
    } else if (pane == kPaneLeft) {
        area.width = int32_t(full);
    }
    slide.Run(full, [&](double extent, bool visible) {
        if (control == 0) {
            // The same rounding as in PlaceCurtain. If the two differed, the bar could jump by a
            // pixel between a resize and the next tick.
            m_controlBar.Layout(m_clientWidth, m_clientHeight - (visible ? int32_t(extent + 0.5) : 0));
            return;
        }
        // Moved before it is shown, so that a returning curtain does not flash up at its old
        // place.
        if (m_mirror)
            m_mirror->Move(control, slide.RectFor(area, full, extent));
        ShowControl(control, visible);
    });
}

// Only makes the request; the curtains then move over the following ticks, and AreCurtainsOpen
// tells when both have arrived. A curtain that is already withdrawn gets no request.
void CZnDialogMediaPlayer::OpenCurtains() {
    for (Pane pane : {kPaneLeft, kPaneRight})
        if (m_panes[pane].GetState() != CZnSlidePane::kStateWithdrawn)
            m_panes[pane].SetRequest(CZnSlidePane::kRequestWithdraw);
}

// The counterpart of OpenCurtains, with AreCurtainsClosed as its test. It may be called in
// mid-movement, since only a fully extended curtain is passed over.
void CZnDialogMediaPlayer::CloseCurtains() {
    for (Pane pane : {kPaneLeft, kPaneRight})
        if (m_panes[pane].GetState() != CZnSlidePane::kStateExtended)
            m_panes[pane].SetRequest(CZnSlidePane::kRequestExtend);
}

// Both curtains have to be at rest. While either one moves, this and AreCurtainsClosed are both
// false, so one is not the negation of the other.
bool CZnDialogMediaPlayer::AreCurtainsOpen() const {
    return m_panes[kPaneLeft].GetState() == CZnSlidePane::kStateWithdrawn &&
           m_panes[kPaneRight].GetState() == CZnSlidePane::kStateWithdrawn;
}

bool CZnDialogMediaPlayer::AreCurtainsClosed() const {
    return m_panes[kPaneLeft].GetState() == CZnSlidePane::kStateExtended &&
           m_panes[kPaneRight].GetState() == CZnSlidePane::kStateExtended;
}

// Window procedure ----------------------------------------------------------

bool CZnDialogMediaPlayer::HandleParked(UINT message, WPARAM wParam) {
    // This first switch decides whether wParam is a handle into the message table. A new parked
    // message has to be added here as well as below: without this entry it would be left in the
    // table and passed on as an ordinary message.
    switch (message) {
    case UINT(MSG_LIST_SINGLE_FILE_RESPONSE):
    case UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE):
    case UINT(MSG_PLAYER_PLAY_STATE_CHANGE_NOTIFY):
    case UINT(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY):
    case UINT(MSG_PLAYER_STATUS_CHANGE_NOTIFY):
    case UINT(MSG_BROWSER_STATUS_TEXT_NOTIFY):
    case UINT(MSG_PLAYER_MOUSE_DOWN_NOTIFY):
    case UINT(MSG_PLAYER_MOUSE_UP_NOTIFY):
    case UINT(MSG_RETRIEVE_PLAYER_SETTINGS_REQUEST):
    case UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST):
    case UINT(MSG_ENTER_FULL_SCREEN_REQUEST):
    case UINT(MSG_PAINT_STATIC_REQUEST): break;
    default: return false;
    }
    // Taking the message out makes this method its owner, so it is freed on return. The two
    // handlers that pass it on or keep it receive the pointer itself by move.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    // Nothing is stored under the handle, but the message was still one of ours, so Proc must not
    // go on with it.
    if (!body)
        return true;
    CZnBaseThread::SafeCall([&] {
        switch (message) {
        case UINT(MSG_LIST_SINGLE_FILE_RESPONSE): OnListSingleFileResponse(*body); break;
        case UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE): OnRetrieveUnicastTransportResponse(*body); break;
        case UINT(MSG_PLAYER_PLAY_STATE_CHANGE_NOTIFY): OnPlayerPlayStateChangeNotify(*body); break;
        case UINT(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY): OnBrowserNavigateCompleteNotify(*body); break;
        case UINT(MSG_PLAYER_STATUS_CHANGE_NOTIFY): OnPlayerStatusChangeNotify(*body); break;
        case UINT(MSG_BROWSER_STATUS_TEXT_NOTIFY): OnBrowserStatusTextNotify(*body); break;
        case UINT(MSG_PLAYER_MOUSE_DOWN_NOTIFY): OnPlayerMouseDownNotify(); break;
        case UINT(MSG_RETRIEVE_PLAYER_SETTINGS_REQUEST): OnRetrievePlayerSettingsRequest(std::move(body)); break;
        case UINT(MSG_CHANGE_PLAYER_SETTINGS_REQUEST): OnChangePlayerSettingsRequest(*body); break;
        case UINT(MSG_ENTER_FULL_SCREEN_REQUEST): OnEnterFullScreenRequest(std::move(body)); break;
        default: break;  // mouse up, and the buffer bar that the display paints itself
        }
    });
    return true;
}

// Parked messages are tried first and the plain ones after that. Messages that arrive when no
// player belongs to the window get the default handling.
LRESULT CZnDialogMediaPlayer::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnDialogMediaPlayer>(hwnd, message, lParam);
    // The handle is stored while CreateWindowExW is still running, so messages that follow during
    // creation already find it. Returning 0 lets the creation go on.
    if (message == platform::WM_CREATE) {
        if (self)
            self->SetWindow(hwnd);
        return 0;
    }
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    if (self->HandleParked(message, wParam))
        return 0;
    switch (message) {
    case platform::WM_TIMER: self->OnTimer(platform::UINT_PTR(wParam)); return 0;
    case platform::WM_CLOSE: self->OnCloseCommand(lParam); return 0;
    case platform::WM_COMMAND:
        // The order of the tests makes each Esc undo one thing: first full screen, then a wish for
        // it, and only then the player itself. The close command passes lParam on for the Shift
        // and Ctrl test.
        if (platform::LOWORD(wParam) == kIdCancel && self->m_host.IsFullScreen() == 1)
            self->LeaveFullScreen();  // Esc in full screen leaves it; the player stays
        else if (platform::LOWORD(wParam) == kIdCancel && self->m_fullScreenWanted)
            self->m_fullScreenWanted.reset();  // Esc takes back a full screen still waiting for the picture
        else if (platform::LOWORD(wParam) == kIdOk || platform::LOWORD(wParam) == kIdCancel)
            self->OnCloseCommand(lParam);
        else
            CZnBaseThread::SafeCall([&] { self->OnCommand(int32_t(platform::LOWORD(wParam))); });
        return 0;
    case MSG_DISPLAY_INPUT:
        // The taken input is held by the unique_ptr and freed after the handler has run.
        if (const std::unique_ptr<CZnParamMessageWithDisplayInput> input = TakeDisplayInput(wParam))
            CZnBaseThread::SafeCall([&] { self->OnDisplayInput(input->input); });
        return 0;
    case UINT(MSG_REFRESH_WINDOW_NOTIFY):
        for (int32_t curtain : {kLeftCurtainId, kRightCurtainId})
            self->ShowControl(curtain, true);
        return 0;
    case UINT(MSG_LOCALIZE_WINDOW):
        if (self->m_mirror)
            self->m_localization.LocalizeWindow(*self->m_mirror, kLocalizationKey);
        return 0;
    case UINT(MSG_APPLY_ALWAYS_ON_TOP): self->OnApplyAlwaysOnTop(); return 0;
    case media_surface::kEventMessage:
        // The surface's events are the host's: it turns them into notifications.
        if (self->m_host.IsWindow()) {
            // SendMessageW returns only after the host has handled the event, so comparing the
            // flag before and after shows whether this event changed full screen. A post would
            // always compare equal here.
            const int32_t fullScreen = self->m_host.IsFullScreen();
            platform::SendMessageW(self->m_host.GetWindow(), message, wParam, lParam);
            if (self->m_host.IsFullScreen() != fullScreen)
                self->UpdateLayout(self->m_clientWidth, self->m_clientHeight);  // the picture loses or gets its strip
            return 0;
        }
        // With no host to receive it, the event's message would stay in the table, so it is taken
        // out and deleted.
        delete GetMessageObjectTable().Take(int32_t(wParam));
        return 0;
    case platform::WM_DESTROY:
        // The timers go first, so that no further tick reaches a half dismantled player. The
        // settings are saved before the parts are taken down, and the mirror goes last because
        // ending the earlier parts may still touch the display.
        self->m_closing = true;
        platform::KillTimer(hwnd, TIMER_FAST_TICK);
        platform::KillTimer(hwnd, TIMER_REFRESH_WINDOW);
        CZnBaseThread::SafeCall([&] { self->SavePlayerConfig(); });
        self->m_host.Destroy();
        self->UnregisterFromMessageLoop();
        ForgetPlayer(hwnd);
        self->m_mirror.reset();  // the display's window goes with it
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
