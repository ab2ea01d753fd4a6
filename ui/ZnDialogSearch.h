#pragma once
// The search dialog: keyword searches in Kad, their results in a list, and the
// chosen channels opened (played) or added to the channel list. Modeless and
// owned by the thread that creates it (several may be open at once); the Kad
// thread reports to its window, and reports that arrive for searches it no
// longer runs are dropped.
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnSearchHistory.h"
#include "ui/ZnSearchResultRow.h"
#include "ui/ZnWindowLayout.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CZnKadFileAlias;
class CZnKadFileGroup;
class CZnParamMessage;
class CZnUserFileSearchSesionGroup;
struct ZnDisplayInput;

class CZnDialogSearch : public CZnAbstractWindow {
public:
    static constexpr int32_t kTemplateId = 212;
    static constexpr int32_t kKeywordBox = 1034;
    static constexpr int32_t kSearchButton = 1003;
    static constexpr int32_t kProgressBar = 1084;
    static constexpr int32_t kResultList = 1039;
    static constexpr int32_t kOpenButton = 1024;
    static constexpr int32_t kAddButton = 1046;
    static constexpr int32_t kAddAllButton = 1047;
    static constexpr int32_t kCloseButton = 2;
    // Says that a search runs, and at its end what it found or that it found nothing.
    static constexpr int32_t kStatusText = 1091;
    static constexpr size_t kMaxResults = 1000;
    // Local index first, results and progress to the window, results merged into
    // the local index and stored again at the end.
    static constexpr uint32_t kSearchFlags = 0x0D1A;

    explicit CZnDialogSearch(std::u16string initialText = {});
    ~CZnDialogSearch() override;

    // Makes the window on the calling thread and shows it; no search starts by
    // itself. False when it could not be made.
    bool Create();
    bool IsOpen() const;
    void BringForward();
    void Destroy();

    const std::u16string& GetSearchText() const { return m_searchText; }
    bool IsSearching() const { return m_searching; }
    const std::vector<ZnSearchResultRow>& GetRows() const { return m_rows; }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    platform::LRESULT Handle(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

    void SetUp();
    void OnLocalize();
    // `modifiers`: the keys held with the click (kInputShift: play in a new player).
    void OnCommand(int32_t id, uint32_t modifiers = 0);
    void OnInput(const ZnDisplayInput& input);

    void StartSearch();
    void SearchText(const std::u16string& text);
    void OnReportSearchFileResultRequest(CZnParamMessage& body);
    void OnReportSearchFileProgressRequest(const CZnParamMessage& body);
    void OnOpenFileListResponse(const CZnParamMessage& body);
    void SendOpenFileList(int32_t command, uint32_t modifiers);

    // Merges one reported alias into the results; true when its row was added or changed.
    bool MergeResult(const CZnKadFileAlias& reported);
    void SetSearching(bool searching);
    void ClearResults();
    void SortAndShowRows();
    void ClickHeader(int32_t column);
    void RefillKeywordBox();
    void UpdateCaption();
    void UpdateProgress();
    void UpdateStatus();
    // Open, Add and Add All are offered while the list has channels.
    void UpdateButtons();
    void Layout();
    void ShowWarning(const std::u16string& text, bool emptyCaption);

    platform::HWND m_hwnd = 0;
    std::u16string m_searchText;
    std::u16string m_baseCaption;
    std::unique_ptr<CZnKadFileGroup> m_results;
    size_t m_resultCount = 0;
    std::map<uint32_t, CZnKadFileAlias*> m_resultsByIndex;  // in m_results
    std::unique_ptr<CZnUserFileSearchSesionGroup> m_sessions;
    bool m_searching = false;
    bool m_newPlayer = false;  // the last Open was with Shift held
    int64_t m_startSince2000 = 0;
    std::vector<ZnSearchResultRow> m_rows;
    int32_t m_sortColumn = kSearchColumnAudience;
    int32_t m_sortFlag = 0;
    std::vector<int32_t> m_columnWeights;
    CZnSearchHistory m_history;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    CZnWindowLayout m_layout;
};
