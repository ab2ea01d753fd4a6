#pragma once
// The "General" page of the channel-properties sheet: the channels' descriptive
// fields, filled where all channels agree, editable where this node may change
// them (name, genre and lock always; the texts and the source's visibility only
// for channels this node publishes). Apply checks each changed field and sends one
// change request per channel to the transceiver.
#include "platform/Message.h"
#include "ui/ZnDisplayCommand.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CZnDialogChannelProperties;

class CZnDialogPropertyPageFileAttrBasic {
public:
    static constexpr int32_t kTemplateId = 106;
    // Fields (the editable control of each pair first).
    static constexpr int32_t kType = 1061, kDomain = 1062, kSourceUrl = 1057, kPublishUrl = 1067;
    static constexpr int32_t kName = 1058, kGenre = 1059;
    static constexpr int32_t kDescription = 1050, kKeywords = 1056, kAuthor = 1048, kCopyright = 1049,
                             kPublisher = 1051, kHomepage = 1052;
    static constexpr int32_t kHideSource = 1053, kLocked = 1060;
    enum CheckState : int32_t { kUnchecked = 0, kChecked = 1, kIndeterminate = 2 };

    explicit CZnDialogPropertyPageFileAttrBasic(CZnDialogChannelProperties& sheet) : m_sheet(sheet) {}
    ~CZnDialogPropertyPageFileAttrBasic();
    CZnDialogPropertyPageFileAttrBasic(const CZnDialogPropertyPageFileAttrBasic&) = delete;
    CZnDialogPropertyPageFileAttrBasic& operator=(const CZnDialogPropertyPageFileAttrBasic&) = delete;

    bool Create(platform::HWND sheet, const ZnRect& rect);
    void Show(bool visible);
    // Destroys the page's window when it exists (the sheet's goes).
    void Destroy();
    // Localizes the page and fills the genre list again.
    void Localize();
    platform::HWND GetWindow() const { return m_hwnd; }
    bool IsOwned() const { return m_owned; }

    // The sheet's OK or Apply: false (with the reason shown) when a changed field
    // is refused or nothing can be sent; nothing is sent then.
    bool OnApply();
    // The first refusal of the changed fields, or nullopt when all pass.
    std::optional<std::u16string> CheckFields(bool genreRequired) const;

    const std::u16string& GetFieldText(int32_t control) const;
    int32_t GetCheckState(int32_t control) const;
    bool IsModified(int32_t control) const;

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    void Fill();
    void OnFieldEdited(int32_t control, const std::u16string& text);
    void OnCheckClicked(int32_t control);
    void SetCheck(int32_t control, int32_t state);

    CZnDialogChannelProperties& m_sheet;
    platform::HWND m_hwnd = 0;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    bool m_owned = false;
    std::map<int32_t, std::u16string> m_texts;  // editable fields as the user left them
    std::map<int32_t, int32_t> m_checks;
    std::map<int32_t, bool> m_modified;
};
