// Add and Publish Live Stream are modal to the channel manager: while one is open
// the channel manager takes no input, choosing the command again brings the open
// one forward instead of opening a second, and Cancel ends it at once, giving the
// channel manager its input back.
#include "app/tests/VelmoraWindowsUser.h"
#include "ui/ZnDialogPublishLiveStream.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora_windows;

struct ModalCase {
    int subnet;  // the case's own addresses: the cases may run at once, each a process
    const char* name;
    int32_t command;
    int32_t control;  // a control that only this dialog has
};

void PrintTo(const ModalCase& test, std::ostream* out) { *out << test.name; }

class VelmoraModalDialogs : public VelmoraWindowsUser, public ::testing::WithParamInterface<ModalCase> {
public:
    std::string Subnet() const override { return "127.43." + std::to_string(GetParam().subnet) + "."; }

protected:
    // The open windows that have the control.
    int Count(int32_t control) const {
        int count = 0;
        for (platform::HWND hwnd : m_display->WindowHandles())
            if (m_display->ControlWidget(hwnd, control) && Widget(hwnd)->isVisible())
                ++count;
        return count;
    }
};

TEST_P(VelmoraModalDialogs, TheChannelManagerWaitsForTheDialog) {
    const ModalCase& test = GetParam();
    QWidget* manager = Widget(m_frame);
    ASSERT_TRUE(manager->isEnabled());
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, test.command));
    const platform::HWND dialog = WaitForWindow(test.control);
    ASSERT_NE(dialog, 0u);
    EXPECT_TRUE(PumpUntil([&] { return !manager->isEnabled(); })) << "the channel manager still takes input";

    // The user turns to the channel manager and chooses the command again: the open
    // dialog comes forward, and it stays the only one.
    ASSERT_TRUE(TurnTo(m_frame));
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, test.command));
    EXPECT_TRUE(PumpUntil([&] { return Widget(dialog)->isActiveWindow(); })) << "the open dialog stayed behind";
    EXPECT_EQ(Count(test.control), 1);

    // Cancel ends it, and the channel manager takes input again.
    ASSERT_TRUE(m_display->Activate(dialog, CZnModalDialog::kIdCancel));
    EXPECT_TRUE(PumpUntil([&] { return Count(test.control) == 0; })) << "Cancel left the dialog open";
    EXPECT_TRUE(PumpUntil([&] { return manager->isEnabled(); }));
}

INSTANTIATE_TEST_SUITE_P(
    AddAndPublish, VelmoraModalDialogs,
    ::testing::Values(ModalCase{1, "Add", CZnVelmoraView::kCmdAdd, CZnDialogOpenLiveStream::kLinksEdit},
                      ModalCase{2, "Publish", CZnVelmoraView::kCmdPublish, CZnDialogPublishLiveStream::kLocationEdit}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

} // namespace
