#pragma once
// One private X server (Xvfb) and one QApplication for the player's display tests,
// with the player's controls registered with the Qt display. The display is the
// suite's own: later tests of the process, and the programs they start, see the
// environment as it was.
#include "platform/tests/PrivateXServer.h"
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
        if (!test_support::PrivateXServer::Installed())
            return;
        s_server = std::make_unique<test_support::PrivateXServer>();
        if (!s_server->Start("1024x768x24", windowManager && test_support::PrivateXServer::WindowManagerInstalled())) {
            s_failure = s_server->Failure();
            return;
        }
        setenv("DISPLAY", s_server->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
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
        s_server.reset();
        s_failure.clear();
        for (auto& [name, value] : s_environment) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
            value.reset();
        }
    }
    void SetUp() override {
        if (!test_support::PrivateXServer::Installed())
            GTEST_SKIP() << "no X server (install xvfb)";
        // Installed but not up: a failure, never a skip that hides one.
        ASSERT_NE(s_app, nullptr) << "the display did not come up: " << s_failure;
    }
    template <class Pred>
    static bool PumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }

    static inline std::unique_ptr<test_support::PrivateXServer> s_server;
    static inline std::string s_failure;  // why the display did not come up
    static inline QApplication* s_app = nullptr;
    static inline std::pair<const char*, std::optional<std::string>> s_environment[] = {{"DISPLAY", std::nullopt},
                                                                                        {"QT_QPA_PLATFORM", std::nullopt}};
};

