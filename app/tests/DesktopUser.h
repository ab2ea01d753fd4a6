#pragma once
// A user at the desktop of a private X display, driving programs of their own
// processes from outside with the keyboard and the mouse (xdotool): windows found
// by their process and title, dialogs' controls at the places their layouts give
// them, lists read from the screen, and the test's checks paced while the display
// runs.
#include "player/qt/tests/PlayerPicture.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "ui/ZnDialogTemplate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <sys/types.h>

namespace desktop_user {

using Clock = std::chrono::steady_clock;

inline std::string ArtefactFolder() {
    const std::string folder = std::string(VELMORA_BINARY_DIR) + "/app/tests/artefacts";
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string Xdo(const std::string& arguments) { return asftest::Capture("xdotool " + arguments + " 2>/dev/null"); }

// A visible top-level window of the process whose title matches `title` (a
// regular expression); 0 when there is none.
inline unsigned long WindowOf(pid_t pid, const std::string& title) {
    const std::string found =
        Xdo("search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + title + "'");
    return found.empty() ? 0 : std::strtoul(found.c_str(), nullptr, 10);
}

// Where the window is on the screen (no window manager: the client is the window).
inline QRect Geometry(unsigned long window) {
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream shell(Xdo("getwindowgeometry --shell " + std::to_string(window)));
    for (std::string line; std::getline(shell, line);) {
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &w);
        std::sscanf(line.c_str(), "HEIGHT=%d", &h);
    }
    return QRect(x, y, w, h);
}

// The user turns to a window: it comes up and takes the keyboard.
inline void TurnTo(unsigned long window) {
    const std::string id = std::to_string(window);
    Xdo("windowraise " + id);
    Xdo("windowfocus --sync " + id);
}

inline void Click(unsigned long window, const QPoint& at) {
    Xdo("mousemove --sync --window " + std::to_string(window) + " " + std::to_string(at.x()) + " " +
        std::to_string(at.y()) + " click 1");
}

inline void Keys(const std::string& keys) { Xdo("key --delay 80 " + keys); }

// Clicks into a field and types over what it holds (the text holds no quote).
inline void TypeInto(unsigned long window, const QPoint& at, const std::string& text) {
    Click(window, at);
    Keys("ctrl+a");
    Xdo("type --delay 10 '" + text + "'");
}

// The middle of a control of a dialog layout, in its window.
inline QPoint ControlCentre(const char* dialog, int32_t control) {
    const std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(dialog);
    if (layout)
        for (const ZnControlSpec& spec : layout->controls)
            if (spec.id == control)
                return QPoint(spec.rect.x + spec.rect.width / 2, spec.rect.y + spec.rect.height / 2);
    ADD_FAILURE() << "no control " << control << " in " << dialog;
    return QPoint();
}

inline QRect ControlRect(const char* dialog, int32_t control) {
    const std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(dialog);
    if (layout)
        for (const ZnControlSpec& spec : layout->controls)
            if (spec.id == control)
                return QRect(spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height);
    ADD_FAILURE() << "no control " << control << " in " << dialog;
    return QRect();
}

inline QImage Shown(unsigned long window) { return player_picture::GrabScreen().copy(Geometry(window)); }

// A list shows a first row: dark letters in the band under its header.
inline bool ShowsFirstRow(const QImage& window, const QRect& list) {
    constexpr int kHeader = 19;
    int ink = 0;
    for (int y = list.y() + kHeader + 2; y < list.y() + kHeader + 16; ++y)
        for (int x = list.x() + 4; x < list.x() + std::min(list.width(), 200); ++x)
            ink += qGray(window.pixel(x, y)) < 110 ? 1 : 0;
    return ink > 20;
}
inline QPoint FirstRow(const QRect& list) { return QPoint(list.x() + 60, list.y() + 19 + 9); }

// `check` at most every half second (it reads a database), false in between.
inline std::function<bool()> EveryHalfSecond(std::function<bool()> check) {
    auto last = std::make_shared<std::optional<Clock::time_point>>();
    return [check = std::move(check), last] {
        if (*last && Clock::now() - **last < std::chrono::milliseconds(500))
            return false;
        *last = Clock::now();
        return check();
    };
}

inline long MsSince(Clock::time_point from) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

} // namespace desktop_user
