/*
 * Tests the fake display from both ends: what the mirror sends to it as commands, and what the
 * test feeds into it as input. An OwnerThread makes a window and its mirror, and the tests run
 * mirror calls on that thread and then read the recorded commands in order. Many tests first wait
 * for two commands, the creation and the showing of the window, so that later ones can be counted
 * from there. Much of what is checked is silence: a call that changes nothing must leave no
 * command.
 */
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnListHelpers.h"
#include "ui/tests/OwnerWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Kind = ZnDisplayCommand::Kind;
using namespace ui_test;

// Reduces the commands to their kinds, so that one comparison checks their number and order.
std::vector<Kind> KindsOf(const std::vector<ZnDisplayCommand>& commands) {
    std::vector<Kind> kinds;
    for (const ZnDisplayCommand& command : commands)
        kinds.push_back(command.kind);
    return kinds;
}

// Waits, bounded, until the owner thread has finished what was injected.
template <class Pred>
bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
    while (!pred() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asks once more after the loop, so a condition that came true during the last sleep still
    // counts as met.
    return pred();
}

// Follows one click and one close all the way round: the test injects input, the owner thread
// handles it, and the result returns as a command. WaitForCommands takes the total so far, hence
// 2, 3 and 4.
TEST(FakeDisplayBackend, InputReachesTheOwnerThreadAndItsAnswersComeBackAsCommands) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    std::vector<ZnDisplayCommand> commands = display.Commands();
    ASSERT_EQ(KindsOf(commands), (std::vector<Kind>{Kind::kCreateWindow, Kind::kShow}));
    EXPECT_EQ(commands[0].window, owner.hwnd);
    // Asserted, because the controls at positions 2 and 3 are read next.
    ASSERT_EQ(commands[0].controls.size(), 4u);
    EXPECT_EQ(commands[0].controls[2].kind, ZnControlKind::kList);
    EXPECT_EQ(commands[0].controls[3].kind, ZnControlKind::kEdit);

    ASSERT_TRUE(display.Click(owner.hwnd, kButton));
    ASSERT_TRUE(display.WaitForCommands(3, kLongMs));
    commands = display.Commands();
    EXPECT_EQ(commands[2].kind, Kind::kSetText);
    EXPECT_EQ(commands[2].control, kLabel);
    EXPECT_EQ(commands[2].text, u"clicked 1");
    // The click was handled on the window's own thread, not on the test's thread that injected it.
    EXPECT_EQ(owner.state.handledOn.load(), owner.id);

    ASSERT_TRUE(display.Close(owner.hwnd));
    ASSERT_TRUE(display.WaitForCommands(4, kLongMs));
    EXPECT_EQ(display.Commands()[3].kind, Kind::kDestroy);
    // The destroy command can be seen before the owner thread has finished with the window, so
    // these two states are polled and not read once.
    EXPECT_TRUE(Eventually([&] { return owner.state.destroyed.load() && !platform::IsWindow(owner.hwnd); }));
    // Input for a window that is gone is dropped, not delivered to a stranger.
    EXPECT_FALSE(display.Click(owner.hwnd, kButton));
    // Still 1 from the first click: the refused one did not reach the handler.
    EXPECT_EQ(owner.state.clicks.load(), 1);
}

TEST(FakeDisplayBackend, TheMirrorSendsOnlyChanges) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    // Changes the mirror on the window's thread. Run returns after the lambda has ended, so the
    // commands can be read below without another wait.
    owner.Run([&] {
        CZnWindowMirror& mirror = *owner.state.mirror;
        mirror.SetText(kLabel, u"ready");            // as created: nothing to send
        mirror.SetText(kLabel, u"\u041a\u0430\u043d\u0430\u043b");
        mirror.SetText(kLabel, u"\u041a\u0430\u043d\u0430\u043b");
        // The first rows are sent, the equal ones are not, and the third call differs in a status
        // and in length, so it is sent. That makes two kSetRows.
        mirror.SetRows(kList, {{u"a", u"running"}});
        mirror.SetRows(kList, {{u"a", u"running"}});
        mirror.SetRows(kList, {{u"a", u"stopped"}, {u"b", u"running"}});
        mirror.Show(true);                            // already shown
        mirror.Show(false);
        EXPECT_EQ(mirror.GetText(kLabel), u"\u041a\u0430\u043d\u0430\u043b");
        EXPECT_EQ(mirror.GetRows(kList).size(), 2u);
    });
    const std::vector<ZnDisplayCommand> commands = display.Commands();
    EXPECT_EQ(KindsOf(commands), (std::vector<Kind>{Kind::kCreateWindow, Kind::kShow, Kind::kSetText, Kind::kSetRows,
                                                    Kind::kSetRows, Kind::kHide}));
}

// Control 0 is the window. Two of the five calls name the place a control already has from its
// creation, one repeats the previous move, and the remaining two are sent.
TEST(FakeDisplayBackend, AMoveIsSentOnlyWhenThePlaceChanges) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    owner.Run([&] {
        CZnWindowMirror& mirror = *owner.state.mirror;
        mirror.Move(0, {0, 0, 360, 240});       // where it was made
        mirror.Move(kButton, {10, 50, 120, 30});
        mirror.Move(0, {200, 100, 400, 300});
        mirror.Move(0, {200, 100, 400, 300});
        mirror.Move(kButton, {270, 50, 120, 30});
    });
    // Keeps just control and x, which is enough to tell the two expected moves apart.
    std::vector<std::pair<int32_t, int32_t>> moves;  // control, x
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kMove)
            moves.emplace_back(command.control, command.rect.x);
    EXPECT_EQ(moves, (std::vector<std::pair<int32_t, int32_t>>{{0, 200}, {kButton, 270}}));
}

// Column widths are saved as weights and shared out again when the list's width changes. At 500
// pixels, 480 are shared by 100 to 60, giving 300 and 180; the other 20 stay free.
TEST(FakeDisplayBackend, ColumnWeightsFollowTheListsWidth) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    owner.Run([&] {
        CZnWindowMirror& mirror = *owner.state.mirror;
        mirror.SetColumnWidths(kList, {100, 60});
        // Taken once, before the first resize, and used for each later one. The widths of 0 and 0
        // reached below would no longer tell the proportion.
        const std::vector<int32_t> weights = CaptureColumnWeights(mirror, kList);
        EXPECT_EQ(weights, (std::vector<int32_t>{100, 60}));
        mirror.Move(kList, {10, 90, 500, 140});   // the dialog grew
        ApplyColumnWeights(mirror, kList, weights);
        EXPECT_EQ(mirror.GetColumnWidths(kList), (std::vector<int32_t>{300, 180}));
        ApplyColumnWeights(mirror, kList, weights);  // unchanged: nothing sent
        mirror.Move(kList, {10, 90, 20, 140});    // too narrow: one pixel shared
        ApplyColumnWeights(mirror, kList, weights);
        EXPECT_EQ(mirror.GetColumnWidths(kList), (std::vector<int32_t>{0, 0}));
        // The same widths, now each column at least as wide as its values: sent.
        ApplyColumnWeights(mirror, kList, weights, true);
        ApplyColumnWeights(mirror, kList, weights, true);
    });
    // One entry per command sent: the first widths, the wide list, the narrow list, then the same
    // zeros with the flag set. The two repeated calls add none, which gives 0, 0, 0, 1.
    std::vector<int32_t> fitValues;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kSetColumnWidths)
            fitValues.push_back(command.value);
    EXPECT_EQ(fitValues, (std::vector<int32_t>{0, 0, 0, 1}));
}

// Column -1 means no mark. A mark counts as changed when either the column or the direction
// differs, so turning column 1 from ascending to descending is sent although the column stays.
TEST(FakeDisplayBackend, ASortMarkIsSentOnlyWhenItMoves) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    owner.Run([&] {
        CZnWindowMirror& mirror = *owner.state.mirror;
        mirror.SetHeaderSortMark(kList, -1, false);  // none yet: nothing to send
        mirror.SetHeaderSortMark(kList, 1, true);
        mirror.SetHeaderSortMark(kList, 1, true);
        mirror.SetHeaderSortMark(kList, 1, false);
        mirror.SetHeaderSortMark(kList, 0, false);
        mirror.SetHeaderSortMark(kList, -1, true);
    });
    std::vector<std::pair<int32_t, bool>> marks;
    // Of the six calls, the first equals the starting state and the third repeats the second,
    // which leaves four marks.
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kSetSortMark) {
            EXPECT_EQ(command.control, kList);
            marks.emplace_back(command.column, command.ascending);
        }
    EXPECT_EQ(marks, (std::vector<std::pair<int32_t, bool>>{{1, true}, {1, false}, {0, false}, {-1, true}}));
}

// Both inputs and the lambda go to the same thread in order, so the lambda can read the state
// without polling. The kSelection input carries row numbers, here 1 and 4.
TEST(FakeDisplayBackend, TypedTextsAndSelectionsReachTheOwnerThread) {
    CZnFakeDisplayBackend display;
    OwnerThread owner(display);
    ASSERT_TRUE(display.Input(owner.hwnd, {ZnDisplayInput::Kind::kText, kEdit, u"typed"}));
    ASSERT_TRUE(display.Input(owner.hwnd, {ZnDisplayInput::Kind::kSelection, kList, {}, 0, {1, 4}}));
    std::u16string typed;
    std::vector<int32_t> selection;
    owner.Run([&] {  // both inputs are handled before this
        typed = owner.state.editText;
        selection = owner.state.selection;
    });
    EXPECT_EQ(typed, u"typed");
    EXPECT_EQ(selection, (std::vector<int32_t>{1, 4}));
    EXPECT_FALSE(display.Input(0x7FFFFFF0, {ZnDisplayInput::Kind::kText, kEdit, u"nobody"}));  // no such window: nothing left parked
}

} // namespace
