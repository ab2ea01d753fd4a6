/*
 * Shows the properties of one or more channels in a sheet with a general and a detail page.
 * Channels are added first, since Create takes the window's title from them; Proc then drives the
 * sheet by messages. The message window exists even without a display or a template, and only
 * m_mirror, the visible side, is then missing, which is why the methods test it. Closing the
 * window removes the pages' windows and the mirror but not the object, which its owner frees
 * later.
 */
#include "app/ZnDialogChannelProperties.h"

#include "app/ZnDialogPropertyPageFileAttrBasic.h"
#include "app/ZnDialogPropertyPageFileAttrDetail.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnStringUtils.h"

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/WindowObject.h"
#include "platform/Utf.h"
#include "platform/MessageQueue.h"
#include "core/ZnDebugFlags.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayBackend.h"

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnChannelPropertiesSheet";
constexpr int32_t kCaptionString = 10013;
const ZnRect kPageRect{8, 38, 444, 390};

} // namespace

CZnDialogChannelProperties::CZnDialogChannelProperties()
    : m_general(std::make_unique<CZnDialogPropertyPageFileAttrBasic>(*this)),
      m_detail(std::make_unique<CZnDialogPropertyPageFileAttrDetail>(*this)) {}

// Destroy runs while the members still exist; the WM_DESTROY branch of Proc uses both pages and
// the mirror.
CZnDialogChannelProperties::~CZnDialogChannelProperties() { Destroy(); }

const CZnParamMessage* CZnDialogChannelProperties::GetDetail(size_t index) const {
    return index < m_details.size() ? m_details[index].get() : nullptr;
}

void CZnDialogChannelProperties::AddChannel(const CZnParamMessage& detail) {
    // Both required keys are read before anything is stored. If one is missing, the exception
    // leaves m_fileNumbers and m_details equally long, so an index means the same channel in both.
    const uint32_t fileNumber = detail.GetParamUInt(PARAM_FILE_NUMBER, true);
    const std::u16string name = detail.GetParamString(PARAM_DISPLAY_NAME, true);
    auto copy = std::make_unique<CZnParamMessage>();
    CZnParamMessage::Copy(*copy, detail);
    m_fileNumbers.push_back(fileNumber);
    m_details.push_back(std::move(copy));
    if (m_firstName.empty())
        m_firstName = name;
    // One channel "A" gives "A"; a second one makes it "A,...", however many follow.
    m_title = m_firstName + (m_details.size() > 1 ? u",..." : u"");
}

bool CZnDialogChannelProperties::Create(HWND owner) {
    // The class is registered once, at the first call; a failure is remembered and makes every
    // later Create return false.
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogChannelProperties::Proc);
    if (!registered || IsOpen())
        return false;
    // The object is passed along so that Proc can find it again from the window handle.
    m_hwnd = platform::CreateWindowExW(0, kClassName, m_title.c_str(), 0, 0, this);
    if (!m_hwnd)
        return false;
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("ChannelProperties");
    if (!layout)
        ZN_DEBUG_FLAG("channel properties template missing from the resources");
    if (CZnDisplayBackend* display = GetDisplayBackend(); display && layout) {
        m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
        m_mirror->CreateOwned(owner, FormatPlaceholders(GetLocalizedString(kCaptionString), m_title), layout->rect,
                              std::move(layout->controls));
        // Nothing changed yet: nothing to apply.
        m_mirror->EnableControl(kApply, false);
        if (!m_general->Create(m_hwnd, kPageRect) || !m_detail->Create(m_hwnd, kPageRect))
            ZN_DEBUG_FLAG("channel properties page not created");
        // Both pages exist by now; this leaves the general one shown and the other hidden.
        ShowPage(kGeneralTab);
        m_mirror->Show(true);
        m_localization.Reset();
        // Posted, so the texts are set when the message is handled and not within Create.
        platform::PostMessageW(m_hwnd, MSG_LOCALIZE_WINDOW, 0, 0);
    }
    return true;
}

// The handle alone proves nothing: OK, Cancel and WM_CLOSE destroy the window without clearing
// m_hwnd, so the platform is asked as well.
bool CZnDialogChannelProperties::IsOpen() const { return m_hwnd && platform::IsWindow(m_hwnd); }

void CZnDialogChannelProperties::BringForward() {
    if (m_mirror)
        m_mirror->BringToFront();
}

void CZnDialogChannelProperties::Destroy() {
    if (IsOpen())
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

void CZnDialogChannelProperties::ShowPage(int32_t tab) {
    m_general->Show(tab == kGeneralTab);
    m_detail->Show(tab == kDetailTab);
    if (m_mirror)
        m_mirror->SetValue(tab, 1);  // the tab shows chosen
}

void CZnDialogChannelProperties::Localize() {
    if (!m_mirror)
        return;
    m_localization.LocalizeWindow(*m_mirror, u"ChannelProperties");
    m_general->Localize();
    m_detail->Localize();
    // The tabs are named by the pages' template ids; the caption by the pattern
    // unless the language file gives one.
    m_mirror->SetText(kGeneralTab, GetLocalizedString(kGeneralTab));
    m_mirror->SetText(kDetailTab, GetLocalizedString(kDetailTab));
    bool captioned = false;
    // Control id 0 stands for the window itself, as in the SetText call below. A record with it
    // means that LocalizeWindow had a caption, which must not be overwritten.
    for (const CZnWindowLocalization::ControlRecord& record : m_localization.GetRecords())
        captioned = captioned || record.id == 0;
    if (!captioned)
        m_mirror->SetText(0, FormatPlaceholders(GetLocalizedString(kCaptionString), m_title));
}

// False means that the general page refused its values: the Apply button stays as it is, and OK
// keeps the sheet open.
bool CZnDialogChannelProperties::Apply() {
    if (!m_general->OnApply())
        return false;
    // Applied: Apply waits for the next change.
    if (m_mirror)
        m_mirror->EnableControl(kApply, false);
    return true;
}

void CZnDialogChannelProperties::OnPageChanged() {
    if (m_mirror)
        m_mirror->EnableControl(kApply, true);
}

LRESULT CZnDialogChannelProperties::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // May be null when no object is bound to the window, hence the tests in the branches below.
    auto* self = platform::WindowObjectOf<CZnDialogChannelProperties>(hwnd, message, lParam);
    switch (message) {
    case platform::WM_CREATE: return 0;
    case platform::WM_CLOSE: platform::DestroyWindow(hwnd); return 0;
    case platform::WM_COMMAND:
        if (!self)
            return 0;
        switch (platform::LOWORD(wParam)) {
        case kGeneralTab:
        case kDetailTab: self->ShowPage(int32_t(platform::LOWORD(wParam))); break;
        case kOk:
            if (self->Apply())
                platform::DestroyWindow(hwnd);
            break;
        case kApply: self->Apply(); break;
        case kCancel: platform::DestroyWindow(hwnd); break;
        default: break;
        }
        return 0;
    case MSG_LOCALIZE_WINDOW:
        if (self)
            self->Localize();
        return 0;
    // Gives the sender the sheet object itself, or null; the pointer stays owned by the sheet's
    // holder.
    case MSG_GET_PROPERTY_SHEET_REQUEST: return reinterpret_cast<LRESULT>(self);
    case platform::WM_DESTROY:
        if (self) {
            // The pages were created inside this window and go before the mirror. With m_mirror
            // null afterwards, BringForward, Localize and OnPageChanged have no effect on a closed
            // sheet.
            self->m_general->Destroy();
            self->m_detail->Destroy();
            self->m_mirror.reset();  // the display's window goes with it
        }
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
