// What the user does with the player's picture: the control bar's commands, Play
// and Stop (the button, Space), full screen (the button, Esc), and holding the
// screen saver off while a picture plays. The play/stop button, the status line
// and the surface follow one fact: whether the host has a stream address, that
// is whether a picture plays or is on its way.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnLocalizedString.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "ui/ZnUrlLauncher.h"

namespace {
constexpr int32_t kStoppedText = 10218;
} // namespace

void CZnDialogMediaPlayer::OnCommand(int32_t control) {
    m_barUsedClock = platform::GetTickCount() | 1;
    switch (control) {
    case CZnDialogPlayerControl_LiveStream::kMuteId: m_controlBar.OnButtonClickedSwitchMute(); break;
    case CZnDialogPlayerControl_LiveStream::kFullId:
        // The same button leaves full screen.
        if (m_host.IsFullScreen() == 1)
            LeaveFullScreen();
        else
            m_controlBar.OnButtonClickedFull();
        break;
    case CZnDialogPlayerControl_LiveStream::kPlayStopId: OnPlayStop(); break;
    case CZnDialogPlayerControl_LiveStream::kOnTopId:
        m_alwaysOnTop = m_alwaysOnTop ? 0 : 1;
        OnApplyAlwaysOnTop();
        break;
    case kBrowserId:
        if (!m_browserAddress.empty() && m_browserAddress != u"about:blank")
            OpenUrlInBrowser(m_browserAddress);
        break;
    default: break;
    }
}

// Stop takes the picture and the sound away while the channel goes on; Play gives
// the stream back where it has got to meanwhile. Before the stage machine has handed the host an address there
// is nothing to stop or play.
void CZnDialogMediaPlayer::OnPlayStop() {
    if (!m_host.GetURL().empty()) {
        m_stoppedByUser = true;
        m_fullScreenWanted.reset();
        m_playerStatus.clear();
        // The stream keeps coming in the background: Play goes on where the
        // live stream is then, not back at the local server's start point.
        m_host.Hold();
        m_controlBar.SetPlaying(false);
    } else if (m_stoppedByUser) {
        m_stoppedByUser = false;
        m_playerStatus.clear();
        SetPicture(BuildStreamUrl());
    } else {
        return;
    }
    UpdatePlayStop();
    UpdateStatusText();
    UpdateKeepAwake();
}

void CZnDialogMediaPlayer::SetPicture(const std::u16string& url) {
    m_host.SetURL(url);
    m_controlBar.SetPlaying(!url.empty());
    UpdatePlayStop();
}

// Play/Stop acts on a stream address, or gives back the one the user stopped.
void CZnDialogMediaPlayer::UpdatePlayStop() { m_controlBar.EnablePlayStop(!m_host.GetURL().empty() || m_stoppedByUser); }

std::u16string CZnDialogMediaPlayer::StoppedText() { return GetLocalizedString(kStoppedText); }

void CZnDialogMediaPlayer::LeaveFullScreen() {
    m_host.LeaveFullScreen();
    UpdateLayout(m_clientWidth, m_clientHeight);  // the picture gets its strip back
}

bool CZnDialogMediaPlayer::KeepsScreenAwake() const {
    return m_stage.GetState() == CZnPlayerStage::STAGE_STATE_PLAYING && !m_host.GetURL().empty() && m_visible &&
           !m_minimised && !m_closing;
}

void CZnDialogMediaPlayer::UpdateKeepAwake() { m_host.SetKeepAwake(KeepsScreenAwake()); }
