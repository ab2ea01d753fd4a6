#pragma once
// The statistics dialog: once a second it asks the helper thread for the summary
// lines of every module ("name: value") and shows them as rows of a name and a
// value list; the selected rows can be copied. At most one request is out at a
// time. The object lives as long as its owner (the main frame) and its window
// from the Statistics command until the user closes it.
#include "ui/ZnTemplateDialog.h"
#include "ui/ZnWindowLocalization.h"

#include <cstdint>
#include <string>
#include <vector>

class CZnDialogStatistics : public CZnTemplateDialog {
public:
    static constexpr int32_t kTemplateId = 211;
    static constexpr int32_t kList = 1039;
    static constexpr int32_t kCopyButton = 1072;
    static constexpr platform::UINT_PTR kRefreshTimer = 105;  // TIMER_REFRESH_WINDOW
    static constexpr uint32_t kRefreshMs = 1000;

    CZnDialogStatistics();
    ~CZnDialogStatistics() override;

    // Opens the window on the calling thread when it is not open, else brings it
    // forward.
    bool Open();
    // The thread that answers the summary requests (the helper thread); 0 for none.
    static void SetSummaryThread(uint32_t threadId);
    static uint32_t GetSummaryThread();

    const std::vector<std::vector<std::u16string>>& GetRows() const { return m_rows; }
    bool IsRequestPending() const { return m_pending; }
    // Asks for the summary unless one is awaited or nobody answers.
    void SendRequest();

protected:
    void OnInitDialog() override;
    bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                   platform::LRESULT& result) override;
    void OnDisplayInput(const ZnDisplayInput& input) override;
    // Close and OK destroy the window; the object stays for the next time.
    void OnCloseCommand() override { Destroy(); }

private:
    void OnFormatSummaryResponse(platform::WPARAM wParam);
    void CopySelection();

    bool m_pending = false;
    std::vector<std::vector<std::u16string>> m_rows;
    std::vector<int32_t> m_columnWeights;
    CZnWindowLocalization m_localization;
};

// "name: value" as the two cells of a row: split at the first ":", both trimmed;
// a line without ":" gives two empty cells.
std::vector<std::u16string> SplitSummaryLine(std::u16string_view line);
