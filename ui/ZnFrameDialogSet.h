#pragma once
// The main frame's Tools and Help windows as the program shows them: one
// statistics window, one about box and one diagnosis dialog per frame, each opened
// on the frame's thread or brought forward when it is open already.
#include "ui/ZnAboutDialog.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogStatistics.h"
#include "ui/ZnFrameDialogs.h"

class CZnFrameDialogSet : public IZnFrameDialogs {
public:
    void ShowStatistics(platform::HWND frame) override;
    void RunDiagnosis(platform::HWND owner) override;
    void RunAbout(platform::HWND owner) override;

    const CZnDialogStatistics& GetStatistics() const { return m_statistics; }
    const CZnAboutDialog& GetAbout() const { return m_about; }

private:
    CZnDialogStatistics m_statistics;
    CZnAboutDialog m_about;
    CZnDialogDiagnosis m_diagnosis;
};
