/*
 * Swaps a dialog's texts for those of the language file and sets its tooltips from the string
 * table. LocalizeWindow records the texts once, while no window is remembered, and then hands an
 * open language file to Localize, which writes the results into the dialog's mirror. The recorded
 * texts are not changed by localizing, so a later language falls back to them and not to the
 * previous translation. List titles change separator on the way: tabs in the mirror, semicolons in
 * the records and the file.
 */
#include "ui/ZnWindowLocalization.h"

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "ui/ZnLanguageFile.h"
#include "ui/ZnWindowMirror.h"

namespace {

constexpr char16_t kDialogClass[] = u"#32770";
constexpr char16_t kStaticClass[] = u"STATIC";
constexpr char16_t kButtonClass[] = u"BUTTON";
constexpr char16_t kListClass[] = u"SysListView32";
// The display keeps a list's column titles joined by a tab; the language file by ";".
constexpr char16_t kDisplayColumnSeparator = u'\t';
constexpr char16_t kFileColumnSeparator = u';';

// Null keeps a control out of the records altogether. For the others the class name later decides
// how Localize treats the control: child dialog, list or plain text.
const char16_t* ClassOf(ZnControlKind kind) {
    switch (kind) {
    case ZnControlKind::kLabel: return kStaticClass;
    case ZnControlKind::kButton:
    case ZnControlKind::kCheckBox:
    case ZnControlKind::kTab: return kButtonClass;  // a tab is localized as the button it was
    case ZnControlKind::kList: return kListClass;
    case ZnControlKind::kEdit: return nullptr;  // an edit's text is the user's
    case ZnControlKind::kDialog: return kDialogClass;
    case ZnControlKind::kCheck: return kButtonClass;  // a check box is a button
    case ZnControlKind::kCombo:
    case ZnControlKind::kDropList:
    case ZnControlKind::kProgress:
    case ZnControlKind::kMultiEdit: return nullptr;
    case ZnControlKind::kTextBox:
    case ZnControlKind::kListBox:
    case ZnControlKind::kValue: return nullptr;  // their texts are the program's output
    case ZnControlKind::kMedia: return nullptr;  // a media surface shows no text
    case ZnControlKind::kPainted: return nullptr;  // a painted control draws its own
    case ZnControlKind::kSlider: return nullptr;   // a slider shows no text
    }
    return nullptr;
}

} // namespace

// The result has at least one piece: an empty text gives one empty piece, so a list without titles
// still counts as one column.
std::vector<std::u16string> SplitKeepingEmpty(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
        if (end == std::u16string_view::npos)
            return pieces;
        // After a separator at the very end, start equals the text's size, which find and substr
        // both accept; "a;" therefore gives "a" and an empty piece.
        start = end + 1;
    }
}

std::u16string JoinWith(const std::vector<std::u16string>& pieces, char16_t separator) {
    std::u16string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text.push_back(separator);
        text += pieces[i];
    }
    return text;
}

void CZnWindowLocalization::Reset() {
    m_window = 0;
    m_text.clear();
    m_className.clear();
    m_records.clear();
}

// Has to run before the first Localize, because that overwrites the mirror texts which are taken
// here as the defaults.
void CZnWindowLocalization::CollectControls(const CZnWindowMirror& dialog) {
    Reset();
    m_window = dialog.GetWindow();
    m_text = dialog.GetText(0);
    m_className = kDialogClass;
    for (const auto& [id, kind] : dialog.GetControlKinds()) {
        const char16_t* className = ClassOf(kind);
        if (id == 0 || id == -1 || !className)
            continue;
        std::u16string text = dialog.GetText(id);
        if (kind == ZnControlKind::kList)
            text = JoinWith(SplitKeepingEmpty(text, kDisplayColumnSeparator), kFileColumnSeparator);
        m_records.push_back({id, className, std::move(text)});
    }
}

void CZnWindowLocalization::Localize(CZnWindowMirror& dialog, std::u16string_view section,
                                     CZnLanguageFile& file) const {
    // The class name is empty until the controls are collected, so the title is left alone before
    // that.
    if (m_className == kDialogClass)
        dialog.SetText(0, file.Read(section, u"Caption", m_text));  // the mirror sends only a change
    for (const ControlRecord& record : m_records) {
        const std::u16string text = file.Read(section, platform::Utf8ToUtf16(std::to_string(record.id)), record.text);
        if (record.className == kDialogClass) {
            // The child dialog localizes itself under its own section; what this
            // dialog collected for the template is written before it does.
            file.Flush();
            // The child may have been destroyed since it was created, hence the IsWindow test. The
            // send returns only after the child has handled the message, so its texts are done
            // before the next record.
            if (const platform::HWND child = dialog.GetChildWindow(record.id); child && platform::IsWindow(child))
                platform::SendMessageW(child, platform::UINT(MSG_LOCALIZE_WINDOW), 0, 0);
            continue;
        }
        if (record.className != kListClass) {
            dialog.SetText(record.id, text);
            continue;
        }
        const std::vector<std::u16string> recorded = SplitKeepingEmpty(record.text, kFileColumnSeparator);
        const std::vector<std::u16string> read = SplitKeepingEmpty(text, kFileColumnSeparator);
        // The number of columns comes from what the mirror holds now; extra pieces in the file are
        // ignored.
        std::vector<std::u16string> columns = SplitKeepingEmpty(dialog.GetText(record.id), kDisplayColumnSeparator);
        // With three columns, "A;B" read and "x;y;z" recorded, the titles become A, B, z. An empty
        // piece counts as read, so "A;;C" blanks the second title.
        for (size_t i = 0; i < columns.size(); ++i)
            columns[i] = i < read.size() ? read[i] : i < recorded.size() ? recorded[i] : std::u16string();
        dialog.SetText(record.id, JoinWith(columns, kDisplayColumnSeparator));
    }
}

void CZnWindowLocalization::LocalizeWindow(CZnWindowMirror& dialog, std::u16string_view dialogName) {
    // A remembered window means the defaults are already recorded; Reset clears it, and the next
    // call records afresh.
    if (!m_window)
        CollectControls(dialog);
    const ZnAppProfile& profile = GetAppProfile();
    // Taken before the path and code page are read. Being declared before the file object, it is
    // released only after that object is destroyed.
    const auto guard = profile.LockForReading();
    CZnLanguageFile file(profile.GetLanguageFilePath(), profile.GetLanguageCodePage(),
                         profile.GetLanguageWriteBack() != 0);
    Localize(dialog, u"Dialog." + std::u16string(dialogName), file);
}

// An empty string skips the call, so a tip that was set earlier stays and is not cleared.
void SetTooltipsFromStrings(CZnWindowMirror& dialog, int32_t dialogStringId) {
    if (const std::u16string own = GetLocalizedString(dialogStringId); !own.empty())
        dialog.SetTooltip(0, own);
    for (const int32_t id : dialog.GetTipControls()) {
        if (id == -1 || id == 0)
            continue;
        if (const std::u16string text = GetLocalizedString(id); !text.empty())
            dialog.SetTooltip(id, text);
    }
}
