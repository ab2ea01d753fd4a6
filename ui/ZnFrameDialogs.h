#pragma once
// The windows the main frame opens from its Tools and Help menus. One object per
// frame, living as long as the frame, so the statistics window stays one window.
#include "platform/Message.h"

class IZnFrameDialogs {
public:
    virtual ~IZnFrameDialogs() = default;
    // Creates the statistics window when it does not exist, with the frame as its
    // parent, and shows it.
    virtual void ShowStatistics(platform::HWND frame) = 0;
    // Modal runs owned by `owner`.
    virtual void RunDiagnosis(platform::HWND owner) = 0;
    virtual void RunAbout(platform::HWND owner) = 0;
};
