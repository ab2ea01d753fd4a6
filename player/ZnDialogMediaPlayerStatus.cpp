// The player window's status line: what it tells the user while the channel is
// fetched and played, from the stage, the file detail and the status texts of the
// media player and the announcement.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnLocalizedString.h"
#include "player/ZnBufferBar.h"
#include "ui/ZnChannelRecord.h"
#include "ui/ZnDisplayBackend.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <bit>
#include <string>

namespace {
constexpr int32_t kConnecting = 10375;
constexpr int32_t kBuffering = 10376;
// The hundreds of the quality pick the words: 750 gives 7 and so text 10384.
constexpr int32_t kQualityWords = 10377;   // 10377 + quality / 100, up to 10387
constexpr int32_t kAudienceWords = 10388;  // 10388 + bit length of the count, up to 10404
constexpr int32_t kAudienceLast = 10404;
constexpr int32_t kDetecting = 10410;
constexpr int32_t kExpired = 10411;
constexpr int32_t kOffline = 10412;
// The age tests use >=, so an age of 86400 still shows its words and 86401 is the first that
// counts as expired.
constexpr uint32_t kExpiredAge = 86401;
constexpr int64_t kFreshSeconds = 5;
constexpr int64_t kOfflineAfter = 60;
constexpr uint32_t kBrowserStatusQuietMs = 2000;

// An empty text is not fresh however new its stamp is, so UpdateStatusText falls through to its
// next choice instead of blanking the line.
bool IsFresh(const std::u16string& text, int64_t stamp) {
    return !text.empty() && !HasSecondsElapsed(stamp, kFreshSeconds);
}
} // namespace

void CZnDialogMediaPlayer::OnPlayerStatusChangeNotify(const CZnParamMessage& notify) {
    const std::u16string text = notify.GetParamString(PARAM_STATUS_TEXT, true);
    // A repeated text leaves here before the time is stamped, so sending the same words again does
    // not keep them fresh for longer.
    if (text == m_playerStatus)
        return;
    // Text and time must both be stored before UpdateStatusText, which reads them to decide what
    // to show.
    m_playerStatus = text;
    m_playerStatusTime = platform::Time64();
    UpdateStatusText();
}

void CZnDialogMediaPlayer::OnBrowserStatusTextNotify(const CZnParamMessage& notify) {
    const std::u16string text = notify.GetParamString(PARAM_STATUS_TEXT, true);
    if (text == m_browserStatus)
        return;
    // Once a page load is stamped, texts arriving within the next 2000 ms are dropped; a stamp of
    // 0 switches this test off. A dropped text is not stored, so the same text passes the
    // comparison above when it comes again later.
    if (m_pageLoadedClock != 0 && !HasClockElapsed(m_pageLoadedClock, kBrowserStatusQuietMs))
        return;
    m_browserStatus = text;
    m_browserStatusTime = platform::Time64();
    UpdateStatusText();
}

// The first cause that applies wins: a ready buffer map, then the source's answer, then the
// offline limit, and last the quality and audience words. A missing m_fileDetail skips the first
// two and leaves both words at "detecting".
std::u16string CZnDialogMediaPlayer::FormatConnectingStatus() const {
    if (m_fileDetail && m_fileDetail->HasParam(PARAM_BUFFER_MAP_READY))
        return FormatPlaceholders(GetLocalizedString(kBuffering),
                                  platform::Utf8ToUtf16(std::to_string(m_fileDetail->GetParamUInt(PARAM_BUFFER_MAP_READY))));
    // The source refused the stream: say what it answered rather than guess.
    if (m_fileDetail)
        if (std::u16string cause = SourceAnswerText(*m_fileDetail); !cause.empty())
            return cause;
    // Counted from the file switch, so after the limit known quality and audience values no longer
    // show.
    if (HasSecondsElapsed(m_fileSwitchTime, kOfflineAfter))
        return GetLocalizedString(kOffline);
    std::u16string quality = GetLocalizedString(kDetecting);
    std::u16string audience = quality;
    if (m_fileDetail && m_fileDetail->HasParam(PARAM_QUALITY)) {
        // Steps above 10 are held at 10: a quality of 1200 gives 12, which becomes 10 and so text
        // 10387, the last of its range.
        const uint32_t q = m_fileDetail->GetParamUInt(PARAM_QUALITY) / 100;
        quality = m_fileDetail->GetParamUInt(PARAM_QUALITY_AGE) >= kExpiredAge
                      ? GetLocalizedString(kExpired)
                      : GetLocalizedString(kQualityWords + int32_t(q <= 10 ? q : 10));
    }
    if (m_fileDetail && m_fileDetail->HasParam(PARAM_AUDIENCE_COUNT)) {
        // Each doubling of the count moves one text on: 0 has bit length 0 and gives 10388, 5 has
        // 3 and gives 10391, 65535 has 16 and gives 10404. Larger counts would run past the range
        // and are held at kAudienceLast.
        const int32_t id = kAudienceWords + int32_t(std::bit_width(m_fileDetail->GetParamUInt(PARAM_AUDIENCE_COUNT)));
        audience = m_fileDetail->GetParamUInt(PARAM_AUDIENCE_AGE) >= kExpiredAge
                       ? GetLocalizedString(kExpired)
                       : GetLocalizedString(id <= kAudienceLast ? id : kAudienceLast);
    }
    return FormatPlaceholders(GetLocalizedString(kConnecting), quality, audience);
}

// The user's stop outranks each stage. Freshness is judged only when this runs, so a text older
// than kFreshSeconds stays visible until the next call. While playing, the player's text is shown
// whatever its age, even when empty.
void CZnDialogMediaPlayer::UpdateStatusText() {
    const uint32_t s = m_stage.GetState();
    const bool browserFresh = IsFresh(m_browserStatus, m_browserStatusTime);
    const bool playerFresh = IsFresh(m_playerStatus, m_playerStatusTime);
    if (m_stoppedByUser)
        SetStatusText(StoppedText());
    else if (s <= 1)
        SetStatusText(u"");
    else if (s <= 9)
        SetStatusText(FormatConnectingStatus());
    else if (s <= 14)
        SetStatusText(browserFresh ? m_browserStatus : FormatConnectingStatus());
    else if (s <= 18)
        SetStatusText(browserFresh ? m_browserStatus : playerFresh ? m_playerStatus : FormatConnectingStatus());
    else if (s >= 23 && s <= 30)
        SetStatusText(playerFresh ? m_playerStatus : FormatConnectingStatus());
    else if (s == CZnPlayerStage::STAGE_STATE_PLAYING)
        SetStatusText(m_playerStatus);
    // 19-22 and 32-35 keep what is shown
}

void CZnDialogMediaPlayer::SetStatusText(const std::u16string& text) {
    // Without a mirror the text is not remembered either, so the same text still goes out once
    // there is one. The comparison matters because the control bar sends each text it is given.
    if (text == m_statusText || !m_mirror)
        return;
    m_statusText = text;
    m_controlBar.SetStatusText(text);
}

void CZnDialogMediaPlayer::UpdateStatusIcon() {
    constexpr int32_t kIconPlaying = 286;
    constexpr int32_t kIconBuffering = 298;
    constexpr int32_t kIconOffline = 307;
    constexpr int32_t kIconConnecting = 315;
    // Connecting is what remains when no test below matches. The buffer map is tested before the
    // time limit, as in FormatConnectingStatus, so icon and text agree on a channel that buffers
    // for over a minute.
    int32_t icon = kIconConnecting;
    if (m_stage.GetState() == CZnPlayerStage::STAGE_STATE_PLAYING)
        icon = kIconPlaying;
    else if (m_fileDetail && m_fileDetail->HasParam(PARAM_BUFFER_MAP_READY))
        icon = kIconBuffering;
    else if (HasSecondsElapsed(m_fileSwitchTime, kOfflineAfter))
        icon = kIconOffline;
    m_controlBar.SetStatusIcon(icon);
}

void CZnDialogMediaPlayer::UpdateBufferBar() {
    const bool playing = m_stage.GetState() == CZnPlayerStage::STAGE_STATE_PLAYING;
    m_controlBar.ShowBufferBar(playing || (m_fileDetail && m_fileDetail->HasParam(PARAM_BUFFER_MAP_READY)));
    const std::optional<ZnBufferBarSpec> spec = BufferBarSpecOf(m_fileDetail.get(), m_stage.GetState());
    // Without a spec the command goes out alone, with no values after it.
    std::vector<std::u16string> args = spec ? BufferBarArgs(*spec) : std::vector<std::u16string>{kBufferBarCommand};
    if (m_mirror)
        m_mirror->SetControlCommand(kBufferBarId, std::move(args));
}
