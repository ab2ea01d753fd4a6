#include "ui/qt/ZnQtMainLoop.h"

#include "ui/ZnDisplayBackend.h"
#include "ui/qt/ZnQtDisplayBackend.h"
#include "ui/qt/ZnQtQueuePump.h"

#include <QApplication>

#include <cstdlib>

bool CanOpenDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool IsTrayAvailable() { return CZnQtDisplayBackend::IsTrayAvailable(); }

int RunQtMainLoop(int& argc, char** argv, const std::function<bool(CZnDisplayBackend&, bool onScreen)>& started,
                  const std::function<bool()>& pump) {
    // A display that cannot be reached must not end the program: Qt then draws
    // off screen and the program runs as without a display.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", wayland && *wayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CZnQtDisplayBackend display;
    SetDisplayBackend(&display);
    if (!started(display, QGuiApplication::platformName() != QLatin1String("offscreen"))) {
        SetDisplayBackend(nullptr);
        return 1;
    }
    // The thread's own queue is delivered when it has input or a timer falls due.
    CZnQtQueuePump queue(pump, [] { QApplication::exit(0); });
    queue.Start();
    const int code = QApplication::exec();
    SetDisplayBackend(nullptr);
    return code;
}
