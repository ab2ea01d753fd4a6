#pragma once
// The "Add Live Stream" dialog: the user types or pastes channel links, one a
// line; OK with a line that is no link says which beside the links and keeps the
// dialog open; after OK the caller reads the text and opens each link.
#include "ui/ZnModalDialog.h"

#include <string>

class CZnDialogOpenLiveStream : public CZnModalDialog {
public:
    static constexpr int32_t kTemplateId = 208;
    static constexpr int32_t kLinksEdit = 1118;
    // A text longer than this is cut there: links are a few hundred characters
    // each, and the caller opens every line.
    static constexpr size_t kMaxTextLength = 65536;

    CZnDialogOpenLiveStream() : CZnModalDialog("OpenLiveStream", kTemplateId) {}

    // The text entered, set when the user confirms.
    const std::u16string& GetText() const { return m_text; }

protected:
    void OnCommand(int32_t id) override;

private:
    std::u16string m_text;
};
