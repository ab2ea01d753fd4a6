#pragma once
// A private X server (Xvfb) for a test, on a display number of its own that the
// server picks, and on request a window manager (openbox) managing it. Starting
// waits on each one's own sign that it is up, for as long as a busy machine may
// take, and says what did not come up; the server and the manager end with the
// object.
#include "platform/tests/ChildProgram.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace test_support {

class PrivateXServer {
public:
    // Long enough for two busy cores: a display that is not up by then never comes.
    static constexpr std::chrono::milliseconds kStartWait{180000};

    static bool Installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }
    static bool WindowManagerInstalled() { return access("/usr/bin/openbox", X_OK) == 0; }

    // Starts the server with a screen of `screen` ("WIDTHxHEIGHTxDEPTH") and, with
    // `windowManager`, openbox on it. False with Failure() saying why.
    bool Start(const std::string& screen, bool windowManager) {
        m_server = std::make_unique<ChildProgram>();
        // -displayfd: the server writes the display number it took once it listens.
        if (!m_server->Start("/usr/bin/Xvfb", {}, false, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}))
            return Fail("Xvfb could not be started");
        if (!m_server->WaitForText("\n", kStartWait))
            return Fail("Xvfb did not name its display within " + Seconds() + " s: \"" + m_server->Output() + "\"");
        m_display = ":" + m_server->Output().substr(0, m_server->Output().find('\n'));
        if (!windowManager)
            return true;
        m_windowManager = std::make_unique<ChildProgram>();
        if (!m_windowManager->Start("/usr/bin/openbox", {"DISPLAY=" + m_display}, true, {"--sm-disable"}))
            return Fail("openbox could not be started");
        // The window manager names itself on the root window once it manages the screen.
        if (!WaitForOutput("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, "window id"))
            return Fail("openbox did not take the display " + m_display + " within " + Seconds() + " s: \"" +
                        m_windowManager->Output() + "\"");
        return true;
    }

    const std::string& Display() const { return m_display; }
    const std::string& Failure() const { return m_failure; }

    // True once `program arguments`, run on this display, prints `text`; bounded by kStartWait.
    bool WaitForOutput(const char* program, const std::vector<std::string>& arguments, const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        while (std::chrono::steady_clock::now() < deadline) {
            ChildProgram probe;
            if (probe.Start(program, {"DISPLAY=" + m_display}, true, arguments) &&
                probe.WaitForText(text, std::chrono::milliseconds(5000)))
                return true;
            probe.WaitForExit(std::chrono::milliseconds(5000));
        }
        return false;
    }

private:
    bool Fail(const std::string& why) {
        m_failure = why;
        return false;
    }
    static std::string Seconds() { return std::to_string(kStartWait.count() / 1000); }

    std::unique_ptr<ChildProgram> m_server;
    std::unique_ptr<ChildProgram> m_windowManager;
    std::string m_display;
    std::string m_failure;
};

} // namespace test_support
