/*
 * Keeps one page address and reflects it in two controls of the host window, reached through the
 * mirror. Navigate accepts or refuses an address and may tell the host about it; OnCommand later
 * hands the same stored address to the user's browser. Both the mirror and the host window are
 * optional, and the address is kept without them.
 */
#include "ui/ZnAxDialogWebBrowser.h"

#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Window.h"
#include "ui/ZnUrlLauncher.h"
#include "ui/ZnWindowMirror.h"

void CZnAxDialogWebBrowser::Attach(platform::HWND host, CZnWindowMirror* mirror, int32_t addressLabel,
                                   int32_t openButton) {
    m_host = host;
    m_mirror = mirror;
    m_addressLabel = addressLabel;
    m_openButton = openButton;
    if (m_mirror) {
        m_mirror->ShowControl(m_addressLabel, !m_url.empty());
        m_mirror->ShowControl(m_openButton, !m_url.empty());
    }
}

bool CZnAxDialogWebBrowser::Navigate(std::u16string_view url) {
    // Checked before anything changes, so a refused address leaves the former page, its label and
    // its button as they were.
    if (!IsBrowsableUrl(url))
        return false;
    m_url = url;
    if (m_mirror) {
        m_mirror->SetText(m_addressLabel, m_url);
        m_mirror->ShowControl(m_addressLabel, true);
        m_mirror->ShowControl(m_openButton, true);
    }
    // The host may have been destroyed since Attach, so the window is tested again on each
    // navigation.
    if ((m_notifyFlags & kNotifyNavigateComplete) && m_host && platform::IsWindow(m_host)) {
        // Sent, as the host handles it before the navigation returns; a body the
        // host did not take is freed here.
        auto* body = new CZnParamMessage;
        body->SetParamString(PARAM_URL, m_url);
        CZnMessageObjectTable& table = GetMessageObjectTable();
        const auto message = platform::UINT(MSG_BROWSER_NAVIGATE_COMPLETE_NOTIFY);
        const uint32_t thread = platform::GetWindowThreadProcessId(m_host, nullptr);
        // A handle of 0 means the table did not take the body, which then still belongs to this
        // method.
        if (const int32_t handle = table.StoreFor(body, message, thread)) {
            platform::SendMessageW(m_host, message, platform::WPARAM(handle), 0);
            table.ReleaseUnclaimed(message, platform::WPARAM(handle), thread);
        } else {
            DeleteParkedMessage(body);
        }
    }
    return true;
}

bool CZnAxDialogWebBrowser::OnCommand(int32_t control) {
    if (control != m_openButton || m_url.empty())
        return false;
    OpenUrlInBrowser(m_url);
    return true;
}
