// The player window's stage machine on the test's own thread, driven tick by tick
// under the manual clock, with the transceiver's and the media surface's answers
// handed in as the window receives them.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Clock.h"
#include "player/ZnBufferBar.h"
#include "player/ZnMediaSurface.h"
#include "player/tests/PlayerTestSupport.h"
#include "transceiver/ZnFtBufferMap.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace player_test;
using S = CZnPlayerStage;
// Plays the part of everything around the player window: channel details, the transport address,
// play states and loaded pages are handed in by direct calls, and timer ticks then let the window
// act on them. Results are read from the window's stage and from the commands recorded by the fake
// display. A channel gets as far as opening its stream only with both a detail and a transport
// address, which is why many tests begin with the helper that supplies the two. The full screen
// test alone goes through the message queue, so it has to pump it.
constexpr uint32_t kFile = 7;
constexpr int32_t kSurface = CZnAxDialogWindowsMediaPlayer::kWindowId;

class PlayerStageTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        player = std::make_unique<CZnDialogMediaPlayer>();
        player->SetFile(kFile);
        hwnd = player->Create();
        ASSERT_NE(hwnd, 0u);
    }
    void TearDown() override {
        // The window goes first, so that anything its destruction sends to the display still finds
        // a backend.
        player.reset();
        SetDisplayBackend(nullptr);
    }

    // The file and result arguments exist for answers the window must ignore: another channel's
    // number, or a result other than 0.
    void Detail(const std::map<int32_t, uint32_t>& numbers, const std::map<int32_t, std::u16string>& texts = {},
                uint32_t file = kFile, uint32_t result = 0) {
        player->OnListSingleFileResponse(*DetailResponse(file, numbers, texts, result));
    }
    void Transport() {
        CZnParamMessage response;
        response.SetParamUInt(PARAM_RESULT_CODE, 0);
        response.SetParamString(PARAM_TRANSPORT_BASE_URL, u"http://127.0.0.1:15900");
        player->OnRetrieveUnicastTransportResponse(response);
    }
    void PlayState(uint32_t state) {
        CZnParamMessage notify;
        notify.SetParamUInt(PARAM_PLAY_STATE, state);
        player->OnPlayerPlayStateChangeNotify(notify);
    }
    void PageLoaded(const std::u16string& url) {
        CZnParamMessage notify;
        notify.SetParamString(PARAM_URL, url);
        player->OnBrowserNavigateCompleteNotify(notify);
    }
    // 100-ms ticks of the window's fast timer.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The clock moves before the timer fires, so the handler already sees the 100 ms as
            // passed; ten ticks make exactly one second.
            clock.Advance(100);
            player->OnTimer(CZnDialogMediaPlayer::TIMER_FAST_TICK);
        }
    }
    // Ticks until the stage is `state`, at most `limit` ticks; the ticks taken.
    int TickUntil(uint32_t state, int limit = 300) {
        // Returns 0 when the stage is already reached, and the limit when it never is. The default
        // of 300 is above every bound the tests compare with, so one EXPECT_LT checks both that
        // the stage came and that it came in time.
        int ticks = 0;
        while (player->GetStage() != state && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
    std::vector<std::vector<std::u16string>> Surface() const { return ControlCommands(display, hwnd, kSurface); }
    // Runs the machine to the player preparation with the stream ready.
    void ToPreparePlayerProcessing() {
        // 30 buffered seconds make the channel ready without any waiting, and the local id names
        // the stream to open. With the transport address also known, a single tick is enough.
        Detail({{PARAM_BUFFERED_SECONDS, 30}, {PARAM_LOCAL_ID, 5}});
        Transport();
        Tick();
        // A failed ASSERT leaves only this helper; the calling test carries on, so its later
        // failures may merely follow from this one.
        ASSERT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING))
            << S::StateName(player->GetStage());
    }

    platform::ManualClock clock;
    // Declared after the clock it refers to and before the player, so the manual clock is in force
    // for the player's whole life and is released before it is destroyed.
    platform::ScopedClock scopedClock{clock};
    CZnFakeDisplayBackend display;
    std::unique_ptr<CZnDialogMediaPlayer> player;
    platform::HWND hwnd = 0;
};

TEST_F(PlayerStageTest, AChannelWithoutAnnouncementPlaysTheLocalStreamOnceItPlaysForASecond) {
    Tick();
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST));  // no detail yet
    ToPreparePlayerProcessing();
    ASSERT_FALSE(Surface().empty());
    // The stream address is built from the transport address and the detail: the scheme turns from
    // http to mmsh, host and port stay, and local id 5 becomes "5.asf".
    EXPECT_EQ(Surface().front(), (std::vector<std::u16string>{media_surface::kOpen, u"mmsh://127.0.0.1:15900/5.asf"}));
    EXPECT_EQ(LastShown(display, hwnd, kSurface), true);

    PlayState(media_surface::kPlayStatePlaying);
    Tick(9);  // playing for less than a second
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    // The tenth tick completes 1000 ms of playing, which is what lets the curtains start to open.
    Tick();
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_SHOW_PLAYER_PROCESSING));
    EXPECT_LT(TickUntil(S::STAGE_STATE_PLAYING), 30);
    // The curtains are open: both hidden, the picture shows.
    EXPECT_EQ(LastShown(display, hwnd, CZnDialogMediaPlayer::kLeftCurtainId), false);
    EXPECT_EQ(LastShown(display, hwnd, CZnDialogMediaPlayer::kRightCurtainId), false);
}

TEST_F(PlayerStageTest, BufferingThatStopsWithinTheSecondKeepsWaiting) {
    ToPreparePlayerProcessing();
    PlayState(media_surface::kPlayStatePlaying);
    Tick(5);
    PlayState(media_surface::kPlayStateBuffering);
    // 500 ms of playing and 2 seconds of buffering exceed a second together, so this fails if
    // buffering time is counted as playing.
    Tick(20);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
}

TEST_F(PlayerStageTest, AFailedOpenIsTriedAgainAfterASecond) {
    ToPreparePlayerProcessing();
    // While the player is being prepared, a surface that reports ready has given up on the
    // address, and the next tick takes that as a failed open.
    PlayState(media_surface::kPlayStateReady);
    Tick();
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_FAILED));
    // Another state is reported before the retry, since ready during preparation is the very sign
    // of failure.
    PlayState(media_surface::kPlayStateTransitioning);
    Tick(9);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_FAILED));
    // 900 ms have passed in the failed stage; two more ticks go just beyond the second.
    Tick(2);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    // The stage alone would not prove a new attempt, so the open commands are counted: the first
    // one and the retry.
    int opens = 0;
    for (const auto& command : Surface())
        opens += command.front() == media_surface::kOpen ? 1 : 0;
    EXPECT_EQ(opens, 2);
}

TEST_F(PlayerStageTest, ReadinessFollowsTheLongestRunOfBufferedSeconds) {
    struct Case {
        std::optional<uint32_t> seconds;
        uint32_t waitSeconds;
        bool ready;
    };
    // 30 seconds are ready at once. From 15 to 29 the channel must also have waited about a
    // minute: 29 fails at 59 s and passes at 61 s. With 14, or with no number in the detail, even
    // 120 s do not help.
    const Case cases[] = {
        {std::nullopt, 120, false}, {14, 120, false}, {29, 0, false}, {29, 59, false},
        {29, 61, true},             {15, 61, true},   {30, 0, true},
    };
    for (const Case& c : cases) {
        // Each case needs a new window because the clock runs on between cases. The third starts
        // with the clock at 240 s and must still count as not having waited, so the wait is
        // measured from the window's own start.
        player = std::make_unique<CZnDialogMediaPlayer>();
        player->SetFile(kFile);
        hwnd = player->Create();
        std::map<int32_t, uint32_t> numbers;
        if (c.seconds)
            numbers[PARAM_BUFFERED_SECONDS] = *c.seconds;
        Detail(numbers);
        clock.Advance(c.waitSeconds * 1000);
        // No tick is needed: readiness is worked out from the detail and the clock at the moment
        // of asking.
        EXPECT_EQ(player->IsReadyToPlay(), c.ready) << c.seconds.value_or(0) << " after " << c.waitSeconds << " s";
    }
}

TEST_F(PlayerStageTest, TheAnnouncementShowsAtLeastFifteenSecondsAndIgnoresTheBlankPage) {
    const std::u16string page = u"http://127.0.0.1/announce.html";
    // Two buffered seconds are too few for playing, while the announcement address gives the
    // window something to show meanwhile.
    Detail({{PARAM_BUFFERED_SECONDS, 2}, {PARAM_LOCAL_ID, 5}}, {{PARAM_STARTUP_ANNOUNCE_URL, page}});
    Transport();
    Tick();
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING));
    EXPECT_EQ(player->GetBrowserAddress(), page);
    PageLoaded(u"about:blank");
    Tick();
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING));
    PageLoaded(page);
    Tick();
    EXPECT_TRUE(player->IsBrowserVisible());
    EXPECT_LT(TickUntil(S::STAGE_STATE_ANNOUNCING), 30);

    // Ready at once, yet the announcement stays its 15 seconds.
    Detail({{PARAM_BUFFERED_SECONDS, 30}, {PARAM_LOCAL_ID, 5}}, {{PARAM_STARTUP_ANNOUNCE_URL, page}});
    // 140 ticks are 14 seconds of announcing. The next check allows fewer than 20 more, so the
    // stage must end before 16 seconds.
    Tick(140);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_ANNOUNCING));
    // The stream is not opened behind the announcement until its time is up.
    EXPECT_TRUE(Surface().empty());
    EXPECT_LT(TickUntil(S::STAGE_STATE_ANNOUNCING_AND_PREPARE_PLAYER_PROCESSING), 20);
    EXPECT_EQ(Surface().size(), 3u);  // the address, then volume and mute

    PlayState(media_surface::kPlayStatePlaying);
    // These 6 seconds cover the second of playing as well as the change from the page to the
    // picture.
    EXPECT_LT(TickUntil(S::STAGE_STATE_PLAYING), 60);
    EXPECT_FALSE(player->IsBrowserVisible());
}

TEST_F(PlayerStageTest, AnEmptyAnnouncementAddressCountsAsNone) {
    Detail({{PARAM_BUFFERED_SECONDS, 2}}, {{PARAM_STARTUP_ANNOUNCE_URL, u""}});
    // With 2 buffered seconds and no transport address, the announcement is the only way forward,
    // so 20 ticks without a change show that it was not taken.
    Tick(20);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST));
}

TEST_F(PlayerStageTest, SwitchingWhilePreparingClearsThePlayerAndWaitsASecondForTheNewDetail) {
    ToPreparePlayerProcessing();
    // The switch takes effect inside SetFile, before any tick: the stage goes back, the surface is
    // closed and hidden, and the old detail is dropped so that it cannot open the previous
    // channel's stream.
    player->SetFile(8);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST));
    EXPECT_EQ(Surface().back(), (std::vector<std::u16string>{media_surface::kClose}));
    EXPECT_EQ(LastShown(display, hwnd, kSurface), false);
    EXPECT_EQ(player->GetFileDetail(), nullptr);

    Detail({{PARAM_BUFFERED_SECONDS, 30}, {PARAM_LOCAL_ID, 9}}, {}, 8);
    Tick(8);  // within the second after the switch
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST));
    // The new detail is ready at once, so only the second's delay holds it back: 800 ms are too
    // few, 1100 ms are enough. The transport address is not handed in again; the one from before
    // the switch still serves.
    Tick(3);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    EXPECT_EQ(Surface().back(), (std::vector<std::u16string>{media_surface::kOpen, u"mmsh://127.0.0.1:15900/9.asf"}));
}

TEST_F(PlayerStageTest, SwitchingWhileTheAnnouncementLoadsGoesBackToTheStart) {
    Detail({{PARAM_BUFFERED_SECONDS, 2}}, {{PARAM_STARTUP_ANNOUNCE_URL, u"http://127.0.0.1/a.html"}});
    Tick();
    ASSERT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_PROCESSING));
    player->SetFile(8);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST));
    // A window that has just been made is in this stage too, so the restart value is what tells
    // the switch apart.
    EXPECT_EQ(player->GetStageRecord().GetRestart(), 1u);
}

TEST_F(PlayerStageTest, SwitchingWhilePlayingClosesTheCurtainsFirst) {
    ToPreparePlayerProcessing();
    PlayState(media_surface::kPlayStatePlaying);
    ASSERT_LT(TickUntil(S::STAGE_STATE_PLAYING), 60);
    // Unlike a switch during preparation, this one does not go straight back to the start. The old
    // picture is covered over several ticks, and the surface has been closed by the time the first
    // stage returns.
    player->SetFile(8);
    EXPECT_EQ(player->GetStage(), uint32_t(S::STAGE_STATE_HIDE_PLAYER_PROCESSING));
    EXPECT_LT(TickUntil(S::STAGE_STATE_PREPARE_ANNOUNCE_REQUEST), 30);
    EXPECT_EQ(Surface().back(), (std::vector<std::u16string>{media_surface::kClose}));
    EXPECT_EQ(LastShown(display, hwnd, CZnDialogMediaPlayer::kLeftCurtainId), true);
}

TEST_F(PlayerStageTest, AnswersForAnotherFileOrAnUnknownFileChangeNothing) {
    Detail({{PARAM_BUFFERED_SECONDS, 30}}, {{PARAM_DISPLAY_NAME, u"Jazz"}});
    // Either of these two answers would disturb the stored 30 if it were accepted: the first
    // carries 1 for file 9, the second has the right file but a failing result and no numbers.
    Detail({{PARAM_BUFFERED_SECONDS, 1}}, {}, 9);
    Detail({}, {}, kFile, 15);
    ASSERT_NE(player->GetFileDetail(), nullptr);
    EXPECT_EQ(player->GetFileDetail()->GetParamUInt(PARAM_BUFFERED_SECONDS), 30u);
    // The title is the channel's name.
    bool titled = false;
    // Control 0 stands for the window itself. The whole record is searched because other commands
    // may follow the title.
    for (const ZnDisplayCommand& command : display.Commands())
        titled |= command.kind == ZnDisplayCommand::Kind::kSetText && command.control == 0 && command.text == u"Jazz";
    EXPECT_TRUE(titled);
}

TEST_F(PlayerStageTest, TheBufferBarShowsTheMapAsTheTransceiverSendsIt) {
    ToPreparePlayerProcessing();
    PlayState(media_surface::kPlayStatePlaying);
    ASSERT_LT(TickUntil(S::STAGE_STATE_PLAYING), 60);
    auto response = DetailResponse(kFile, {{PARAM_FILE_STATE, 20}, {PARAM_LOCAL_ID, 5}});
    ZnFtBufferMap map;
    map.letters = "GGGHHN";
    map.percent = 83;
    map.held = 5;
    map.bufferedSeconds = 30;
    // The map travels inside an ordinary detail response, so it is put into the response before
    // that is handed to the window.
    PutBufferMapParams(map, response->GetDetail());
    player->OnListSingleFileResponse(*response);
    // The bar is redrawn by the refresh timer and not by the fast tick, so that timer is fired by
    // hand.
    player->OnTimer(CZnDialogMediaPlayer::TIMER_REFRESH_WINDOW);
    const auto commands = ControlCommands(display, hwnd, CZnDialogMediaPlayer::kBufferBarId);
    ASSERT_FALSE(commands.empty());
    // The display records only strings, so the last command is parsed back into a spec before its
    // fields are compared.
    const std::optional<ZnBufferBarSpec> shown = BufferBarSpecFromArgs(commands.back());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->playing);
    EXPECT_EQ(shown->map, u"GGGHHN");
    EXPECT_EQ(shown->fillPercent, 83u);
    EXPECT_EQ(LastShown(display, hwnd, CZnDialogMediaPlayer::kBufferBarId), true);
}

TEST_F(PlayerStageTest, TheStatusLineTellsHowFarTheChannelIs) {
    struct Case {
        std::map<int32_t, uint32_t> detail;
        uint32_t waitSeconds;
        std::u16string text;
        std::u16string stateText = {};
    };
    // The rows show which text wins. Buffering progress beats the source's refusal, and a refusal
    // or an unreadable stream beats both "Connecting" and the offline text that otherwise appears
    // after 61 s. An age of 86401 overrides the value beside it, so quality 500 and audience 3
    // both read "Expired". Quality 99 and 100 lie on either side of the edge between "No Signal"
    // and "Worst".
    const Case cases[] = {
        {{}, 0, u"Connecting, Quality: Detecting, Audiences: Detecting"},
        {{{PARAM_QUALITY, 99}, {PARAM_AUDIENCE_COUNT, 0}}, 0, u"Connecting, Quality: No Signal, Audiences: Few"},
        {{{PARAM_QUALITY, 100}, {PARAM_AUDIENCE_COUNT, 15}}, 0, u"Connecting, Quality: Worst, Audiences: Normal"},
        {{{PARAM_QUALITY, 1200}, {PARAM_AUDIENCE_COUNT, 2048}}, 0, u"Connecting, Quality: Perfect, Audiences: Massive"},
        {{{PARAM_QUALITY, 500}, {PARAM_QUALITY_AGE, 86401}, {PARAM_AUDIENCE_COUNT, 3}, {PARAM_AUDIENCE_AGE, 86401}},
         0,
         u"Connecting, Quality: Expired, Audiences: Expired"},
        {{{PARAM_BUFFER_MAP_READY, 12}}, 0, u"Buffering. 12 seconds completed."},
        {{}, 61, u"Still connecting but channel seems to be offline"},
        // The transceiver knows why: its source refused the stream.
        {{}, 0, u"Source answered 404 Not Found", u"404 Not Found"},
        {{}, 61, u"Source answered 404 Not Found", u"404 Not Found"},
        {{{PARAM_BUFFER_MAP_READY, 3}}, 0, u"Buffering. 3 seconds completed.", u"404 Not Found"},
        // Or its source sends bytes it cannot read.
        {{{PARAM_SOURCE_UNREADABLE, 1}}, 0, u"Source sends no stream this program can read"},
        {{{PARAM_SOURCE_UNREADABLE, 1}}, 61, u"Source sends no stream this program can read"},
    };
    for (const Case& c : cases) {
        player = std::make_unique<CZnDialogMediaPlayer>();
        player->SetFile(kFile);
        hwnd = player->Create();
        Detail(c.detail, {{PARAM_FILE_STATE_TEXT, c.stateText}});
        clock.Advance(c.waitSeconds * 1000);
        Tick();
        // The text is checked only after both timers have run: the fast tick for the stage, then
        // the refresh for what the window shows.
        player->OnTimer(CZnDialogMediaPlayer::TIMER_REFRESH_WINDOW);
        EXPECT_EQ(player->GetStatusText(), c.text);
    }
}

} // namespace

namespace {

// Window 0 as the filter takes messages for every window of this thread. The loop ends when the
// queue is empty, so messages posted while others are handled are drained too.
void PumpOwnQueue() {
    platform::MSG msg;
    while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
        platform::DispatchMessageW(&msg);
}

// A handle of 0 means the body was not stored, and then nothing is posted. True says only that the
// message is queued; it is handled at the next pump.
bool PostBody(platform::HWND window, platform::UINT message, CZnParamMessage* body) {
    const int32_t handle = GetMessageObjectTable().Store(body);
    return handle != 0 && platform::PostMessageW(window, message, platform::WPARAM(handle), 0);
}

std::vector<std::u16string> FullScreenCommand() { return {media_surface::kFullScreen, u"1"}; }

TEST_F(PlayerStageTest, FullScreenIsRefusedUnlessTheChannelPlays) {
    ToPreparePlayerProcessing();
    ASSERT_TRUE(PostBody(hwnd, MSG_ENTER_FULL_SCREEN_REQUEST, new CZnParamMessage));
    PumpOwnQueue();
    // The surface already holds commands from the opening, so each one is checked instead of
    // expecting an empty list.
    for (const auto& command : Surface())
        EXPECT_NE(command, FullScreenCommand());
    PlayState(media_surface::kPlayStatePlaying);
    ASSERT_LT(TickUntil(S::STAGE_STATE_PLAYING), 60);
    // The same request as before, with only the stage changed, so the stage alone decides whether
    // it is granted.
    ASSERT_TRUE(PostBody(hwnd, MSG_ENTER_FULL_SCREEN_REQUEST, new CZnParamMessage));
    PumpOwnQueue();
    EXPECT_EQ(Surface().back(), FullScreenCommand());
}

} // namespace
