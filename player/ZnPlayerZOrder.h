#pragma once
// The stacking order of the player windows: the display does not report its
// windows' order back, so the playback thread keeps it here (topmost first), as
// the desktop's Z order of its players, from what it brought forward and what the
// user turned to or minimised.
#include "platform/Message.h"

#include <vector>

// The player window came to the front (made, brought forward, clicked or activated).
void NoteForegroundPlayer(platform::HWND window);
// The player window was minimised: it goes below every other player.
void NoteMinimisedPlayer(platform::HWND window);
// The window is gone.
void ForgetPlayer(platform::HWND window);
// The frontmost player window; 0 when none.
platform::HWND ForegroundPlayer();
// The player windows, topmost first.
std::vector<platform::HWND> PlayersInZOrder();
