#pragma once
// One private X server (Xvfb) and one QApplication for the player's display tests,
// with the player's controls registered with the Qt display. The display is the
// suite's own: later tests of the process, and the programs they start, see the
// environment as it was.
#include "platform/tests/ChildProgram.h"
#include "player/qt/ZnQtPaintedControl.h"
#include "player/qt/ZnQtVolumeSlider.h"
#include "player/qt/ZnQtMediaSurface.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

constexpr int kLongMs = 30000;
constexpr int kDisplayTries = 3;

class QtPlayerDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpDisplay(false); }
    // With `windowManager`, a window manager (openbox, when installed) runs on the
    // display before the application opens it: windows get frames, focus and
    // activation as on a desktop.
    static void SetUpDisplay(bool windowManager) {
        for (auto& [name, value] : s_environment)
            if (const char* set = std::getenv(name))
                value = set;
        s_failure = StartDisplay(windowManager);
        if (!s_failure.empty())
            return;
        // The software OpenGL driver stays loaded to the end, so the leak checker
        // can name what it keeps until then.
        for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(driver, RTLD_NOW | RTLD_NODELETE);
        static int argc = 1;
        static char name[] = "player_qt_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
        // No audio device and none of the user's mpv configuration in a test.
        SetQtMediaSurfaceOptions({{"ao", "null"}, {"config", "no"}});
        RegisterQtMediaSurface();
        RegisterQtPaintedControls();
        RegisterQtVolumeSlider();
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
        s_windowManager.reset();
        s_server.reset();
        for (auto& [name, value] : s_environment) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
            value.reset();
        }
    }
    void SetUp() override {
        if (!s_app)
            GTEST_SKIP() << s_failure;
    }
    template <class Pred>
    static bool PumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }

    // True once `program arguments` prints `text`, bounded.
    static bool WaitForOutput(const char* program, const std::vector<std::string>& arguments, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
        while (std::chrono::steady_clock::now() < deadline) {
            test_support::ChildProgram probe;
            if (probe.Start(program, {}, true, arguments) &&
                probe.WaitForText(text, std::chrono::milliseconds(2000)))
                return true;
            probe.WaitForExit(std::chrono::milliseconds(2000));
        }
        return false;
    }
    // Starts the private X server and, with `windowManager`, openbox on it: empty
    // once they are up, else what failed. Each has a few tries, a fresh start
    // being surer than a longer wait on one that stalled on a loaded machine.
    static std::string StartDisplay(bool windowManager) {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return "no X server (install xvfb)";
        std::string failure;
        for (int attempt = 1; attempt <= kDisplayTries && !s_server; ++attempt) {
            s_server = std::make_unique<test_support::ChildProgram>();
            if (!s_server->Start("/usr/bin/Xvfb", {}, false,
                                 {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}))
                return "cannot start /usr/bin/Xvfb";
            if (!s_server->WaitForText("\n", std::chrono::milliseconds(kLongMs))) {
                failure = "Xvfb named no display within " + std::to_string(kLongMs / 1000) + " s, " +
                          std::to_string(attempt) + " tries";
                s_server.reset();
            }
        }
        if (!s_server)
            return failure;
        const std::string display = ":" + s_server->Output().substr(0, s_server->Output().find('\n'));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!windowManager || access("/usr/bin/openbox", X_OK) != 0)
            return {};
        for (int attempt = 1; attempt <= kDisplayTries; ++attempt) {
            s_windowManager = std::make_unique<test_support::ChildProgram>();
            if (!s_windowManager->Start("/usr/bin/openbox", {}, true, {"--sm-disable"}))
                return "cannot start /usr/bin/openbox";
            if (WaitForWindowManager())
                return {};
            const int status = s_windowManager->WaitForExit(std::chrono::milliseconds(0));
            failure = "openbox did not manage " + display + " within " + std::to_string(kLongMs / 1000) + " s, " +
                      std::to_string(attempt) + " tries; the last " +
                      (status < 0 ? std::string("still ran") : "ended with " + std::to_string(status)) +
                      ", saying: " + s_windowManager->Output();
            s_windowManager.reset();
        }
        return failure;
    }
    // The window manager names itself on the root window once it manages the screen.
    static bool WaitForWindowManager() {
        return WaitForOutput("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, "window id");
    }

    static inline std::unique_ptr<test_support::ChildProgram> s_server;
    static inline std::unique_ptr<test_support::ChildProgram> s_windowManager;
    static inline QApplication* s_app = nullptr;
    static inline std::string s_failure; // why the display is not up
    static inline std::pair<const char*, std::optional<std::string>> s_environment[] = {{"DISPLAY", std::nullopt},
                                                                                        {"QT_QPA_PLATFORM", std::nullopt}};
};

