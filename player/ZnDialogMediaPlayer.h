#pragma once
// The window in which the user watches one channel ("Stream Player"), owned by
// the playback thread. It asks the stream transceiver every second for its
// channel's file information, and its stage machine (ZnDialogMediaPlayerStage.cpp)
// decides what shows: the closed curtains, the announcement page while the
// stream buffers, then the media player host playing the node's own local stream
// address. It keeps the player settings (volume, mute, always on top) and stops
// its channel when the user closes it, unless Shift or Control is held or the
// channel is locked.
#include "player/ZnAxDialogWindowsMediaPlayer.h"
#include "player/ZnDialogPlayerControl_LiveStream.h"
#include "player/ZnPlayerStage.h"
#include "player/ZnSlidePane.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CZnParamMessage;
struct ZnDisplayInput;

class CZnDialogMediaPlayer : public CZnAbstractWindow {
public:
    // Timers and child ids.
    static constexpr platform::UINT_PTR TIMER_REFRESH_WINDOW = 105;
    static constexpr platform::UINT_PTR TIMER_FAST_TICK = 117;
    static constexpr int32_t kBrowserId = 40006;
    static constexpr int32_t kLeftCurtainId = 40002;
    static constexpr int32_t kRightCurtainId = 40003;
    static constexpr int32_t kStatusStaticId = CZnDialogPlayerControl_LiveStream::kStatusId;
    static constexpr int32_t kBufferBarId = CZnDialogPlayerControl_LiveStream::kBufferBarId;
    static constexpr int32_t kBackgroundId = 40010;
    enum Pane : size_t { kPaneBottom = 0, kPaneLeft = 1, kPaneRight = 2 };

    CZnDialogMediaPlayer();
    ~CZnDialogMediaPlayer() override;

    // Switches the player to a channel (0 is refused). Before the window exists
    // it only records the channel and the time.
    void SetFile(uint32_t fileNumber);
    uint32_t GetFile() const { return m_fileNumber; }

    // Makes the window on the calling thread (shown through the display when
    // there is one); 0 when it could not be made.
    platform::HWND Create();
    // Marks the player closing, hides the announcement and destroys the window.
    void DestroyWindowNow();
    bool IsWindowAlive() const;
    bool IsClosing() const { return m_closing; }
    void SetClosing() { m_closing = true; }

    // Whether the user stopped the picture (Stop, or Space) and not played it again.
    bool IsStoppedByUser() const { return m_stoppedByUser; }
    // A picture plays in a window that is shown: the screen saver is held off.
    bool KeepsScreenAwake() const;
    bool IsMinimised() const { return m_minimised; }

    // The window on the screen (the display's own window state as last set).
    void Show(bool visible);
    bool IsVisible() const { return m_visible; }
    // Puts the window in front of the other players and takes the input.
    void BringToForeground();

    // Stage machine (ZnDialogMediaPlayerStage.cpp).
    int RunStage();
    int RunStageIter();
    int RunStageState();
    bool IsReadyToPlay() const;
    std::u16string BuildStreamUrl() const;
    void CheckPlayerStarted();
    uint32_t GetStage() const { return m_stage.GetState(); }
    const CZnPlayerStage& GetStageRecord() const { return m_stage; }

    // Message handlers (the window procedure calls them with the parked bodies).
    void OnTimer(platform::UINT_PTR id);
    void OnListSingleFileResponse(const CZnParamMessage& response);
    void OnRetrieveUnicastTransportResponse(const CZnParamMessage& response);
    void OnPlayerPlayStateChangeNotify(const CZnParamMessage& notify);
    void OnBrowserNavigateCompleteNotify(const CZnParamMessage& notify);
    void OnPlayerStatusChangeNotify(const CZnParamMessage& notify);
    void OnBrowserStatusTextNotify(const CZnParamMessage& notify);
    // The close box, Esc or Enter; `keys` as the display reported them.
    void OnCloseCommand(platform::LPARAM keys);

    const CZnParamMessage* GetFileDetail() const { return m_fileDetail.get(); }
    const std::u16string& GetTransportBase() const { return m_transportBase; }
    const std::u16string& GetStatusText() const { return m_statusText; }
    const CZnAxDialogWindowsMediaPlayer& GetHost() const { return m_host; }
    const CZnSlidePane& GetPane(Pane pane) const { return m_panes[pane]; }
    bool IsBrowserVisible() const { return m_browserVisible; }
    const std::u16string& GetBrowserAddress() const { return m_browserAddress; }
    int32_t GetVolume() const { return m_volume; }
    int32_t GetMute() const { return m_mute; }
    int32_t GetAlwaysOnTop() const { return m_alwaysOnTop; }
    const CZnDialogPlayerControl_LiveStream& GetControlBar() const { return m_controlBar; }
    const ZnRect& GetPictureArea() const { return m_pictureArea; }

    // WM_SIZE: lays the picture, the announcement, the curtains and the control bar
    // out for the new client size.
    void UpdateLayout(int32_t width, int32_t height);
    // A command of the window's controls (WM_COMMAND's control id).
    void OnCommand(int32_t control);
    // What the display reported (a new size, the volume slider).
    void OnDisplayInput(const ZnDisplayInput& input);

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    bool HandleParked(platform::UINT message, platform::WPARAM wParam);

    void OnInitDialog();
    void CreateChildWindows();
    void LoadPlayerConfig();
    void SavePlayerConfig();
    void RetrieveFileDetail();
    void TryRetrieveBroadcastTransport();
    void UpdateTitle();
    void UpdateStatusText();
    std::u16string FormatConnectingStatus() const;
    void SetStatusText(const std::u16string& text);
    // Shows the buffer bar while playing or once groups are buffered, with what it shows now.
    void UpdateBufferBar();
    void UpdateStatusIcon();
    // In full screen while playing, the bar slides away 3 s after the last move of
    // the cursor over the picture or the last use of the bar, and comes back with
    // the next one.
    void UpdateControlBarAutoHide();
    void PlaceCurtain(Pane pane);
    void PaintCurtains();
    void OnRetrievePlayerSettingsRequest(std::unique_ptr<CZnParamMessage> request);
    void OnChangePlayerSettingsRequest(const CZnParamMessage& request);
    void OnEnterFullScreenRequest(std::unique_ptr<CZnParamMessage> request);
    void OnPlayerMouseDownNotify();
    void OnApplyAlwaysOnTop();
    // Play/stop, full screen and the screen saver (ZnDialogMediaPlayerControls.cpp).
    void OnPlayStop();
    // Gives the host the stream address (empty: none) and shows the button to match.
    void SetPicture(const std::u16string& url);
    void UpdatePlayStop();
    static std::u16string StoppedText();
    void LeaveFullScreen();
    void UpdateKeepAwake();

    // Curtains and panes.
    void OpenCurtains();
    void CloseCurtains();
    bool AreCurtainsOpen() const;
    bool AreCurtainsClosed() const;
    double FullExtent(Pane pane) const;
    void RunSlidePane(Pane pane);
    void ShowControl(int32_t control, bool visible);
    void ShowBrowser(bool visible);
    void NavigateBrowser(const std::u16string& address);

    // Stage handlers, one per state.
    using StageHandler = int (CZnDialogMediaPlayer::*)();
    static const std::array<StageHandler, CZnPlayerStage::kStateCount>& StageHandlers();
    int RunStage_StateInit();
    int RunStage_StateStandby();
    int RunStage_StatePrepareAnnounceRequest();
    int RunStage_StatePrepareAnnounceProcessing();
    int RunStage_StatePrepareAnnounceSuccess();
    int RunStage_StatePrepareAnnounceFailed();
    int RunStage_StateShowAnnounceRequest();
    int RunStage_StateShowAnnounceProcessing();
    int RunStage_StateShowAnnounceSuccess();
    int RunStage_StateAnnouncing();
    int RunStage_StateHideAnnounceRequest();
    int RunStage_StateHideAnnounceProcessing();
    int RunStage_StateHideAnnounceSuccess();
    int RunStage_StateAnnouncingAndPreparePlayerRequest();
    int RunStage_StateAnnouncingAndPreparePlayerProcessing();
    int RunStage_StateAnnouncingAndPreparePlayerSuccess();
    int RunStage_StateAnnouncingAndPreparePlayerFailed();
    int RunStage_StatePlayerPreparedAndHideAnnounceRequest();
    int RunStage_StatePlayerPreparedAndHideAnnounceProcessing();
    int RunStage_StatePlayerPreparedAndHideAnnounceSuccess();
    int RunStage_StatePreparePlayerRequest();
    int RunStage_StatePreparePlayerProcessing();
    int RunStage_StatePreparePlayerSuccess();
    int RunStage_StatePreparePlayerFailed();
    int RunStage_StateShowPlayerRequest();
    int RunStage_StateShowPlayerProcessing();
    int RunStage_StateShowPlayerSuccess();
    int RunStage_StatePlaying();
    int RunStage_StateHidePlayerRequest();
    int RunStage_StateHidePlayerProcessing();
    int RunStage_StateHidePlayerSuccess();
    int RunStage_StateFailed();  // the Failed states: no state leads there
    // Gives the host the stream address when the base is known, else asks for it.
    int PreparePlayer(uint32_t next);

    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    CZnAxDialogWindowsMediaPlayer m_host;
    CZnDialogPlayerControl_LiveStream m_controlBar;
    int32_t m_clientWidth = 640;
    int32_t m_clientHeight = 480;
    bool m_stoppedByUser = false;
    // Full screen asked for while the picture was still on its way (the status
    // may already say "Playing" then): granted once the picture shows.
    std::unique_ptr<CZnParamMessage> m_fullScreenWanted;
    uint32_t m_barUsedClock = 0;
    CZnPlayerStage m_stage;
    std::array<CZnSlidePane, 3> m_panes;
    ZnRect m_pictureArea;
    std::u16string m_initialCaption;
    std::u16string m_title;
    bool m_closing = false;
    bool m_visible = false;
    bool m_minimised = false;

    // Settings and the values last read from or written to the settings file.
    int32_t m_volume = 50;
    int32_t m_mute = 0;
    int32_t m_alwaysOnTop = 0;
    int32_t m_savedVolume = 50;
    int32_t m_savedMute = 0;
    int32_t m_savedAlwaysOnTop = 0;

    // What the stage machine reads and writes.
    uint32_t m_fileNumber = 0;
    std::unique_ptr<CZnParamMessage> m_fileDetail;
    bool m_detailPending = false;
    int64_t m_fileSwitchTime = 0;
    std::u16string m_transportBase;
    uint32_t m_playState = 0;
    uint32_t m_playStateClock = 0;
    uint32_t m_pageLoadedClock = 0;
    bool m_browserVisible = false;
    std::u16string m_browserAddress;

    // Status line.
    std::u16string m_statusText;
    std::u16string m_playerStatus;
    int64_t m_playerStatusTime = 0;
    std::u16string m_browserStatus;
    int64_t m_browserStatusTime = 0;
};
