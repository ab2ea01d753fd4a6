#pragma once
// The player's media surface: a display control of kind kMedia that plays a
// stream address. The owner drives it with kControlCommand (the verbs below); the
// display reports the surface's events to the owner of the display window as
// kEventMessage with WPARAM = the handle of a parameter message in the message
// object table and LPARAM = the control id. The event's PARAM_MESSAGE_KIND says
// what happened; play states use the numbers of the hosted player control the
// player's stage machine knows (3 playing, 10 ready after a failed open).
#include "platform/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CZnParamMessage;

namespace media_surface {

inline constexpr char16_t kOpen[] = u"open";              // the stream address
inline constexpr char16_t kClose[] = u"close";
// The user stopped the picture: it goes dark and silent at once, while the stream
// goes on coming into the surface's cache (no play-state events until it is given
// back or closed).
inline constexpr char16_t kHold[] = u"hold";
// Play after kHold: the held stream goes on at the point it has reached by now
// (where it was at the stop plus the time held, within what has come in); when
// nothing is held any more (the stream ended or failed meanwhile), the address
// given is opened as by kOpen.
inline constexpr char16_t kResume[] = u"resume";
inline constexpr char16_t kVolume[] = u"volume";          // 0 to 100
inline constexpr char16_t kMute[] = u"mute";              // "1" or "0"
inline constexpr char16_t kFullScreen[] = u"fullscreen";  // "1" or "0"
inline constexpr char16_t kAlwaysOnTop[] = u"ontop";      // "1" or "0": the surface's window stays above the others
inline constexpr char16_t kKeepAwake[] = u"awake";        // "1" or "0": the desktop's screen saver is held off

inline constexpr platform::UINT kEventMessage = platform::WM_USER + 0x7000;

enum EventKind : uint32_t {
    kEventPlayState = 1,   // PARAM_PLAY_STATE
    kEventStatus = 2,      // PARAM_STATUS_TEXT
    kEventMouseDown = 3,   // PARAM_MOUSE_BUTTON, PARAM_MOUSE_SHIFT, PARAM_MOUSE_X, PARAM_MOUSE_Y
    kEventMouseUp = 4,     // the same
    kEventFullScreen = 5,  // PARAM_FLAGS: 1 in full screen, 0 left it
    kEventMouseMove = 6,   // the cursor moved over the picture (at most a few a second); as kEventMouseDown
};

enum PlayState : uint32_t {
    kPlayStateUndefined = 0,
    kPlayStateStopped = 1,
    kPlayStatePaused = 2,
    kPlayStatePlaying = 3,
    kPlayStateMediaEnded = 8,
    kPlayStateBuffering = 6,
    kPlayStateTransitioning = 9,
    kPlayStateReady = 10,
};

// What the surface is given for a stream address of the player: the local
// server speaks MMS over HTTP and answers plain HTTP with its 400 page, so an
// "http://" address goes to libmpv as the same address with the "mmsh://"
// scheme (libavformat's MMS-over-HTTP client); any other address goes unchanged.
std::u16string SurfaceAddress(std::u16string_view url);

// Display side: posts an event of the surface `control` of `window` to the
// window's owner; false (and the event freed) when the window is gone.
bool PostEvent(platform::HWND window, int32_t control, std::unique_ptr<CZnParamMessage> event);

} // namespace media_surface
