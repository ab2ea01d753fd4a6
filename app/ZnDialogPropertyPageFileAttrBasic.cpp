/*
 * Shows the sheet's channels in one set of controls, records what the user edits and turns it into
 * change requests. Create settles ownership, builds the mirror and calls Fill; after that Proc
 * routes display input to OnFieldEdited and OnCheckClicked. They share three maps keyed by control
 * id: texts, check states and modified marks. OnApply reads those maps, lets CheckFields refuse
 * first, and then posts one request per channel that carries just the modified fields.
 */
#include "app/ZnDialogPropertyPageFileAttrBasic.h"
#include "ui/ZnModuleRequests.h"

#include "app/ZnDialogChannelProperties.h"
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnModal.h"
#include "ui/ZnUiText.h"
#include "ui/ZnWindowMirror.h"

#include <algorithm>
#include <array>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnPropertyPageFileAttrBasic";
constexpr int32_t kGenreListString = 10003;
// The fields whose help the string table gives under their own ids.
constexpr int32_t kFirstHelpedField = 1048;
constexpr int32_t kLastHelpedField = 1062;

// The owned-only texts: editable control, read-only control, key.
struct TextField {
    int32_t editable;
    int32_t readOnly;
    int32_t key;
};
// Each row ties two controls to one parameter. Create removes the control that does not apply,
// Fill writes to the one left, and OnFieldEdited and OnApply look at the editable one. A new text
// of this sort needs its row here and, for a length check, another in kLimits.
constexpr std::array<TextField, 6> kOwnedTexts = {{
    {1050, 1054, PARAM_DESCRIPTION},
    {1056, 1063, PARAM_KEYWORDS},
    {1048, 1055, PARAM_AUTHOR},
    {1049, 1064, PARAM_COPYRIGHT},
    {1051, 1065, PARAM_PUBLISHER},
    {1052, 1066, PARAM_HOMEPAGE},
}};

// Each changed field's limit and refusal, in the order they are checked.
struct Limit {
    int32_t control;
    // Counted in UTF-16 units after trimming, so a character stored as a surrogate pair counts as
    // two.
    size_t maxChars;
    const char16_t* message;
};
// CheckFields stops at the first refusal, so when both name and genre are too long the user is
// told about the name. A name of 128 units passes, one of 129 is refused.
constexpr std::array<Limit, 8> kLimits = {{
    {1058, 128, u"Name is too long."},
    {1059, 32, u"Genre is too long."},
    {1050, 4096, u"Description is too long."},
    {1056, 255, u"Keywords are too long."},
    {1048, 128, u"Author are too long."},
    {1049, 128, u"Copyright is too long."},
    {1051, 128, u"Publisher name is too long."},
    {1052, 255, u"Publisher home page is too long."},
}};

// A missing or non-numeric parameter reads as 0 and cannot be told from a real 0. AllOwned
// therefore takes a channel without the owned value as not owned.
uint32_t Number(const CZnParamMessage& file, int32_t key) {
    return file.HasParam(key) && file.GetParam(key).IsNumeric() ? file.GetParam(key).GetUInt() : 0;
}

// A missing key and a value of another type both give an empty text, so in Fill a channel without
// the key agrees with one whose text is empty.
std::u16string Text(const CZnParamMessage& file, int32_t key) {
    return file.HasParam(key) && file.GetParam(key).GetType() == ZN_VARIANT_WIDE_STRING ? file.GetParamString(key)
                                                                                          : std::u16string();
}

std::u16string Trimmed(const std::u16string& text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    // For a text of blank, a, blank, b, blank the loops stop at begin 1 and end 4, which keeps the
    // three units in the middle. In an all-blank text begin reaches end and the result is empty.
    return text.substr(begin, end - begin);
}

// The channels share one owned value, and it is not 0.
bool AllOwned(const CZnDialogChannelProperties& sheet) {
    // GetDetail(0) is null for a sheet without channels, so this test has to come before the
    // dereference below.
    if (sheet.GetChannelCount() == 0)
        return false;
    // The values must be equal, not merely non-zero: 1 and 1 give true, while 0 and 0, 1 and 0,
    // and also 1 and 2 give false.
    const uint32_t first = Number(*sheet.GetDetail(0), PARAM_OWNED);
    for (size_t i = 1; i < sheet.GetChannelCount(); ++i)
        if (Number(*sheet.GetDetail(i), PARAM_OWNED) != first)
            return false;
    return first != 0;
}

} // namespace

CZnDialogPropertyPageFileAttrBasic::~CZnDialogPropertyPageFileAttrBasic() { Destroy(); }

void CZnDialogPropertyPageFileAttrBasic::Destroy() {
    // The handle is tested because the window may have gone with its parent. Calling this twice,
    // or from the destructor after the sheet's window has closed, then does nothing.
    if (m_hwnd && platform::IsWindow(m_hwnd))
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

bool CZnDialogPropertyPageFileAttrBasic::Create(HWND sheet, const ZnRect& rect) {
    // The class is registered on the first call and the result is kept for the process, so a
    // failed registration makes later calls fail as well.
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogPropertyPageFileAttrBasic::Proc);
    CZnDisplayBackend* display = GetDisplayBackend();
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("ChannelProperties.Basic");
    if (!registered || !display || !layout)
        return false;
    // The object travels with the creation call so that Proc can find it again from the window
    // handle.
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, sheet, this);
    if (!m_hwnd)
        return false;
    // Owned when every channel says so alike; then the texts are editable.
    m_owned = AllOwned(m_sheet);
    // The member of each pair that does not apply is left out.
    std::erase_if(layout->controls, [&](const ZnControlSpec& control) {
        // An owned sheet loses the read-only controls, 1054 for the description for instance, and
        // any other sheet the editable ones, here 1050. This has to run after m_owned is set and
        // before the controls are moved into the mirror.
        return std::any_of(kOwnedTexts.begin(), kOwnedTexts.end(), [&](const TextField& field) {
            return control.id == (m_owned ? field.readOnly : field.editable);
        });
    });
    m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
    m_mirror->SetParent(sheet);
    m_mirror->Create(layout->title, rect, std::move(layout->controls));
    m_localization.Reset();
    Fill();
    return true;
}

void CZnDialogPropertyPageFileAttrBasic::Fill() {
    const size_t count = m_sheet.GetChannelCount();
    if (count == 0)
        return;
    const CZnParamMessage& first = *m_sheet.GetDetail(0);
    // A field shows a value only when every channel has the same one.
    const auto common = [&](auto valueOf) {
        // Each channel is compared with the first, which is enough for equality among all; a
        // single channel skips the loop and agrees with itself.
        for (size_t i = 1; i < count; ++i)
            if (valueOf(*m_sheet.GetDetail(i)) != valueOf(first))
                return false;
        return true;
    };
    const auto fill = [&](int32_t control, int32_t key) {
        // With the genres News and Sport the control stays blank and m_texts gets no entry. As the
        // field is not marked modified either, Apply leaves both genres as they are.
        if (!common([key](const CZnParamMessage& file) { return Text(file, key); }))
            return;
        m_texts[control] = Text(first, key);
        m_mirror->SetText(control, m_texts[control]);
    };
    fill(kName, PARAM_DISPLAY_NAME);
    fill(kGenre, PARAM_GENRE);
    fill(kDomain, PARAM_OWNER_NAME);
    fill(kSourceUrl, PARAM_SOURCE_URL);
    fill(kPublishUrl, PARAM_PUBLISH_URL);
    // The type goes to the mirror alone and not into m_texts, so GetFieldText gives an empty text
    // for it.
    if (common([](const CZnParamMessage& file) { return Number(file, PARAM_FILE_KIND); }))
        m_mirror->SetText(kType, FormatStreamType(int32_t(Number(first, PARAM_FILE_KIND))));
    for (const TextField& field : kOwnedTexts)
        fill(m_owned ? field.editable : field.readOnly, field.key);

    const auto state = [&](int32_t key) {
        // Values are compared as zero or non-zero: 1 and 2 agree and show as checked, 0 and 1 give
        // the indeterminate state.
        if (!common([key](const CZnParamMessage& file) { return Number(file, key) != 0; }))
            return int32_t(kIndeterminate);
        return Number(first, key) ? int32_t(kChecked) : int32_t(kUnchecked);
    };
    SetCheck(kHideSource, m_owned ? state(PARAM_HIDE_SOURCE) : int32_t(kUnchecked));
    // Only the publishing node decides who may reach its source.
    m_mirror->EnableControl(kHideSource, m_owned);
    SetCheck(kLocked, state(PARAM_LOCKED));
}

void CZnDialogPropertyPageFileAttrBasic::Show(bool visible) {
    if (m_mirror)
        m_mirror->Show(visible);
}

void CZnDialogPropertyPageFileAttrBasic::Localize() {
    if (!m_mirror)
        return;
    m_localization.LocalizeWindow(*m_mirror, u"ChannelProperties.Basic");
    // Each field's help as the tip over it.
    for (const auto& [id, kind] : m_mirror->GetControlKinds())
        if (id >= kFirstHelpedField && id <= kLastHelpedField)
            if (const std::u16string help = GetLocalizedString(id); !help.empty())
                m_mirror->SetTooltip(id, help);
    // The genre list, sorted, from the localized string.
    std::vector<std::u16string> genres;
    const std::u16string list = GetLocalizedString(kGenreListString);
    size_t start = 0;
    for (size_t end; start <= list.size(); start = end + 1) {
        // A last entry without a semicolon ends at the list's size. For "A;;B" the ends are 1, 2
        // and 4: A is kept, the empty entry is skipped, B is kept, and start becomes 5, past the
        // size of 4, which ends the loop.
        end = std::min(list.find(u';', start), list.size());
        if (end > start)
            genres.push_back(list.substr(start, end - start));
    }
    // The order is by UTF-16 code unit, not by the rules of the current language.
    std::sort(genres.begin(), genres.end());
    m_mirror->SetItems(kGenre, std::move(genres));
    // The genre is written again after the items are replaced, from m_texts, so an edit made
    // before the language changed is what the control shows.
    if (const auto genre = m_texts.find(kGenre); genre != m_texts.end())
        m_mirror->SetText(kGenre, genre->second);
}

void CZnDialogPropertyPageFileAttrBasic::SetCheck(int32_t control, int32_t state) {
    m_checks[control] = state;
    if (m_mirror)
        m_mirror->SetValue(control, state);
}

void CZnDialogPropertyPageFileAttrBasic::OnFieldEdited(int32_t control, const std::u16string& text) {
    // The same texts that OnApply would leave out for channels not all owned are refused here, so
    // they never get a modified mark.
    const bool editable = control == kName || control == kGenre ||
                          (m_owned && std::any_of(kOwnedTexts.begin(), kOwnedTexts.end(),
                                                  [&](const TextField& field) { return field.editable == control; }));
    if (!editable)
        return;
    m_texts[control] = text;
    // The mark records that an edit took place, not that the text differs: typing the old text
    // back still counts as a change.
    m_modified[control] = true;
    if (m_mirror)
        m_mirror->NoteEditedText(control, text);
    m_sheet.OnPageChanged();
}

void CZnDialogPropertyPageFileAttrBasic::OnCheckClicked(int32_t control) {
    if (control == kHideSource && !m_owned)
        return;  // disabled for channels this node does not publish
    // An indeterminate box becomes checked on the first click and then alternates between checked
    // and unchecked; a click never brings the indeterminate state back.
    SetCheck(control, GetCheckState(control) == kChecked ? kUnchecked : kChecked);
    m_modified[control] = true;
    m_sheet.OnPageChanged();
}

const std::u16string& CZnDialogPropertyPageFileAttrBasic::GetFieldText(int32_t control) const {
    static const std::u16string empty;
    const auto it = m_texts.find(control);
    return it == m_texts.end() ? empty : it->second;
}

int32_t CZnDialogPropertyPageFileAttrBasic::GetCheckState(int32_t control) const {
    const auto it = m_checks.find(control);
    return it == m_checks.end() ? int32_t(kUnchecked) : it->second;
}

bool CZnDialogPropertyPageFileAttrBasic::IsModified(int32_t control) const {
    const auto it = m_modified.find(control);
    return it != m_modified.end() && it->second;
}

std::optional<std::u16string> CZnDialogPropertyPageFileAttrBasic::CheckFields(bool genreRequired) const {
    for (const Limit& limit : kLimits) {
        if (!IsModified(limit.control))
            continue;
        const std::u16string text = Trimmed(GetFieldText(limit.control));
        // This is reached for a modified genre alone, so an untouched one passes even when it is
        // blank because the channels differ. A genre of blanks counts as empty after trimming.
        if (limit.control == kGenre && genreRequired && text.empty())
            return std::u16string(u"Genre is required.");
        if (text.size() > limit.maxChars)
            return std::u16string(limit.message);
    }
    return std::nullopt;
}

bool CZnDialogPropertyPageFileAttrBasic::OnApply() {
    const size_t count = m_sheet.GetChannelCount();
    // Everything that can refuse is settled before the first post, so a refusal cannot leave some
    // channels changed and others not.
    CZnBaseModuleThread* transceiver = GetRunningModule(CZnGlobalModuleThread::kFileTransceiver);
    if (count == 0 || !transceiver)
        return false;
    // Taken again from the channels: the genre may be emptied only when none is ours.
    const bool owned = AllOwned(m_sheet);
    // Not the opposite of owned: with one owned and one foreign channel both are false. The genre
    // is then required, yet the owned-only texts are not sent.
    bool noneOwned = true;
    for (size_t i = 0; i < count; ++i)
        noneOwned = noneOwned && Number(*m_sheet.GetDetail(i), PARAM_OWNED) == 0;
    if (const std::optional<std::u16string> refusal = CheckFields(!noneOwned)) {
        ShowWarningMessage(*refusal, m_hwnd);
        return false;
    }
    const auto checkState = [&](int32_t control) { return GetCheckState(control); };
    for (size_t i = 0; i < count; ++i) {
        auto request = std::make_unique<CZnParamMessage>();
        // File numbers and details are read with the same index, so the sheet must keep both lists
        // in step. A request is posted even when no field was modified.
        request->SetParamUInt(PARAM_FILE_NUMBER, m_sheet.GetFileNumbers()[i]);
        request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(m_hwnd));
        if (IsModified(kName))
            request->SetParamString(PARAM_DISPLAY_NAME, Trimmed(GetFieldText(kName)));
        if (IsModified(kGenre))
            request->SetParamString(PARAM_GENRE, Trimmed(GetFieldText(kGenre)));
        // An indeterminate box stands for differing channels and has no single value to send, so
        // each channel keeps its own.
        if (IsModified(kLocked) && checkState(kLocked) != kIndeterminate)
            request->SetParamUInt(PARAM_LOCKED, checkState(kLocked) == kChecked ? 1 : 0);
        if (owned) {
            for (const TextField& field : kOwnedTexts)
                if (IsModified(field.editable))
                    request->SetParamString(field.key, Trimmed(GetFieldText(field.editable)));
            if (IsModified(kHideSource) && checkState(kHideSource) != kIndeterminate)
                request->SetParamUInt(PARAM_HIDE_SOURCE, checkState(kHideSource) == kChecked ? 1 : 0);
        }
        // The request is given up by release here, so it must not be touched after the post.
        CZnCustomThread::PostParamMessage(transceiver, UINT(MSG_MODIFY_FILE_REQUEST), request.release());
    }
    return true;
}

LRESULT CZnDialogPropertyPageFileAttrBasic::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages may arrive while no object is tied to the window; they get the default handling.
    auto* self = platform::WindowObjectOf<CZnDialogPropertyPageFileAttrBasic>(hwnd, message, lParam);
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case platform::WM_CREATE: return 0;
    case platform::WM_COMMAND: {
        const int32_t control = int32_t(platform::LOWORD(wParam));
        if ((control == kHideSource || control == kLocked) && platform::HIWORD(wParam) == platform::BN_CLICKED)
            self->OnCheckClicked(control);
        return 0;
    }
    case MSG_DISPLAY_INPUT:
        // Typed text and a choice from the combo box both arrive as text and take the same path.
        // Other kinds of input are ignored, and the body is freed at the end of the if.
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> body = TakeDisplayInput(wParam))
            if (body->input.kind == ZnDisplayInput::Kind::kText || body->input.kind == ZnDisplayInput::Kind::kComboChoice)
                self->OnFieldEdited(body->input.control, body->input.text);
        return 0;
    case platform::WM_DESTROY:
        // Clearing the mirror and the handle here covers a close that starts with the parent: Show
        // and Localize then do nothing, and Destroy finds no window.
        self->m_mirror.reset();
        self->m_hwnd = 0;
        return 0;
    default:
        // The body still has to be taken out of the message table, since the unique_ptr is what
        // frees it.
        if (message == UINT(MSG_MODIFY_FILE_RESPONSE)) {
            // The transceiver's answer changes nothing here.
            std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
            return 0;
        }
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
