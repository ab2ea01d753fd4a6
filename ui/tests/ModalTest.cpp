// Modal things through the display: the owner keeps handling its own messages
// while it waits for the answer, and without a display the default comes at once.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnModal.h"
#include "ui/tests/OwnerWindow.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ui_test;

class ModalTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
    }
    void TearDown() override { SetDisplayBackend(nullptr); }
    CZnFakeDisplayBackend display;
};

TEST_F(ModalTest, TheOwnerKeepsHandlingInputWhileTheBoxIsOpen) {
    OwnerThread owner(display);
    ASSERT_TRUE(display.WaitForCommands(2, kLongMs));
    display.HoldModalAnswers(true);
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        owner.Run([&] {
            ShowWarningMessage(u"The disk is full", owner.hwnd);
            answered = true;
        });
    });
    ASSERT_TRUE(display.WaitForModalRequests(1, kLongMs));
    // The box is open and the owner waits in it: a click still gets its answer.
    ASSERT_TRUE(display.Click(owner.hwnd, kButton));
    ASSERT_TRUE(display.WaitForCommands(3, kLongMs));
    EXPECT_EQ(display.Commands()[2].text, u"clicked 1");
    EXPECT_FALSE(answered.load());
    ASSERT_TRUE(display.AnswerHeld());
    asking.join();
    EXPECT_TRUE(answered.load());

    const ZnModalRequest request = display.ModalRequests().at(0);
    EXPECT_EQ(request.kind, ZnModalRequest::Kind::kMessageBox);
    EXPECT_EQ(request.icon, ZnModalRequest::Icon::kWarning);
    EXPECT_EQ(request.owner, owner.hwnd);
    EXPECT_EQ(request.caption, GetLocalizedString(128));
    EXPECT_EQ(request.text, u"The disk is full");
}

TEST_F(ModalTest, ClipboardAndFileDialogAnswers) {
    std::u16string text;
    EXPECT_FALSE(GetClipboardText(text));
    EXPECT_FALSE(SetClipboardText(u""));
    EXPECT_TRUE(SetClipboardText(u"vm://channel/\u041a"));
    ASSERT_TRUE(GetClipboardText(text));
    EXPECT_EQ(text, u"vm://channel/\u041a");

    display.ScriptModalAnswer({1, true, u"/tmp/channels.txt"});
    ZnModalRequest open;
    open.kind = ZnModalRequest::Kind::kOpenFile;
    const ZnModalResult chosen = RunModal(open);
    EXPECT_TRUE(chosen.ok);
    EXPECT_EQ(chosen.text, u"/tmp/channels.txt");
    EXPECT_FALSE(RunModal(open).ok);  // the script is used up: cancelled
}

TEST(ModalWithoutDisplay, DefaultAnswersAtOnce) {
    SetDisplayBackend(nullptr);
    ShowInfoMessage(u"headless");
    std::u16string text;
    EXPECT_FALSE(GetClipboardText(text));
    ZnModalRequest save;
    save.kind = ZnModalRequest::Kind::kSaveFile;
    EXPECT_EQ(RunModal(save).button, 2);
}

} // namespace
