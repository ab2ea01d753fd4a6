#pragma once
// The stacking order of the player windows as the playback thread brought them
// forward: the display does not report its windows' order back, so the thread
// keeps it here (topmost first), as the desktop's Z order of its players.
#include "platform/Message.h"

#include <vector>

// The player window came to the front (made, brought forward or clicked).
void NoteForegroundPlayer(platform::HWND window);
// The window is gone.
void ForgetPlayer(platform::HWND window);
// The frontmost player window; 0 when none.
platform::HWND ForegroundPlayer();
// The player windows, topmost first.
std::vector<platform::HWND> PlayersInZOrder();
