#pragma once
// The about box: the program's version and build, and the build's page of the
// maker's site, shown as its address with a button that opens it in the user's
// browser. The page's base address comes from the settings ("Settings\About",
// "BuildPageBase"); without one the box shows no page.
#include "ui/ZnAxDialogWebBrowser.h"
#include "ui/ZnTemplateDialog.h"
#include "ui/ZnWindowLocalization.h"

#include <string>
#include <string_view>

class CZnAboutDialog : public CZnTemplateDialog {
public:
    static constexpr int32_t kTemplateId = 100;
    static constexpr int32_t kVersionText = 1027;
    static constexpr int32_t kPageAddress = 1087;
    static constexpr int32_t kOpenPage = 1086;
    static constexpr int32_t kAboutTextId = 10007;

    CZnAboutDialog();
    ~CZnAboutDialog() override;

    // Opens the box on the calling thread, or brings the open one forward.
    bool Open();
    const CZnAxDialogWebBrowser& GetBrowser() const { return m_browser; }

    // String 10007 with the version ("major.minor") and the build ("0075").
    static std::u16string FormatAboutText();
    // The base address and "/fwlink/?linkid=1&appbuild=0075"; empty without a base.
    static std::u16string BuildPageUrl(std::u16string_view base);

protected:
    void OnInitDialog() override;
    bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                   platform::LRESULT& result) override;
    void OnCloseCommand() override { Destroy(); }

private:
    CZnAxDialogWebBrowser m_browser;
    CZnWindowLocalization m_localization;
};
