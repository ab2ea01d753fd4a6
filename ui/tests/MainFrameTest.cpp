// The main frame on an owner thread of its own, shown through the fake display:
// what it builds, how closing minimises and then hides it, and where its commands go.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "platform/Clock.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnMainFrame.h"
#include "ui/ZnMenuResource.h"
#include "ui/tests/OwnerWindow.h"
#include "ui/tests/StubFrameClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kind = ZnDisplayCommand::Kind;
using platform::HWND;

// The frame is created, used and destroyed on the owner thread. Tests reach it through posted
// input or owner->Run, and read the results from the display and from the record that the stubs
// fill.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        // The record is shared by the stubs of all these tests, so what an earlier test left must
        // go before a new frame writes to it.
        frame_test::TheRecord().Clear();
        // Both factories must be in place before CreateFrame, so that the frame is built with the
        // stubs.
        CZnMainFrame::SetClientFactory([] { return std::make_unique<frame_test::StubClient>(); });
        CZnMainFrame::SetDialogsFactory([] { return std::make_unique<frame_test::StubDialogs>(); });
        owner = std::make_unique<ui_test::OwnerThread>(display);
        // Run returns after the block has run, so `frame` and `hwnd` are set when the test body
        // starts.
        owner->Run([this] {
            frame = std::make_unique<CZnMainFrame>();
            ASSERT_TRUE(frame->CreateFrame(ZnRect{100, 50, 640, 480}));
            hwnd = frame->GetWindow();
        });
    }
    void TearDown() override {
        // The frame goes first, on its own thread, while that thread still runs. Then the thread
        // ends, and the factories and the display are taken out when nothing uses them any more.
        owner->Run([this] { frame.reset(); });
        owner.reset();
        CZnMainFrame::SetClientFactory(nullptr);
        CZnMainFrame::SetDialogsFactory(nullptr);
        SetDisplayBackend(nullptr);
    }

    // Input as the display sends it, then a round on the owner thread so it is handled.
    void Input(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam = 0) {
        // Posting merely queues the message. The empty Run queues behind it, so its return means
        // that the message has been handled.
        ASSERT_TRUE(PostInputToOwner(hwnd, message, wParam, lParam));
        owner->Run([] {});
    }
    // A new size or state of the window, as the display reports it.
    void Resize(platform::WPARAM kind, int32_t width, int32_t height) {
        // The kind of size change travels in the input's value and the new size in its rectangle.
        ASSERT_TRUE(display.Input(hwnd, {ZnDisplayInput::Kind::kResize, 0, {}, int32_t(kind), {}, {0, 0, width, height}}));
        owner->Run([] {});
    }
    // lParam carries the keys held down, such as kInputShift in the diagnosis test.
    void Command(int32_t id, platform::LPARAM lParam = 0) { Input(platform::WM_COMMAND, platform::WPARAM(id), lParam); }
    // Delivers the close timer by hand, so no test waits for real time. The same tick also makes
    // the frame refresh its command states.
    void Timer() { Input(platform::WM_TIMER, CZnMainFrame::kCloseTimer); }
    CZnMainFrame::State State() {
        CZnMainFrame::State state{};
        // Read on the owner thread, where the frame changes it, and copied out for the test.
        owner->Run([&] { state = frame->GetState(); });
        return state;
    }
    // Keeps the order of the commands and leaves out those for other windows, such as a child
    // view.
    std::vector<ZnDisplayCommand> CommandsOf(Kind kind) const {
        std::vector<ZnDisplayCommand> found;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == kind && command.window == hwnd)
                found.push_back(command);
        return found;
    }
    // The last state the display was told for a command id: {enabled, checked}.
    std::pair<bool, bool> CommandState(int32_t id) const {
        // An id the display was never told about counts as enabled and unchecked. The loop keeps
        // overwriting, so the latest command for the id wins.
        std::pair<bool, bool> state{true, false};
        for (const ZnDisplayCommand& command : CommandsOf(Kind::kSetCommandState))
            if (command.control == id)
                state = {command.enabled, command.checked};
        return state;
    }

    CZnFakeDisplayBackend display;
    std::unique_ptr<ui_test::OwnerThread> owner;
    std::unique_ptr<CZnMainFrame> frame;
    HWND hwnd = 0;
};

TEST_F(MainFrameTest, BuildsItsBarsMenusAndCommandStates) {
    const auto created = CommandsOf(Kind::kCreateWindow);
    // An ASSERT, because the next lines index into the vector; with no window the test must stop
    // here.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].text, u"Velmora");
    EXPECT_EQ(created[0].rect.width, 640);
    ASSERT_EQ(created[0].controls.size(), 1u);
    EXPECT_EQ(created[0].controls[0].text, u"Ready");
    EXPECT_EQ(CommandsOf(Kind::kShow).size(), 1u);

    const auto menus = CommandsOf(Kind::kSetMenuBar);
    ASSERT_EQ(menus.size(), 1u);
    std::vector<std::u16string> popups;
    for (const ZnMenuItemSpec& item : menus[0].menu)
        popups.push_back(item.text);
    EXPECT_EQ(popups, (std::vector<std::u16string>{u"&File", u"&Edit", u"&View", u"Tools", u"&Help"}));
    const auto toolbars = CommandsOf(Kind::kSetToolbar);
    ASSERT_EQ(toolbars.size(), 1u);
    std::vector<int32_t> buttons;
    for (const ZnMenuItemSpec& item : toolbars[0].menu)
        buttons.push_back(item.id);
    EXPECT_EQ(buttons, (std::vector<int32_t>{32789, 32790, 32842, 32843, 32794, 0, 32822, 32867, 0, 32865}));
    // at(0) throws if there is no such command, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(CommandsOf(Kind::kSetAccelerators).at(0).menu.size(), 7u);

    struct Case {
        int32_t id;
        bool enabled;
        bool checked;
    };
    const Case cases[] = {{32807, false, false}, {32806, false, false}, {32865, false, false},
                          {32866, false, false},  // "EnableDiagnosis" is not set
                          {59392, true, true},   {59393, true, true},   {32789, true, false}};
    for (const Case& c : cases) {
        // Adds the command id to a failure message; the compared pairs alone would not tell which
        // case failed.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CommandState(c.id), std::make_pair(c.enabled, c.checked));
    }
    // The view fills the client area between the bars.
    std::lock_guard lock(frame_test::TheRecord().mutex);
    ASSERT_FALSE(frame_test::TheRecord().places.empty());
    const ZnRect client = frame_test::TheRecord().places.back();
    EXPECT_EQ(client.width, 640);
    // The view ends where the status bar of 22 begins: 480 - 22 = 458, which is also 64 + 394 in
    // the layout test below.
    EXPECT_EQ(client.y + client.height, 480 - 22);
}

TEST_F(MainFrameTest, CommandsOnTheSelectionAreEnabledOnlyWhileTheViewHasOne) {
    // The frame does not notice this change by itself; it asks the view for its selection on the
    // next timer tick.
    frame_test::TheRecord().selected = false;
    Timer();
    for (int32_t id : {32789, 32835, 32834, 32836, 32790, 32794, 32842, 32843, 32793, 32830})
        EXPECT_FALSE(CommandState(id).first) << id;
    EXPECT_TRUE(CommandState(32822).first);  // Refresh needs no selection
    EXPECT_TRUE(CommandState(32827).first);  // nor Publish
    // The way back is tested too, so a state that could be switched off but not on again would
    // fail.
    frame_test::TheRecord().selected = true;
    Timer();
    EXPECT_TRUE(CommandState(32789).first);
    EXPECT_TRUE(CommandState(32794).first);
}

TEST_F(MainFrameTest, OnlyTheFirstCloseSaysThatTheProgramKeepsRunning) {
    Input(platform::WM_CLOSE, 0);
    Command(CZnMainFrame::kCmdClose);  // the menu's Close while already closing
    // Takes the frame out of closing, so that the next WM_CLOSE is a real second close and not one
    // ignored because a close is under way.
    owner->Run([this] { frame->ShowNormal(); });
    Input(platform::WM_CLOSE, 0);
    std::vector<ZnDisplayCommand> notices;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kTrayMessage)
            notices.push_back(command);
    ASSERT_EQ(notices.size(), 1u);
    // Compares a part of the sentence, so the rest of the wording may change without breaking the
    // test.
    EXPECT_NE(notices[0].text.find(u"keeps running"), std::u16string::npos);
    EXPECT_EQ(notices[0].items, std::vector<std::u16string>{u"Velmora"});
}

TEST_F(MainFrameTest, TheFirstCloseSaysItInTheChosenLanguage) {
    ZnAppProfile& profile = GetAppProfile();
    const auto translate = [&](std::u16string text) {
        // The write lock lasts for this one change. It is released before Input waits for the
        // owner thread, which looks the text up while closing.
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10120, std::move(text));
    };
    translate(u"Das Programm l\u00e4uft im Infobereich weiter.");
    Input(platform::WM_CLOSE, 0);
    // The profile is shared by the whole process, so the German text is taken out again before the
    // check can fail. The command already recorded keeps its own copy.
    translate(u"");
    std::u16string said;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kTrayMessage)
            said = command.text;
    EXPECT_EQ(said, u"Das Programm l\u00e4uft im Infobereich weiter.");
}

TEST_F(MainFrameTest, ClosingMinimisesThenHidesAfterTwoHundredMilliseconds) {
    // Set before the close, so that the frame takes its starting time from this clock and the test
    // alone decides how much time passes.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Input(platform::WM_CLOSE, 0);
    EXPECT_EQ(State(), CZnMainFrame::State::kClosing);
    EXPECT_EQ(CommandsOf(Kind::kMinimize).size(), 1u);
    // 150 ms is below the limit, so the tick changes nothing. The next 50 ms make exactly 200,
    // which is enough: the limit itself counts as reached.
    clock.Advance(150);
    Timer();
    EXPECT_EQ(State(), CZnMainFrame::State::kClosing);
    clock.Advance(50);
    Timer();
    EXPECT_EQ(State(), CZnMainFrame::State::kHidden);
    EXPECT_EQ(CommandsOf(Kind::kHide).size(), 1u);
    // A hidden frame ignores a further close.
    Input(platform::WM_CLOSE, 0);
    // The count is still 1 from the first close, so the later one did not minimise the frame
    // again.
    EXPECT_EQ(CommandsOf(Kind::kMinimize).size(), 1u);
}

TEST_F(MainFrameTest, RestoredWhileClosingHidesOnceMinimisedAgain) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Command(CZnMainFrame::kCmdClose);  // "Close" posts WM_CLOSE to the frame itself
    // The round inside Command handles the menu command, which posts WM_CLOSE behind it; this
    // second round lets the frame handle that message.
    owner->Run([] {});
    EXPECT_EQ(State(), CZnMainFrame::State::kClosing);
    Resize(platform::SIZE_RESTORED, 640, 480);  // the user restores it
    // Far beyond 200 ms, so what keeps the frame from hiding at the next tick is that it is
    // restored, not the time.
    clock.Advance(500);
    Timer();
    EXPECT_EQ(State(), CZnMainFrame::State::kClosing);  // shown, flag kept
    Resize(platform::SIZE_MINIMIZED, 0, 0);
    // The clock has not moved since the last tick. The time since the close has long passed, so
    // being minimised again is enough.
    Timer();
    EXPECT_EQ(State(), CZnMainFrame::State::kHidden);
}

TEST_F(MainFrameTest, PassesOtherCommandsAndTheRefreshToTheView) {
    Command(32789);           // Open Player: the view's
    Command(CZnMainFrame::kCmdAbout);
    Command(CZnMainFrame::kCmdStatistics);
    // Sent twice to show that the frame opens the statistics on each command; the count below is
    // 2.
    Command(CZnMainFrame::kCmdStatistics);
    Input(platform::UINT(MSG_REFRESH_WINDOW_NOTIFY), 7);
    using Message = std::pair<platform::UINT, platform::WPARAM>;
    // The full list is compared, in order. About and Statistics are missing from it, which shows
    // that the frame keeps its own commands from the view.
    EXPECT_EQ(frame_test::TheRecord().Messages(),
              (std::vector<Message>{{platform::WM_COMMAND, 32789}, {platform::UINT(MSG_REFRESH_WINDOW_NOTIFY), 7}}));
    EXPECT_EQ(frame_test::TheRecord().about, 1);
    EXPECT_EQ(frame_test::TheRecord().statistics, 2);
}

TEST_F(MainFrameTest, DiagnosisOnlyWhenEnabledAndShiftIsHeld) {
    Command(CZnMainFrame::kCmdDiagnosis, kInputShift);  // disabled by the settings
    // Done through Run because the frame belongs to the owner thread.
    owner->Run([this] { frame->UIEnable(CZnMainFrame::kCmdDiagnosis, true); });
    Command(CZnMainFrame::kCmdDiagnosis);  // no Shift
    // Still 0 after both attempts: Shift without the command enabled is not enough, and neither is
    // the enabled command without Shift.
    EXPECT_EQ(frame_test::TheRecord().diagnosis, 0);
    Command(CZnMainFrame::kCmdDiagnosis, kInputShift);
    EXPECT_EQ(frame_test::TheRecord().diagnosis, 1);
    EXPECT_TRUE(frame_test::TheRecord().Messages().empty());  // the frame's own, never the view's
}

TEST_F(MainFrameTest, TogglesTheBarsAndLaysTheViewOutAgain) {
    Command(CZnMainFrame::kCmdToolbar);
    Command(CZnMainFrame::kCmdStatusBar);
    const auto hidden = CommandsOf(Kind::kHideControl);
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_EQ(hidden[0].control, CZnMainFrame::kToolbarControl);
    EXPECT_EQ(hidden[1].control, CZnMainFrame::kStatusBarControl);
    // A hidden bar loses its check mark, but its command stays enabled so that it can bring the
    // bar back.
    EXPECT_EQ(CommandState(59392), std::make_pair(true, false));
    EXPECT_EQ(CommandState(59393), std::make_pair(true, false));
    {
        std::lock_guard lock(frame_test::TheRecord().mutex);
        // The last recorded place is the one after both bars went; earlier entries come from the
        // layouts before that.
        const ZnRect client = frame_test::TheRecord().places.back();
        EXPECT_EQ(client.y, 24);  // only the menu bar above
        EXPECT_EQ(client.height, 480 - 24);
    }
    Command(CZnMainFrame::kCmdToolbar);  // the process-wide flag back on for later frames
    EXPECT_EQ(CommandState(59392), std::make_pair(true, true));
}

TEST(MainFrameLayout, BarsTakeTheirPlaceAndTheViewTheRest) {
    struct Case {
        bool toolbar;
        bool status;
        ZnRect client;
    };
    // The menu bar takes 24, the toolbar 40 and the status bar 22. With both bars the view starts
    // at 24 + 40 = 64 and has 480 - 64 - 22 = 394 left; without them it starts at 24 and has 456.
    const Case cases[] = {{true, true, {0, 64, 640, 394}},
                          {false, true, {0, 24, 640, 434}},
                          {true, false, {0, 64, 640, 416}},
                          {false, false, {0, 24, 640, 456}}};
    for (const Case& c : cases) {
        const ZnMainFrameLayout layout = LayOutMainFrame(640, 480, c.toolbar, c.status);
        EXPECT_EQ(layout.client.y, c.client.y);
        EXPECT_EQ(layout.client.height, c.client.height);
        EXPECT_EQ(layout.client.width, c.client.width);
    }
    // The bars want 64 + 22 = 86 but the window is 30 high, so plain subtraction would give the
    // view a height of -56.
    const ZnMainFrameLayout tiny = LayOutMainFrame(10, 30, true, true);  // never negative
    EXPECT_GE(tiny.client.height, 0);
    EXPECT_GE(tiny.statusBar.height, 0);
}

TEST(MainFrameLayout, CentredOnTheDesktop) {
    const ZnRect rect = CenteredMainFrameRect(ZnRect{0, 0, 1920, 1080});
    // The middle of the desktop is at 960, 540; less half of 640 and half of 480, the corner is at
    // 640, 300.
    EXPECT_EQ(rect.x, 960 - 320);
    EXPECT_EQ(rect.y, 540 - 240);
    EXPECT_EQ(rect.width, 640);
    EXPECT_EQ(rect.height, 480);
}

TEST(MainFrameMenu, PopupKeysComeFromTheirFirstCommand) {
    // Popups have no command id of their own, so PopupKey builds one from the id of the first
    // command inside and the letter "p".
    const std::optional<std::vector<ZnMenuNode>> menu = LoadMenuResource(128);
    ASSERT_TRUE(menu);
    std::vector<std::u16string> keys;
    for (const ZnMenuNode& popup : *menu)
        keys.push_back(PopupKey(popup));
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"32789p", u"32830p", u"59392p", u"32865p", u"57664p"}));
    // "Publish" inside "File" begins with "Live Stream".
    const ZnMenuNode& file = menu->at(0);
    const auto publish = std::find_if(file.items.begin(), file.items.end(),
                                      [](const ZnMenuNode& item) { return item.popup; });
    // Must come before the iterator is used, since end() cannot be dereferenced.
    ASSERT_NE(publish, file.items.end());
    // Differs from the key of the File popup around it, 32789p, because each key comes from the
    // first command of its own popup.
    EXPECT_EQ(PopupKey(*publish), u"32827p");
}

} // namespace

namespace {

TEST(MainFrameWithView, HostsTheChannelManagerViewAsItsChild) {
    LoadBuiltInStringTable(GetAppProfile());
    CZnFakeDisplayBackend display;
    SetDisplayBackend(&display);
    // With no factory set, the frame makes its real view instead of a stub.
    CZnMainFrame::SetClientFactory(nullptr);
    {
        // Lives in an inner block, so that its thread has ended before the display is taken out
        // and destroyed.
        ui_test::OwnerThread owner(display);
        std::unique_ptr<CZnMainFrame> frame;
        platform::HWND hwnd = 0;
        platform::HWND view = 0;
        owner.Run([&] {
            frame = std::make_unique<CZnMainFrame>();
            ASSERT_TRUE(frame->CreateFrame(ZnRect{0, 0, 640, 480}));
            hwnd = frame->GetWindow();
            // A frame without a client gives 0 here, which the ASSERT below turns into a failure
            // instead of a null access.
            view = frame->GetClient() ? frame->GetClient()->GetClientWindow() : 0;
        });
        ASSERT_NE(view, 0u);
        // Without this flag the test would pass if no command matched, as the checks in the loop
        // would never run.
        bool childCreated = false;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow && command.window == view) {
                childCreated = true;
                EXPECT_EQ(command.parent, hwnd);
                // Ties the real view to the layout function: with both bars shown this is 64.
                EXPECT_EQ(command.rect.y, LayOutMainFrame(640, 480, true, true).client.y);
            }
        EXPECT_TRUE(childCreated);
        // The frame must be destroyed on the thread that made it, and so before the owner leaves
        // its scope.
        owner.Run([&] { frame.reset(); });
    }
    SetDisplayBackend(nullptr);
}

} // namespace
