#include "app/ZnDialogChannelProperties.h"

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
constexpr int32_t kChannelList = 1001;
constexpr int32_t kCloseButton = 1;

} // namespace

CZnDialogChannelProperties::~CZnDialogChannelProperties() { Destroy(); }

void CZnDialogChannelProperties::AddChannel(const CZnParamMessage& detail) {
    const uint32_t fileNumber = detail.GetParamUInt(PARAM_FILE_NUMBER, true);
    const std::u16string name = detail.GetParamString(PARAM_DISPLAY_NAME, true);
    auto copy = std::make_unique<CZnParamMessage>();
    CZnParamMessage::Copy(*copy, detail);
    m_fileNumbers.push_back(fileNumber);
    m_details.push_back(std::move(copy));
    if (m_firstName.empty())
        m_firstName = name;
    m_title = m_firstName + (m_details.size() > 1 ? u",..." : u"");
}

bool CZnDialogChannelProperties::Create() {
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogChannelProperties::Proc);
    if (!registered || IsOpen())
        return false;
    m_hwnd = platform::CreateWindowExW(0, kClassName, m_title.c_str(), 0, 0, this);
    if (!m_hwnd)
        return false;
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("ChannelProperties");
    if (!layout)
        ZN_DEBUG_FLAG("channel properties template missing from the resources");
    if (CZnDisplayBackend* display = GetDisplayBackend(); display && layout) {
        m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
        m_mirror->Create(m_title, layout->rect, std::move(layout->controls));
        std::vector<std::vector<std::u16string>> rows;
        for (size_t i = 0; i < m_details.size(); ++i)
            rows.push_back({m_details[i]->GetParamString(PARAM_DISPLAY_NAME),
                            platform::Utf8ToUtf16(std::to_string(m_fileNumbers[i]))});
        m_mirror->SetRows(kChannelList, std::move(rows));
        m_mirror->Show(true);
        m_localization.Reset();
        platform::PostMessageW(m_hwnd, MSG_LOCALIZE_WINDOW, 0, 0);
    }
    return true;
}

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

LRESULT CZnDialogChannelProperties::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnDialogChannelProperties>(hwnd, message, lParam);
    switch (message) {
    case platform::WM_CREATE: return 0;
    case platform::WM_CLOSE: platform::DestroyWindow(hwnd); return 0;
    case platform::WM_COMMAND:
        if (platform::LOWORD(wParam) == kCloseButton)
            platform::DestroyWindow(hwnd);
        return 0;
    case MSG_LOCALIZE_WINDOW:
        if (self && self->m_mirror)
            self->m_localization.LocalizeWindow(*self->m_mirror, u"ChannelProperties");
        return 0;
    case platform::WM_DESTROY:
        if (self)
            self->m_mirror.reset();  // the display's window goes with it
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
