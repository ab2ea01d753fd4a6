// The program on a private X server: the display's loop runs the hidden main
// window, with and without a system tray on the display.
#include "app/tests/ProgramChild.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using program_test::ProgramChild;

class VelmoraDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program_test::PrivateNetwork::Get().Available())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(m_server.Start("/usr/bin/Xvfb", {}, false,
                                   {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}));
        ASSERT_TRUE(m_server.WaitForText("\n", std::chrono::milliseconds(program_test::kWaitMs)));
        m_display = ":" + m_server.Output().substr(0, m_server.Output().find('\n'));
        m_displaySet.emplace("DISPLAY", m_display.c_str());
    }
    // The private server ends with the test: later tests of this process must not
    // start their programs on a display that is gone.
    void TearDown() override { m_displaySet.reset(); }
    test_support::ChildProgram m_server;
    std::string m_display;
    std::optional<test_support::ScopedEnvironment> m_displaySet;
};

TEST_F(VelmoraDisplay, RunsOnTheDisplayAndSaysWhenThereIsNoTray) {
    TempFolder data;
    ProgramChild copy(data.Path());
    ASSERT_TRUE(copy.WaitForLine("display opened")) << copy.Output();
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
    EXPECT_NE(copy.Stderr().find("the display has no system tray: running without a tray icon"), std::string::npos)
        << copy.Output();
    EXPECT_EQ(copy.Stderr().find("no display"), std::string::npos) << copy.Output();
    EXPECT_EQ(copy.Stderr().find("cannot be reached"), std::string::npos) << copy.Output();
}

TEST_F(VelmoraDisplay, ShowsItsIconInTheDisplaysTray) {
    if (access("/usr/bin/trayer", X_OK) != 0)
        GTEST_SKIP() << "needs a tray host (trayer)";
    test_support::ChildProgram tray;
    ASSERT_TRUE(tray.Start("/usr/bin/trayer", {"DISPLAY=" + m_display}, true, {"--expand", "false"}));
    // The host takes the tray a moment after it starts; a copy that came too early
    // says it found none, and the next one is tried.
    bool shown = false;
    std::string outputs;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
        TempFolder data;
        ProgramChild copy(data.Path());
        ASSERT_TRUE(copy.WaitForLine("display opened")) << copy.Output();
        copy.Signal(SIGTERM);
        EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
        shown = copy.Stdout().find("tray icon shown\n") != std::string::npos;
        outputs += copy.Output();
    }
    EXPECT_TRUE(shown) << outputs;
}

} // namespace
