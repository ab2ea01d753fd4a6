#pragma once
// What the main frame needs of the window it hosts as its client (the channel
// manager view): a child window made on the frame's thread, placed over the
// frame's client area, that takes the commands the frame does not handle and the
// refresh notification as window messages, and a message filter of its own.
#include "platform/Message.h"
#include "ui/ZnDisplayCommand.h"

class IZnFrameClient {
public:
    virtual ~IZnFrameClient() = default;
    // Makes the client's window as a child of `frame` over `rect` (the frame's
    // client area) on the calling thread; its handle, or 0 when it failed.
    virtual platform::HWND CreateClient(platform::HWND frame, const ZnRect& rect) = 0;
    // Places the client's window over `rect` of the frame's client area, as the
    // frame's size or bars change.
    virtual void MoveClient(const ZnRect& rect) = 0;
    // The client's window; 0 before it is made or after it went.
    virtual platform::HWND GetClientWindow() const = 0;
    // Gets the message first when the frame's own filter did not take it.
    virtual bool PreTranslateMessage(platform::MSG* msg) = 0;
    // Whether the frame is shown: a hidden frame's client may rest.
    virtual void SetFrameShown(bool) {}
    // Whether the client has rows selected: the frame's commands on the selection
    // are enabled only then.
    virtual bool HasSelection() const { return true; }
    // Whether a command of the client shows a check mark in the frame's menus.
    virtual bool IsCommandChecked(int32_t) const { return false; }
    // Whether a command on the selection can act now (greyed otherwise).
    virtual bool IsCommandEnabled(int32_t) const { return HasSelection(); }
    // Destroys the window when it exists.
    virtual void DestroyClient() = 0;
};
