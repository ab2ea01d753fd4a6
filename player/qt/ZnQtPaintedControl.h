#pragma once
// The player's painted controls on the Qt display (kind kPainted): the buffer bar
// and the window's background, each drawn by its painting function from what the
// owner last sent. Any thread, before the display makes its windows.
void RegisterQtPaintedControls();
