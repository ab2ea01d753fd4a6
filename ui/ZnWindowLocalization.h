#pragma once
// A dialog's texts replaced by those of the language file, by control id: the
// first localization records the title and the texts of the static texts, buttons
// and list headers as the dialog shows them (ids 0 and -1 are never recorded),
// and every localization reads each under its id with the recorded text as the
// default. A list's column titles are one value, joined with ";"; a value with
// fewer pieces than columns keeps the recorded titles for the rest.
//
// A child dialog (a window created into a kDialog place) is recorded with its
// title; localizing the parent sends the child MSG_LOCALIZE_WINDOW, and the child
// localizes its own controls under its own section.
//
// A dialog resets this on its creation and posts MSG_LOCALIZE_WINDOW to itself,
// so that its own set-up is done before the defaults are recorded; the handler
// calls LocalizeWindow on the dialog's thread.
#include "platform/Message.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZnLanguageFile;
class CZnWindowMirror;

class CZnWindowLocalization {
public:
    struct ControlRecord {
        int32_t id = -1;
        std::u16string className;  // "STATIC", "BUTTON", "SysListView32", "#32770"
        std::u16string text;       // as recorded
    };

    // Forgets the window and every record.
    void Reset();
    void CollectControls(const CZnWindowMirror& dialog);
    void Localize(CZnWindowMirror& dialog, std::u16string_view section, CZnLanguageFile& file) const;
    // The MSG_LOCALIZE_WINDOW step: records the controls on the first call, then
    // localizes under "Dialog.<name>" with the profile's language file, code page
    // and write-back flag, holding the profile's read lock.
    void LocalizeWindow(CZnWindowMirror& dialog, std::u16string_view dialogName);

    platform::HWND GetWindow() const { return m_window; }
    const std::vector<ControlRecord>& GetRecords() const { return m_records; }

private:
    platform::HWND m_window = 0;
    std::u16string m_text;
    std::u16string m_className;
    std::vector<ControlRecord> m_records;
};

// Splits at every separator, empty pieces kept ("a;;b" gives three pieces).
std::vector<std::u16string> SplitKeepingEmpty(std::u16string_view text, char16_t separator);
std::u16string JoinWith(const std::vector<std::u16string>& pieces, char16_t separator);

// Tooltips from the string table: the window's own tip is the string whose id is
// the dialog's template id; each control its template marks with a tip shows the
// string of its id (unnamed controls, id -1, and empty strings give no tip). A
// control id means different things in different dialogs (1091 is the player's
// mute button and the Search dialog's status): only the dialog's own template says
// which of its controls have a tip. Localized as every string is.
void SetTooltipsFromStrings(CZnWindowMirror& dialog, int32_t dialogStringId);
