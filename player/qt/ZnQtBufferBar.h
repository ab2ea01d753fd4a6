#pragma once
// The player's buffer bar on the Qt display: a painted control (kind kPainted)
// that draws what the owner last sent with the buffer bar's painting function.
// Any thread, before the display makes its windows.
void RegisterQtBufferBar();
