// The player window's stage machine: what the window shows while its channel is
// fetched, one handler per stage state. A handler that changes the state and
// returns 1 lets the new state run at once; one that returns 0 ends the run.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "player/ZnMediaSurface.h"

#include <string>

using S = CZnPlayerStage;

namespace {
// Buffered seconds at which playback may start at once. The smaller amount below is accepted only
// when kReadyWait seconds have passed since the channel was switched.
constexpr uint32_t kReadySeconds = 30;
constexpr uint32_t kReadySecondsAfterWait = 15;
constexpr int64_t kReadyWait = 60;
// Seconds the announcement stays up once the stage is in the announcing state, even when the
// stream is ready sooner.
constexpr int64_t kAnnounceAtLeast = 15;
// This pause and the two below are in milliseconds on the tick clock, while the values above are
// whole seconds.
constexpr uint32_t kRestartPauseMs = 1000;
constexpr uint32_t kPlayingForMs = 1000;
constexpr uint32_t kRetryMs = 1000;
} // namespace

// Maps a state number to its handler by position, so the order here must match the numbering in
// CZnPlayerStage. A state added there without an entry here would leave the last slots as null
// member pointers, which RunStageState would then call.
const std::array<CZnDialogMediaPlayer::StageHandler, CZnPlayerStage::kStateCount>&
CZnDialogMediaPlayer::StageHandlers() {
    using P = CZnDialogMediaPlayer;
    static const std::array<StageHandler, CZnPlayerStage::kStateCount> handlers = {
        &P::RunStage_StateInit,                                     // 0
        &P::RunStage_StateStandby,                                  // 1
        &P::RunStage_StatePrepareAnnounceRequest,                   // 2
        &P::RunStage_StatePrepareAnnounceProcessing,                // 3
        &P::RunStage_StatePrepareAnnounceSuccess,                   // 4
        &P::RunStage_StatePrepareAnnounceFailed,                    // 5
        &P::RunStage_StateShowAnnounceRequest,                      // 6
        &P::RunStage_StateShowAnnounceProcessing,                   // 7
        &P::RunStage_StateShowAnnounceSuccess,                      // 8
        &P::RunStage_StateFailed,                                   // 9
        &P::RunStage_StateAnnouncing,                               // 10
        &P::RunStage_StateHideAnnounceRequest,                      // 11
        &P::RunStage_StateHideAnnounceProcessing,                   // 12
        &P::RunStage_StateHideAnnounceSuccess,                      // 13
        &P::RunStage_StateFailed,                                   // 14
        &P::RunStage_StateAnnouncingAndPreparePlayerRequest,        // 15
        &P::RunStage_StateAnnouncingAndPreparePlayerProcessing,     // 16
        &P::RunStage_StateAnnouncingAndPreparePlayerSuccess,        // 17
        &P::RunStage_StateAnnouncingAndPreparePlayerFailed,         // 18
        &P::RunStage_StatePlayerPreparedAndHideAnnounceRequest,     // 19
        &P::RunStage_StatePlayerPreparedAndHideAnnounceProcessing,  // 20
        &P::RunStage_StatePlayerPreparedAndHideAnnounceSuccess,     // 21
        &P::RunStage_StateFailed,                                   // 22
        &P::RunStage_StatePreparePlayerRequest,                     // 23
        &P::RunStage_StatePreparePlayerProcessing,                  // 24
        &P::RunStage_StatePreparePlayerSuccess,                     // 25
        &P::RunStage_StatePreparePlayerFailed,                      // 26
        &P::RunStage_StateShowPlayerRequest,                        // 27
        &P::RunStage_StateShowPlayerProcessing,                     // 28
        &P::RunStage_StateShowPlayerSuccess,                        // 29
        &P::RunStage_StateFailed,                                   // 30
        &P::RunStage_StatePlaying,                                  // 31
        &P::RunStage_StateHidePlayerRequest,                        // 32
        &P::RunStage_StateHidePlayerProcessing,                     // 33
        &P::RunStage_StateHidePlayerSuccess,                        // 34
        &P::RunStage_StateFailed,                                   // 35
    };
    return handlers;
}

// Runs handlers until one returns 0 or leaves the state unchanged. The changed mark is cleared
// before each handler, so it tells only what that handler did: a handler that returns 1 without a
// new state ends the loop too. When a handler sets a state and returns 0, that state's handler
// first runs on the next call.
int CZnDialogMediaPlayer::RunStage() {
    do {
        m_stage.ClearChanged();
        if (RunStageIter() == 0)
            return 0;
    } while (m_stage.IsChanged());
    return 1;
}

int CZnDialogMediaPlayer::RunStageIter() { return RunStageState(); }

int CZnDialogMediaPlayer::RunStageState() {
    const uint32_t state = m_stage.GetState();
    // The array index is not checked by operator[], so a state number past the table must be
    // stopped here.
    if (state >= CZnPlayerStage::kStateCount) {
        ZN_DEBUG_FLAG("player stage outside its states");
        return 0;
    }
    return (this->*StageHandlers()[state])();
}

// Decides by the buffered seconds in the last file information; without that information or that
// value the answer is no. With 20 seconds buffered, for example, the channel is not ready 40
// seconds after the switch (20 < 30 and the wait is not over), but is once the 60 second wait has
// passed, since 20 >= 15.
bool CZnDialogMediaPlayer::IsReadyToPlay() const {
    if (!m_fileDetail || !m_fileDetail->HasParam(PARAM_BUFFERED_SECONDS))
        return false;
    const uint32_t seconds = m_fileDetail->GetParamUInt(PARAM_BUFFERED_SECONDS);
    return seconds >= kReadySeconds ||
           (seconds >= kReadySecondsAfterWait && HasSecondsElapsed(m_fileSwitchTime, kReadyWait));
}

// Joins the transport base and the channel's local id, so id 7 gives the base followed by
// "/7.asf". Without file information the id is 0. The base is not checked here; PreparePlayer does
// that before it calls.
std::u16string CZnDialogMediaPlayer::BuildStreamUrl() const {
    const int32_t localId = m_fileDetail ? int32_t(m_fileDetail->GetParamUInt(PARAM_LOCAL_ID)) : 0;
    return m_transportBase + u"/" + platform::Utf8ToUtf16(std::to_string(localId)) + u".asf";
}

// The way out of the two processing states in which the host is starting; in other states it does
// nothing. It only sets the state, and the handler of that state runs with the next stage run.
void CZnDialogMediaPlayer::CheckPlayerStarted() {
    const uint32_t state = m_stage.GetState();
    uint32_t started = 0;
    uint32_t failed = 0;
    if (state == S::STAGE_STATE_PREPARE_PLAYER_PROCESSING) {
        started = S::STAGE_STATE_PREPARE_PLAYER_SUCCESS;
        failed = S::STAGE_STATE_PREPARE_PLAYER_FAILED;
    } else if (state == S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_PROCESSING) {
        started = S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_SUCCESS;
        failed = S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_FAILED;
    } else {
        return;
    }
    // Playing must have lasted a second before it counts as started, so a short flicker of that
    // state does not open the picture. Falling back to ready means the start failed.
    if (m_playState == media_surface::kPlayStatePlaying && HasClockElapsed(m_playStateClock, kPlayingForMs))
        m_stage.SetState(started);
    else if (m_playState == media_surface::kPlayStateReady)
        m_stage.SetState(failed);
}

// Shared last step of both player request states. While the base is unknown the state stays as it
// is, so the request handler comes back here on later runs until the base has arrived.
int CZnDialogMediaPlayer::PreparePlayer(uint32_t next) {
    if (m_transportBase.empty()) {
        TryRetrieveBroadcastTransport();
        return 0;
    }
    // A picture the user stopped waits for Play.
    SetPicture(m_stoppedByUser ? std::u16string() : BuildStreamUrl());
    m_stage.SetState(next);
    return 1;
}

// Init and standby wait for nothing: the first run passes through both and goes on to the
// announcement request.
int CZnDialogMediaPlayer::RunStage_StateInit() {
    m_stage.SetState(S::STAGE_STATE_STANDBY);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateStandby() {
    m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST);
    return 1;
}

// Start of every round, and where each restart ends up. It goes straight to the player when enough
// is buffered, otherwise to the announcement page; with neither a ready stream nor a page address
// it waits in this state.
int CZnDialogMediaPlayer::RunStage_StatePrepareAnnounceRequest() {
    if (m_stage.GetRestart()) {
        // The state is unchanged here, so returning 1 still ends the run and the pause is tested
        // again on the next one.
        if (!HasClockElapsed(m_stage.GetChangedAtClock(), kRestartPauseMs))
            return 1;
        // The restart mark is dropped only here. The handlers that wind the old picture or page
        // down just read it, because they still need it to choose their way back to this state.
        m_stage.SetRestart(0);
    }
    if (!m_fileDetail)
        return 0;
    if (IsReadyToPlay()) {
        m_stage.SetState(S::STAGE_STATE_PREPARE_PLAYER_REQUEST);
        return 1;
    }
    const std::u16string address = m_fileDetail->GetParamString(PARAM_STARTUP_ANNOUNCE_URL);
    if (address.empty())
        return 0;
    m_stage.SetAnnounceAddress(address);
    // The state is set before the navigation starts, so a page-loaded notification finds the stage
    // already waiting for it.
    m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING);
    NavigateBrowser(address);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StatePrepareAnnounceProcessing() {
    // Both reasons to give up on the page leave through the failed state, which then sorts out
    // whether to restart or to prepare the player.
    if (m_stage.GetRestart() || IsReadyToPlay()) {
        m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_FAILED);
        return 1;
    }
    return 0;  // the page-loaded notification moves on
}

int CZnDialogMediaPlayer::RunStage_StatePrepareAnnounceSuccess() {
    if (!IsWindowAlive())
        return 0;
    if (!m_browserVisible)
        ShowBrowser(true);
    m_stage.SetState(S::STAGE_STATE_SHOW_ANNOUNCE_REQUEST);
    return 1;
}

// Restart is tested before readiness, since the buffered seconds may belong to the round being
// abandoned.
int CZnDialogMediaPlayer::RunStage_StatePrepareAnnounceFailed() {
    if (m_stage.GetRestart()) {
        m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST);
        return 1;
    }
    if (IsReadyToPlay()) {
        m_stage.SetState(S::STAGE_STATE_PREPARE_PLAYER_REQUEST);
        return 1;
    }
    return 0;
}

// Returns 0 although the state changed: the curtains get time to move before the next run asks
// whether they are open.
int CZnDialogMediaPlayer::RunStage_StateShowAnnounceRequest() {
    OpenCurtains();
    m_stage.SetState(S::STAGE_STATE_SHOW_ANNOUNCE_PROCESSING);
    return 0;
}

int CZnDialogMediaPlayer::RunStage_StateShowAnnounceProcessing() {
    if (!AreCurtainsOpen())
        return 0;
    m_stage.SetState(S::STAGE_STATE_SHOW_ANNOUNCE_SUCCESS);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateShowAnnounceSuccess() {
    m_stage.SetState(S::STAGE_STATE_ANNOUNCING);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateAnnouncing() {
    if (m_stage.GetRestart()) {
        m_stage.SetState(S::STAGE_STATE_HIDE_ANNOUNCE_REQUEST);
        return 1;
    }
    // Counted from the entry into this state. A stream ready after 3 seconds still waits until the
    // 15 are over; one ready after 40 goes on at the next run.
    if (HasSecondsElapsed(m_stage.GetChangedAtTime(), kAnnounceAtLeast) && IsReadyToPlay()) {
        m_stage.SetState(S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_REQUEST);
        return 1;
    }
    return 0;
}

// Reached when a restart interrupts the announcement, whose page must be covered before it is
// taken away.
int CZnDialogMediaPlayer::RunStage_StateHideAnnounceRequest() {
    CloseCurtains();
    m_stage.SetState(S::STAGE_STATE_HIDE_ANNOUNCE_PROCESSING);
    return 0;
}

int CZnDialogMediaPlayer::RunStage_StateHideAnnounceProcessing() {
    if (!AreCurtainsClosed())
        return 0;
    m_stage.SetState(S::STAGE_STATE_HIDE_ANNOUNCE_SUCCESS);
    return 1;
}

// The page is blanked and hidden only now, behind closed curtains. The restart mark stays set for
// the request state, which clears it after its pause.
int CZnDialogMediaPlayer::RunStage_StateHideAnnounceSuccess() {
    m_stage.SetState(m_stage.GetRestart() ? S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST : S::STAGE_STATE_PREPARE_PLAYER_REQUEST);
    NavigateBrowser(u"about:blank");
    ShowBrowser(false);
    return 1;
}

// Prepares the player while the announcement still shows. Because the curtains are open, a restart
// has to go through hiding the announcement instead of straight back to the start.
int CZnDialogMediaPlayer::RunStage_StateAnnouncingAndPreparePlayerRequest() {
    if (m_stage.GetRestart()) {
        m_stage.SetState(S::STAGE_STATE_HIDE_ANNOUNCE_REQUEST);
        return 1;
    }
    if (!IsReadyToPlay())
        return 0;
    return PreparePlayer(S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_PROCESSING);
}

// CheckPlayerStarted moves on from here. A restart is not looked at in this state; it is seen in
// the request state after a failed start, or in the playing state after a successful one.
int CZnDialogMediaPlayer::RunStage_StateAnnouncingAndPreparePlayerProcessing() { return 0; }

int CZnDialogMediaPlayer::RunStage_StateAnnouncingAndPreparePlayerSuccess() {
    m_stage.SetState(S::STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_REQUEST);
    return 1;
}

// Retries without a pause. This cannot spin, because the processing state that follows the request
// ends the run.
int CZnDialogMediaPlayer::RunStage_StateAnnouncingAndPreparePlayerFailed() {
    m_stage.SetState(S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_REQUEST);
    return 1;
}

// Returns 1, so the curtains are tested in the same run and, if already closed, the stage goes on
// at once.
int CZnDialogMediaPlayer::RunStage_StatePlayerPreparedAndHideAnnounceRequest() {
    CloseCurtains();
    m_stage.SetState(S::STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_PROCESSING);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StatePlayerPreparedAndHideAnnounceProcessing() {
    if (!AreCurtainsClosed())
        return 0;
    m_stage.SetState(S::STAGE_STATE_PLAYER_PREPARED_AND_HIDE_ANNOUNCE_SUCCESS);
    return 1;
}

// Only hides the browser; unlike the restart path, it does not navigate it to a blank page.
int CZnDialogMediaPlayer::RunStage_StatePlayerPreparedAndHideAnnounceSuccess() {
    if (m_browserVisible)
        ShowBrowser(false);
    m_stage.SetState(S::STAGE_STATE_SHOW_PLAYER_REQUEST);
    return 0;
}

// Prepares the player behind closed curtains, with no announcement showing. A restart can
// therefore go straight back to the start with no curtain to close first.
int CZnDialogMediaPlayer::RunStage_StatePreparePlayerRequest() {
    if (m_stage.GetRestart()) {
        m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST);
        return 1;
    }
    if (!m_host.IsVisible())
        m_host.Show(true);
    if (!IsReadyToPlay())
        return 0;
    return PreparePlayer(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING);
}

int CZnDialogMediaPlayer::RunStage_StatePreparePlayerProcessing() {
    if (m_stage.GetRestart()) {
        // The host may already have the old channel's address, so it is taken away before the new
        // round begins.
        SetPicture(u"");
        m_host.Show(false);
        m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST);
        return 1;
    }
    return 0;  // the play-state check moves on
}

int CZnDialogMediaPlayer::RunStage_StatePreparePlayerSuccess() {
    m_stage.SetState(S::STAGE_STATE_SHOW_PLAYER_REQUEST);
    return 1;
}

// Waits a second in this state before trying again; the request state then checks the buffer
// afresh.
int CZnDialogMediaPlayer::RunStage_StatePreparePlayerFailed() {
    if (!HasClockElapsed(m_stage.GetChangedAtClock(), kRetryMs))
        return 0;
    m_stage.SetState(S::STAGE_STATE_PREPARE_PLAYER_REQUEST);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateShowPlayerRequest() {
    // On the path through the announcement nothing has shown the host yet, so it is shown here,
    // before the curtains open on it.
    if (!m_host.IsVisible())
        m_host.Show(true);
    OpenCurtains();
    m_stage.SetState(S::STAGE_STATE_SHOW_PLAYER_PROCESSING);
    return 0;
}

int CZnDialogMediaPlayer::RunStage_StateShowPlayerProcessing() {
    if (!AreCurtainsOpen())
        return 0;
    m_stage.SetState(S::STAGE_STATE_SHOW_PLAYER_SUCCESS);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateShowPlayerSuccess() {
    // The state is set first so that the parked full screen request is handled with the stage
    // already playing. Moving the request out empties the member, so it is served once.
    m_stage.SetState(S::STAGE_STATE_PLAYING);
    if (m_fullScreenWanted)
        OnEnterFullScreenRequest(std::move(m_fullScreenWanted));
    return 1;
}

// Playing ends only through a restart; a picture stopped by the user stays in this state.
int CZnDialogMediaPlayer::RunStage_StatePlaying() {
    if (!m_stage.GetRestart())
        return 0;
    m_stage.SetState(S::STAGE_STATE_HIDE_PLAYER_REQUEST);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateHidePlayerRequest() {
    CloseCurtains();
    // The bottom pane may have slid away during playback, so it is asked to come back out for the
    // next round.
    if (m_panes[kPaneBottom].GetState() != CZnSlidePane::kStateExtended)
        m_panes[kPaneBottom].SetRequest(CZnSlidePane::kRequestExtend);
    m_stage.SetState(S::STAGE_STATE_HIDE_PLAYER_PROCESSING);
    return 0;
}

int CZnDialogMediaPlayer::RunStage_StateHidePlayerProcessing() {
    if (!AreCurtainsClosed())
        return 0;
    m_stage.SetState(S::STAGE_STATE_HIDE_PLAYER_SUCCESS);
    return 1;
}

// Takes the address from the host and hides it once the curtains cover the picture. Playing comes
// this way only with the restart mark set, and the mark is kept for the request state.
int CZnDialogMediaPlayer::RunStage_StateHidePlayerSuccess() {
    if (!m_stage.GetRestart())
        return 0;
    m_stage.SetState(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST);
    SetPicture(u"");
    m_host.Show(false);
    return 1;
}

int CZnDialogMediaPlayer::RunStage_StateFailed() {
    ZN_DEBUG_FLAG("player stage in a state that nothing leads to");
    return 0;
}
