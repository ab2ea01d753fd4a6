#pragma once
// The player's media surface on the Qt display: libmpv rendering through mpv's
// render API and OpenGL of its own, shown in a native child window. The display makes
// one for each control of kind kMedia once this is registered; the surface takes
// the owner's commands and posts mpv's events back to the owner
// (player/ZnMediaSurface.h). Qt and mpv stay behind this header.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QImage;
class QWidget;

// Any thread, before the display makes its windows.
void RegisterQtMediaSurface();
// mpv options given to every new surface after the program's own (tests: no audio
// device). Any thread.
void SetQtMediaSurfaceOptions(std::vector<std::pair<std::string, std::string>> options);

// What a stream the user's Stop holds may take: the time it is held and the bytes
// that come into the cache meanwhile. Past either the stream is closed, and Play
// opens the live stream anew. A minute of a stream of up to about 3 Mbit/s fits.
struct ZnHoldBound {
    int seconds = 60;
    long long bytes = 24LL << 20;
};
// The bound for surfaces made from now on (tests shorten it). Any thread.
void SetQtMediaSurfaceHoldBound(ZnHoldBound bound);

// GUI thread: the picture a media surface made by the display shows, drawn anew
// offscreen into `picture`; false when `widget` is no media surface.
bool GrabQtMediaSurface(QWidget* widget, QImage& picture);
// GUI thread: the pictures a media surface has put on the screen so far; false
// when `widget` is no media surface.
bool QtMediaSurfaceFramesShown(QWidget* widget, uint64_t& frames);
