#pragma once
// Modal things the display does for an owner thread: a message box, a file
// dialog, the clipboard. The owner waits for the answer in a nested loop that
// keeps handling its own messages, as a modal loop does; the display never waits
// for the owner. Without a display the default answer comes at once.
#include "platform/Message.h"

#include <cstdint>
#include <functional>
#include <string>

struct ZnModalRequest {
    enum class Kind : uint8_t { kMessageBox, kOpenFile, kSaveFile, kSetClipboard, kGetClipboard };
    enum class Icon : uint8_t { kNone, kInformation, kWarning, kError, kQuestion };
    Kind kind = Kind::kMessageBox;
    Icon icon = Icon::kNone;
    platform::HWND owner = 0;  // the window the box or dialog belongs to; 0 for none
    std::u16string caption;
    std::u16string text;       // the message, the clipboard text, or a file dialog's starting path
    std::u16string filter;     // a file dialog's "Name (*.ext)" filter; several joined by ";;"
    int32_t filterIndex = 1;   // a file dialog's filter shown first, counted from 1
    bool withCancel = false;   // a box with OK and Cancel; the result's button tells which was chosen
};

struct ZnModalResult {
    int32_t button = 1;        // IDOK 1, IDCANCEL 2
    bool ok = true;            // a file was chosen / the clipboard was read or written
    std::u16string text;       // the file chosen, the clipboard text
    int32_t filterIndex = 1;   // the filter the file was chosen with, counted from 1
};

// The default answer: OK for a box, nothing chosen, an empty clipboard.
ZnModalResult DefaultModalResult(const ZnModalRequest& request);

// Owner thread: handles the thread's own messages until the event is set (a
// WM_QUIT met in between is put back for the outer loop).
void RunModalLoopUntil(platform::HANDLE done);

// Owner thread: asks the display and waits, handling the thread's own messages
// meanwhile (WM_QUIT met in between is put back for the outer loop).
ZnModalResult RunModal(const ZnModalRequest& request);

// A box owned by `owner` with string 128 as its caption and an OK button.
void ShowWarningMessage(const std::u16string& text, platform::HWND owner = 0);
void ShowInfoMessage(const std::u16string& text, platform::HWND owner = 0);
// A question box with OK and Cancel; true when the user chose OK (a box nobody
// answers, or no display, is Cancel).
bool AskOkCancel(const std::u16string& text, platform::HWND owner = 0);
// False for an empty text or when the clipboard cannot be written.
bool SetClipboardText(const std::u16string& text);
// False when the clipboard holds no text.
bool GetClipboardText(std::u16string& text);
