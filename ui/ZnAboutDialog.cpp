/*
 * Shows the program's version and build, and hands the address of the build's page to an embedded
 * browser control. Opening creates the window from its template; initialisation then posts a
 * localize message, attaches the browser and navigates if a base address is configured. The
 * localize message fills in the texts through the window mirror. Button commands go on to the
 * browser object.
 */
#include "ui/ZnAboutDialog.h"

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnSettingsStore.h"
#include "core/ZnStringUtils.h"
#include "platform/Format.h"
#include "platform/Utf.h"
#include "platform/Window.h"

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

std::u16string BuildText() {
    return platform::Utf8ToUtf16(platform::Format("%04d", int(CZnGlobalModuleThread::kBuildNumber)));
}

std::u16string ConfiguredPageBase() {
    const ZnAppProfile& profile = GetAppProfile();
    // Held until the function returns, so the setting is read under the profile's lock.
    const auto guard = profile.LockForReading();
    std::u16string base;
    profile.ReadString(base, ZnSettingsStore::kHiveCurrentUser, u"Settings\\About", u"BuildPageBase", u"");
    return base;
}

} // namespace

CZnAboutDialog::CZnAboutDialog() : CZnTemplateDialog("AboutBox") {}

// Destroys the window here, while the browser and localization members that its messages use still
// exist.
CZnAboutDialog::~CZnAboutDialog() { Destroy(); }

bool CZnAboutDialog::Open() {
    if (IsOpen()) {
        BringForward();
        return true;
    }
    return CreateFromTemplate();
}

std::u16string CZnAboutDialog::FormatAboutText() {
    uint32_t version = 0;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForReading();
        version = profile.GetFileVersionRecord().fileVersionMs;
    }
    const std::u16string versionText =
        platform::Utf8ToUtf16(platform::Format("%d.%d", int(version >> 16), int(version & 0xFFFF)));
    return FormatPlaceholders(GetLocalizedString(kAboutTextId), versionText, BuildText());
}

std::u16string CZnAboutDialog::BuildPageUrl(std::u16string_view base) {
    // Strips every trailing slash, so "base//" does not double the one added below, and a base of
    // slashes alone counts as none.
    while (!base.empty() && base.back() == u'/')
        base.remove_suffix(1);
    if (base.empty())
        return {};
    return std::u16string(base) + u"/fwlink/?linkid=1&appbuild=" + BuildText();
}

void CZnAboutDialog::OnInitDialog() {
    m_localization.Reset();
    // Posted and not sent, so the texts are set after this function has returned.
    platform::PostMessageW(GetWindow(), MSG_LOCALIZE_WINDOW, 0, 0);
    m_browser.Attach(GetWindow(), GetMirror(), kPageAddress, kOpenPage);
    if (const std::u16string page = BuildPageUrl(ConfiguredPageBase()); !page.empty())
        m_browser.Navigate(page);
}

bool CZnAboutDialog::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    switch (message) {
    case MSG_LOCALIZE_WINDOW:
        if (CZnWindowMirror* mirror = GetMirror()) {
            m_localization.LocalizeWindow(*mirror, u"AboutBox");
            mirror->SetText(kVersionText, FormatAboutText());
        }
        return true;
    case platform::WM_COMMAND: return m_browser.OnCommand(int32_t(platform::LOWORD(wParam)));
    default: return false;
    }
}
