// The player window's control bar and layout on the test's own thread with the
// fake display: mute and volume reach the media surface through the player, the
// mute button's image follows the volume, a new window size lays out the
// picture, the curtains and the bar; play/stop, full screen, the screen saver
// and the players' order follow what the user does.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "player/ZnMediaSurface.h"
#include "player/ZnPlayerBackground.h"
#include "player/ZnPlayerZOrder.h"
#include "player/tests/PlayerTestSupport.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace player_test;
using Bar = CZnDialogPlayerControl_LiveStream;
constexpr int32_t kSurface = CZnAxDialogWindowsMediaPlayer::kWindowId;

// Player, display and test share one thread, so posted messages take effect only when this runs.
// It loops until the queue is empty, which includes messages posted while others are being
// dispatched.
void PumpOwnQueue() {
    platform::MSG msg;
    while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
        platform::DispatchMessageW(&msg);
}

class PlayerControlBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        // The display has to be in place before Create, and the file is set first as well. The
        // answers fed in later carry the same number 7.
        player = std::make_unique<CZnDialogMediaPlayer>();
        player->SetFile(7);
        hwnd = player->Create();
        ASSERT_NE(hwnd, 0u);
        PumpOwnQueue();
    }
    void TearDown() override {
        // The player is destroyed while the display is still set, so that its window is taken down
        // through it.
        player.reset();
        SetDisplayBackend(nullptr);
    }
    // Where the display was last told to put a control.
    std::optional<ZnRect> LastPlace(int32_t control) const {
        // Stays empty when the control was never moved, so tests assert on the result before
        // reading it.
        std::optional<ZnRect> place;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kMove && command.window == hwnd && command.control == control)
                place = command.rect;
        return place;
    }
    std::optional<int32_t> LastIcon(int32_t control) const {
        std::optional<int32_t> icon;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kSetIcon && command.window == hwnd && command.control == control)
                icon = command.icon;
        return icon;
    }
    // Hands the input to the player directly, as the display would, and then lets the messages it
    // caused run before the test looks at the outcome.
    void Input(ZnDisplayInput input) {
        player->OnDisplayInput(input);
        PumpOwnQueue();
    }
    // Gives the host a surface address, so that it applies volume and mute.
    void PlayAnAddress() {
        CZnParamMessage response;
        response.SetParamUInt(PARAM_RESULT_CODE, 0);
        response.SetParamString(PARAM_TRANSPORT_BASE_URL, u"http://127.0.0.1:15900");
        player->OnRetrieveUnicastTransportResponse(response);
        // The stream address needs both answers: the base from the transport response and local id
        // 5 from this detail. The 30 buffered seconds let the player go past buffering.
        player->OnListSingleFileResponse(*DetailResponse(7, {{PARAM_BUFFERED_SECONDS, 30}, {PARAM_LOCAL_ID, 5}}));
        // The manual clock moves only here, so a timer call without this step would see no time
        // pass.
        clock.Advance(100);
        player->OnTimer(CZnDialogMediaPlayer::TIMER_FAST_TICK);
        PumpOwnQueue();
    }

    platform::ManualClock clock;
    // Declared after the clock it installs and before the player, so the player is gone before the
    // real clock returns.
    platform::ScopedClock scopedClock{clock};
    CZnFakeDisplayBackend display;
    std::unique_ptr<CZnDialogMediaPlayer> player;
    platform::HWND hwnd = 0;
};

TEST_F(PlayerControlBarTest, MuteAndVolumeReachTheSurfaceAndTheSettings) {
    PlayAnAddress();
    // Several checks below call back() on this list, which must not be empty.
    ASSERT_FALSE(ControlCommands(display, hwnd, kSurface).empty());
    player->OnCommand(Bar::kMuteId);
    PumpOwnQueue();
    EXPECT_EQ(player->GetMute(), 1);
    // The last command is compared, because opening the stream has already sent others to the
    // surface.
    EXPECT_EQ(ControlCommands(display, hwnd, kSurface).back(), (std::vector<std::u16string>{media_surface::kMute, u"1"}));
    EXPECT_EQ(LastIcon(Bar::kMuteId), 289);  // the muted image

    ZnDisplayInput volume;
    volume.kind = ZnDisplayInput::Kind::kValue;
    volume.control = Bar::kVolumeId;
    volume.value = 20;
    Input(volume);
    EXPECT_EQ(player->GetVolume(), 20);
    // The new volume is sent on although the player is still muted, so it is already right when
    // the sound returns.
    EXPECT_EQ(ControlCommands(display, hwnd, kSurface).back(),
              (std::vector<std::u16string>{media_surface::kVolume, u"20"}));
    player->OnCommand(Bar::kMuteId);
    PumpOwnQueue();
    EXPECT_EQ(player->GetMute(), 0);
    // Volume 20 lies in the lowest of the three ranges tested below.
    EXPECT_EQ(LastIcon(Bar::kMuteId), 293);  // low volume
}

TEST_F(PlayerControlBarTest, TheMuteImageFollowsTheVolumeAndTheSettingsAnswerSendsNothingBack) {
    const struct {
        int32_t mute;
        int32_t volume;
        int32_t state;
    } cases[] = {{0, 0, 1}, {0, 32, 1}, {0, 33, 2}, {0, 65, 2}, {0, 66, 3}, {0, 100, 3}, {1, 80, 0}, {1, 10, 0}};
    for (const auto& c : cases) {
        // A bar of its own, without a parent, lets each pair of settings be fed in directly and
        // leaves the player's bar untouched.
        Bar bar;
        bar.Create(nullptr, 0);
        bar.OnRetrievePlayerSettingsResponse(c.mute, c.volume);
        EXPECT_EQ(bar.MuteImageState(), c.state) << c.volume;
    }
    // The bar of the player was given the player's settings: no change request came back.
    for (const ZnDisplayCommand& command : display.Commands())
        EXPECT_FALSE(command.kind == ZnDisplayCommand::Kind::kControlCommand && command.control == kSurface &&
                     !command.args.empty() && command.args[0] == media_surface::kVolume);
}

TEST_F(PlayerControlBarTest, ANewSizeLaysOutThePictureTheCurtainsAndTheBar) {
    ZnDisplayInput resize;
    resize.kind = ZnDisplayInput::Kind::kResize;
    resize.rect = ZnRect{0, 0, 1024, 768};
    Input(resize);
    const ZnRect picture = player->GetPictureArea();
    EXPECT_EQ(picture.x, 0);
    EXPECT_EQ(picture.y, 15);
    EXPECT_EQ(picture.width, 1024);
    // The picture loses the 15 rows of the title strip above it and the height of the bar below
    // it.
    EXPECT_EQ(picture.height, 768 - 15 - Bar::kHeight);
    const std::optional<ZnRect> surface = LastPlace(kSurface);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width, 1024);
    EXPECT_EQ(surface->height, 768 - 15 - Bar::kHeight);
    // The closed curtains cover the halves of the new picture.
    const std::optional<ZnRect> right = LastPlace(CZnDialogMediaPlayer::kRightCurtainId);
    ASSERT_TRUE(right);
    // The right curtain starts at half of 1024. The left pane's extent below must match it, or the
    // closed curtains would leave a gap or overlap.
    EXPECT_EQ(right->x, 512);
    EXPECT_EQ(right->width, 512);
    EXPECT_EQ(player->GetPane(CZnDialogMediaPlayer::kPaneLeft).GetExtent(), 512.0);
    // Each carries the half of the new background that it covers.
    const auto painted = [&](int32_t curtain) {
        const auto commands = ControlCommands(display, hwnd, curtain);
        // An empty list is returned when nothing was painted, so a missing command fails the
        // comparison instead of reading past the end.
        return commands.empty() ? std::vector<std::u16string>{} : commands.back();
    };
    // The last curtain argument is the foot of the body measured from the top of the window. It is
    // therefore 15 more than the picture's height.
    const std::u16string height = platform::Utf8ToUtf16(std::to_string(768 - Bar::kHeight));
    EXPECT_EQ(painted(CZnDialogMediaPlayer::kLeftCurtainId),
              (std::vector<std::u16string>{kCurtainCommand, u"0", u"15", u"1024", height}));
    EXPECT_EQ(painted(CZnDialogMediaPlayer::kRightCurtainId),
              (std::vector<std::u16string>{kCurtainCommand, u"512", u"15", u"1024", height}));
    // The bar's buttons keep their distance to the right edge, along the bottom.
    const std::optional<ZnRect> full = LastPlace(Bar::kFullId);
    ASSERT_TRUE(full);
    // In a window 640 wide the button sits at 572, which is 68 from the right edge. At 1024 it
    // moves to 956 and keeps those 68.
    EXPECT_EQ(full->x, 572 + 1024 - 640);
    EXPECT_EQ(full->y, 768 - Bar::kHeight + 6);
    const std::optional<ZnRect> status = LastPlace(Bar::kStatusId);
    ASSERT_TRUE(status);
    // Growing with the window alone would give 226 + 384 = 610. The status line must be wider than
    // that.
    EXPECT_GT(status->width, 226 + 1024 - 640);  // with the buffer bar hidden, its room too
}

// The event is posted, not delivered at once, so the player sees it at the next pump or tick. For
// the full screen event, flags 1 means entered and 0 means left.
void SurfaceEvent(platform::HWND window, uint32_t kind, uint32_t flags = 0) {
    auto event = std::make_unique<CZnParamMessage>();
    event->SetParamUInt(PARAM_MESSAGE_KIND, kind);
    event->SetParamUInt(PARAM_FLAGS, flags);
    ASSERT_TRUE(media_surface::PostEvent(window, kSurface, std::move(event)));
}

TEST_F(PlayerControlBarTest, InFullScreenTheBarSlidesAwayWhenTheCursorRestsAndComesBackWhenItMoves) {
    PlayAnAddress();
    CZnParamMessage playing;
    playing.SetParamUInt(PARAM_PLAY_STATE, media_surface::kPlayStatePlaying);
    player->OnPlayerPlayStateChangeNotify(playing);
    // Each round moves the clock by 100 ms, fires the fast timer and empties the queue. Calling
    // the timer without moving the clock would leave the panes and stages where they are.
    const auto tick = [&](int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(100);
            player->OnTimer(CZnDialogMediaPlayer::TIMER_FAST_TICK);
            PumpOwnQueue();
        }
    };
    // 60 rounds make 6 seconds, enough for the curtains to open and the playing stage to be
    // reached.
    tick(60);
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    // A reference, so the later checks read the pane's current state without fetching it again.
    const CZnSlidePane& bar = player->GetPane(CZnDialogMediaPlayer::kPaneBottom);
    tick(40);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateExtended));  // not in full screen: it stays

    SurfaceEvent(hwnd, media_surface::kEventFullScreen, 1);
    PumpOwnQueue();
    EXPECT_EQ(player->GetPictureArea().y, 0);  // the picture takes the whole window
    // These 4 seconds are the same rest that left the bar in place before. Full screen is the one
    // thing that has changed.
    tick(40);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateWithdrawn));
    SurfaceEvent(hwnd, media_surface::kEventMouseMove);
    // One second is enough for the bar to slide out again, and too short for it to be withdrawn
    // once more.
    tick(10);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateExtended));
    // The move only restarted the rest time; another 4 seconds without one hide the bar again.
    tick(40);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateWithdrawn));
    player->OnCommand(Bar::kMuteId);  // using the bar counts as a move
    tick(10);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateExtended));

    SurfaceEvent(hwnd, media_surface::kEventFullScreen, 0);
    PumpOwnQueue();
    EXPECT_EQ(player->GetPictureArea().y, 15);
    // Back in the window the bar stays out however long the cursor rests.
    tick(40);
    EXPECT_EQ(bar.GetState(), uint32_t(CZnSlidePane::kStateExtended));
}

TEST_F(PlayerControlBarTest, TheAnnouncementShowsItsAddressWhileTheChannelBuffers) {
    const std::u16string page = u"http://127.0.0.1:8000/news.html";
    // In the chosen language.
    ZnAppProfile& profile = GetAppProfile();
    // The write lock is held for this one call only, so the player can read the text when it
    // builds the announcement line.
    const auto translate = [&](std::u16string text) {
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10125, std::move(text));
    };
    // The placeholder stands in the middle of the sentence, so text on both sides of it has to
    // survive the replacement.
    translate(u"Ank\u00fcndigung: %1 (ein Klick \u00f6ffnet sie)");
    // With only 2 seconds buffered the channel is not ready to play, which leaves the player time
    // to show the announcement.
    player->OnListSingleFileResponse(*DetailResponse(7, {{PARAM_BUFFERED_SECONDS, 2}, {PARAM_LOCAL_ID, 5}},
                                                     {{PARAM_STARTUP_ANNOUNCE_URL, page}}));
    int ticks = 0;
    // The number of rounds up to this stage is left open, but 100 of them, 10 seconds on the
    // clock, is the limit that keeps a failure from looping forever.
    while (player->GetStage() != CZnPlayerStage::STAGE_STATE_ANNOUNCING && ticks++ < 100) {
        clock.Advance(100);
        player->OnTimer(CZnDialogMediaPlayer::TIMER_FAST_TICK);
        PumpOwnQueue();  // showing the address is the page's being loaded
    }
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_ANNOUNCING));
    EXPECT_TRUE(player->IsBrowserVisible());
    EXPECT_EQ(LastShown(display, hwnd, CZnDialogMediaPlayer::kBrowserId), true);
    std::u16string shown;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kSetText && command.control == CZnDialogMediaPlayer::kBrowserId)
            shown = command.text;
    // The profile is shared by the whole process, so the translation is taken out again before
    // later tests run.
    translate(u"");
    EXPECT_EQ(shown, u"Ank\u00fcndigung: " + page + u" (ein Klick \u00f6ffnet sie)");
}

TEST_F(PlayerControlBarTest, AlwaysOnTopTogglesTheSettingAndTheSurfacesWindow) {
    ASSERT_EQ(player->GetAlwaysOnTop(), 0);
    player->OnCommand(Bar::kOnTopId);
    PumpOwnQueue();
    EXPECT_EQ(player->GetAlwaysOnTop(), 1);
    // The setting has to reach the surface's own window as well, not only the player's.
    EXPECT_EQ(ControlCommands(display, hwnd, kSurface).back(),
              (std::vector<std::u16string>{media_surface::kAlwaysOnTop, u"1"}));
    EXPECT_EQ(LastIcon(Bar::kOnTopId), 316);  // the pinned image
    player->OnCommand(Bar::kOnTopId);
    PumpOwnQueue();
    EXPECT_EQ(player->GetAlwaysOnTop(), 0);
    EXPECT_EQ(LastIcon(Bar::kOnTopId), 317);
}

} // namespace

namespace {

// The button shows what a press would do: the play image while stopped or without a stream, the
// stop image while playing.
constexpr int32_t kIconPlay = 286;
constexpr int32_t kIconStop = 287;

class PlayerPictureControlTest : public PlayerControlBarTest {
protected:
    // One round is 100 ms, so Tick(60) lets 6 seconds pass for the player.
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(100);
            player->OnTimer(CZnDialogMediaPlayer::TIMER_FAST_TICK);
            PumpOwnQueue();
        }
    }
    // Calls the player without the queue. What the display is told as a result is checked after a
    // Tick or a pump.
    void PlayState(uint32_t state) {
        CZnParamMessage notify;
        notify.SetParamUInt(PARAM_PLAY_STATE, state);
        player->OnPlayerPlayStateChangeNotify(notify);
    }
    void Status(const std::u16string& text) {
        CZnParamMessage notify;
        notify.SetParamString(PARAM_STATUS_TEXT, text);
        player->OnPlayerStatusChangeNotify(notify);
    }
    // What the surface was last told about a verb ("" when never).
    std::u16string LastSurface(const std::u16string& verb) const {
        std::u16string last;
        for (const auto& args : ControlCommands(display, hwnd, kSurface))
            if (!args.empty() && args[0] == verb)
                last = args.size() > 1 ? args[1] : u"-";
        return last;
    }
    // What the surface was last told of its stream: open, close, hold or resume.
    std::u16string LastStream() const {
        using namespace media_surface;
        // These four verbs replace each other, so the latest of them is the state of the stream,
        // whatever volume or mute commands came in between.
        std::u16string last;
        for (const auto& args : ControlCommands(display, hwnd, kSurface))
            if (!args.empty() && (args[0] == kOpen || args[0] == kClose || args[0] == kHold || args[0] == kResume))
                last = args[0];
        return last;
    }
    void Key(int32_t id) {
        // SendMessageW returns after the window has handled the command; the pump then delivers
        // what the handler posted.
        platform::SendMessageW(hwnd, platform::WM_COMMAND, platform::MAKEWPARAM(platform::UINT(id), 0), 0);
        PumpOwnQueue();
    }
    void ToPlaying() {
        // The window must be shown, because the screen is kept awake only for a visible player.
        player->Show(true);
        PlayAnAddress();
        PlayState(media_surface::kPlayStatePlaying);
        Status(u"Playing");
        Tick(60);
        ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    }
    // Closing may still be under way, so a player that has begun to close counts as closed even
    // while its window exists.
    bool Closed() const { return !player->IsWindowAlive() || player->IsClosing(); }
};

// The button, the status line and the surface agree at every step: while the
// picture is on its way, while it plays, once stopped and once played again.
TEST_F(PlayerPictureControlTest, PlayAndStopKeepTheButtonTheStatusAndThePictureInStep) {
    const std::u16string stopped = GetLocalizedString(10218);
    player->Show(true);
    PlayAnAddress();  // the host has the stream: the picture is on its way
    Status(u"Buffering");
    // A single round is too short for the curtains to open, so the player is caught with its
    // picture still on the way.
    Tick(1);
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    // There is already something to stop before the picture shows, while the screen saver is not
    // yet held back.
    EXPECT_EQ(LastIcon(Bar::kPlayStopId), kIconStop);
    EXPECT_FALSE(player->KeepsScreenAwake());

    PlayState(media_surface::kPlayStatePlaying);
    Status(u"Playing");
    Tick(60);
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    EXPECT_EQ(LastIcon(Bar::kPlayStopId), kIconStop);
    EXPECT_EQ(LastSurface(media_surface::kKeepAwake), u"1");

    // Two full rounds of stop and play show that the second stop works just like the first.
    const struct {
        const char* step;
        bool playing;
    } steps[] = {{"stop", false}, {"play", true}, {"stop again", false}, {"play again", true}};
    for (const auto& step : steps) {
        player->OnCommand(Bar::kPlayStopId);
        PumpOwnQueue();
        // Two rounds give the status line and the keep-awake command time to follow the button.
        Tick(2);
        EXPECT_EQ(player->IsStoppedByUser(), !step.playing) << step.step;
        EXPECT_EQ(LastIcon(Bar::kPlayStopId), step.playing ? kIconStop : kIconPlay) << step.step;
        // Stop holds the stream in the surface, Play gives it back where it has got to.
        EXPECT_EQ(LastStream(), step.playing ? media_surface::kResume : media_surface::kHold) << step.step;
        // Checks both directions: the stopped text must be there after a stop and must be gone
        // after a play.
        EXPECT_EQ(player->GetStatusText() == stopped, !step.playing) << step.step;
        EXPECT_EQ(LastSurface(media_surface::kKeepAwake), step.playing ? u"1" : u"0") << step.step;
        // Stopping is a flag beside the stage. The stage stays at playing, so Play does not run
        // through buffering and the curtains again.
        EXPECT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING)) << step.step;
    }
}

TEST_F(PlayerPictureControlTest, StopWhileThePictureIsOnItsWayHoldsItUntilPlay) {
    player->Show(true);
    PlayAnAddress();
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    player->OnCommand(Bar::kPlayStopId);
    PumpOwnQueue();
    // The surface's answer to the hold must not be taken for a failure, nor start the stream
    // afresh.
    PlayState(media_surface::kPlayStateStopped);
    // Three seconds pass to show that the player waits for the user and does not go on by itself.
    Tick(30);
    EXPECT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PREPARE_PLAYER_PROCESSING));
    EXPECT_EQ(LastIcon(Bar::kPlayStopId), kIconPlay);
    EXPECT_EQ(player->GetStatusText(), GetLocalizedString(10218));
    player->OnCommand(Bar::kPlayStopId);
    PumpOwnQueue();
    EXPECT_EQ(LastIcon(Bar::kPlayStopId), kIconStop);
    // Play alone does not bring the picture; the stage moves on after the surface has reported
    // that it plays.
    PlayState(media_surface::kPlayStatePlaying);
    Tick(60);
    EXPECT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    EXPECT_NE(player->GetStatusText(), GetLocalizedString(10218));
}

// Full Screen clicked while the picture is on its way (the status may read
// "Playing" already) is granted once the picture shows; a Stop in between drops it.
class PlayerFullScreenOnItsWayTest : public PlayerPictureControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerFullScreenOnItsWayTest, IsGrantedOnceThePictureShowsUnlessStoppedMeanwhile) {
    const bool stopFirst = GetParam();
    player->Show(true);
    PlayAnAddress();
    PlayState(media_surface::kPlayStatePlaying);
    Status(u"Playing");
    Tick(1);
    ASSERT_NE(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    player->OnCommand(Bar::kFullId);
    PumpOwnQueue();
    // The click is remembered but not passed on yet; an empty result means that the verb was never
    // sent.
    EXPECT_EQ(LastSurface(media_surface::kFullScreen), u"") << "full screen before the picture";
    if (stopFirst) {
        // The stop drops the remembered click and the play after it does not bring it back, so the
        // picture must come up in the window.
        player->OnCommand(Bar::kPlayStopId);  // Stop
        PumpOwnQueue();
        player->OnCommand(Bar::kPlayStopId);  // Play
        PumpOwnQueue();
    }
    Tick(60);
    ASSERT_EQ(player->GetStage(), uint32_t(CZnPlayerStage::STAGE_STATE_PLAYING));
    EXPECT_EQ(LastSurface(media_surface::kFullScreen), stopFirst ? u"" : u"1");
}

// Runs the test once without and once with the stop in between.
INSTANTIATE_TEST_SUITE_P(StopOrNot, PlayerFullScreenOnItsWayTest, ::testing::Bool());

TEST_F(PlayerPictureControlTest, NothingToStopBeforeTheStreamIsThere) {
    // No transport or detail answer has arrived yet, so there is no stream. The press must not
    // leave a stop behind that would hold the picture later.
    player->OnCommand(Bar::kPlayStopId);
    PumpOwnQueue();
    EXPECT_FALSE(player->IsStoppedByUser());
    EXPECT_EQ(LastIcon(Bar::kPlayStopId), kIconPlay);
}

TEST_F(PlayerPictureControlTest, SpaceIsThePicturesPlayStopAndEscLeavesFullScreenBeforeItCloses) {
    // The window's keys: Esc its Cancel, Space the play/stop command.
    std::vector<ZnMenuItemSpec> keys;
    // A later registration replaces an earlier one, so the last command holds the keys in force.
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kSetAccelerators && command.window == hwnd)
            keys = command.menu;
    // Stops the test before the indexing below when the number of keys is wrong.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].id, 2);
    EXPECT_EQ(keys[0].text, u"Esc");
    EXPECT_EQ(keys[1].id, Bar::kPlayStopId);
    EXPECT_EQ(keys[1].text, u"Space");

    ToPlaying();
    Key(Bar::kPlayStopId);
    EXPECT_TRUE(player->IsStoppedByUser());
    Key(Bar::kPlayStopId);
    EXPECT_FALSE(player->IsStoppedByUser());

    // Full screen is left by Esc and by the Full Screen button; the player stays.
    const struct {
        const char* how;
        bool esc;
    } ways[] = {{"Esc", true}, {"the Full Screen button", false}};
    for (const auto& way : ways) {
        // The same button enters and leaves full screen, which is why the second way below presses
        // it again.
        player->OnCommand(Bar::kFullId);
        PumpOwnQueue();
        ASSERT_EQ(LastSurface(media_surface::kFullScreen), u"1") << way.how;
        // The fake display does not act on the request, so the test sends the surface's report
        // that full screen has begun.
        SurfaceEvent(hwnd, media_surface::kEventFullScreen, 1);
        PumpOwnQueue();
        ASSERT_EQ(player->GetHost().IsFullScreen(), 1) << way.how;
        if (way.esc)
            Key(2);
        else
            player->OnCommand(Bar::kFullId);
        PumpOwnQueue();
        EXPECT_EQ(LastSurface(media_surface::kFullScreen), u"0") << way.how;
        // No report of leaving is sent here: the player itself counts as out of full screen as
        // soon as it has asked for it, and lays out its window with the title strip again.
        EXPECT_EQ(player->GetHost().IsFullScreen(), 0) << way.how;
        EXPECT_EQ(player->GetPictureArea().y, 15) << way.how;
        EXPECT_FALSE(Closed()) << way.how;
    }
    // Out of full screen Esc closes the player.
    Key(2);
    // The same key that only left full screen above closes the player now, so the two meanings
    // depend on the state and not on the key.
    EXPECT_TRUE(Closed());
}

TEST_F(PlayerPictureControlTest, TheScreenSaverIsHeldOnlyWhileAShownPictureWindowPlays) {
    ToPlaying();
    EXPECT_EQ(LastSurface(media_surface::kKeepAwake), u"1");
    ZnDisplayInput minimise;
    minimise.kind = ZnDisplayInput::Kind::kResize;
    // Minimising arrives as a resize whose value says so; its rectangle is not a new size to lay
    // out.
    minimise.value = int32_t(platform::SIZE_MINIMIZED);
    Input(minimise);
    // The keep-awake state is looked at after a round of the timer, so each change of the window
    // is followed by one.
    Tick(1);
    EXPECT_EQ(LastSurface(media_surface::kKeepAwake), u"0");
    ZnDisplayInput activate;
    activate.kind = ZnDisplayInput::Kind::kActivate;
    // Activating the window is enough to count it as visible again; no further resize is sent.
    Input(activate);
    Tick(1);
    EXPECT_EQ(LastSurface(media_surface::kKeepAwake), u"1");
    // Hiding the window releases the screen saver too, although the stream plays on.
    player->Show(false);
    Tick(1);
    EXPECT_EQ(LastSurface(media_surface::kKeepAwake), u"0");
}

// The order of the players follows the user: the one turned to is the front one,
// a minimised one goes below all others.
TEST_F(PlayerPictureControlTest, TheUsersActivatingAndMinimisingReorderThePlayers) {
    auto other = std::make_unique<CZnDialogMediaPlayer>();
    other->SetFile(8);
    const platform::HWND second = other->Create();
    ASSERT_NE(second, 0u);
    NoteForegroundPlayer(second);
    // Noted last, the fixture's player is the front one at the start, so the activation below has
    // something to change.
    NoteForegroundPlayer(hwnd);
    ZnDisplayInput activate;
    activate.kind = ZnDisplayInput::Kind::kActivate;
    // Called on the other player directly, because Input always goes to the fixture's own.
    other->OnDisplayInput(activate);
    EXPECT_EQ(ForegroundPlayer(), second);
    ZnDisplayInput minimise;
    minimise.kind = ZnDisplayInput::Kind::kResize;
    minimise.value = int32_t(platform::SIZE_MINIMIZED);
    other->OnDisplayInput(minimise);
    // Minimising the front player brings the next one forward instead of leaving the front place
    // to a window that cannot be seen.
    EXPECT_EQ(ForegroundPlayer(), hwnd);
    EXPECT_EQ(PlayersInZOrder().back(), second);
    other.reset();
    // A destroyed player leaves the order by itself. The exact comparison also fails if a player
    // of an earlier test was left in it.
    EXPECT_EQ(PlayersInZOrder(), std::vector<platform::HWND>{hwnd});
}

} // namespace
