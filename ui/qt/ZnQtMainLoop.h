#pragma once
// The main thread's loop with a display: Qt's event loop, which also delivers the
// thread's own queued messages and timers (the program's windows on this thread)
// as they come. Qt stays behind this header.
#include <functional>

class CZnDisplayBackend;

// False when no display can be opened (the caller then runs without one).
bool CanOpenDisplay();

// Makes the QApplication and the display backend, calls `started` with it and
// whether a screen was found (Qt falls back to drawing off screen when the display
// cannot be reached); false from `started` ends at once with 1. Then runs until
// `pump` returns false (it got WM_QUIT) and returns 0.
int RunQtMainLoop(int& argc, char** argv, const std::function<bool(CZnDisplayBackend&, bool onScreen)>& started,
                  const std::function<bool()>& pump);
// After `started`: whether the display has a system tray.
bool IsTrayAvailable();
