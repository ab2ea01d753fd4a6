#pragma once
// The channel manager view: every channel the stream transceiver holds open, one
// row each with its name, genre, progress, bitrate, quality, audience and
// publisher. A child window of the main frame on the frame's thread: once a second
// (and when the frame forwards MSG_REFRESH_WINDOW_NOTIFY) it asks the transceiver
// for its file list and merges the answer into its rows; it filters the rows by
// genre and text, sorts them by any column, paints the Progress, Quality and
// Audience cells, and turns the commands on the selected rows into requests to
// the transceiver, the playback thread and the app module thread.
//
// The frame creates it with Create(parent, rect), moves it with SetRect, tells it
// whether the frame is shown, and posts (or sends) it MSG_REFRESH_WINDOW_NOTIFY and
// every WM_COMMAND the frame does not handle itself. WM_COMMAND's LPARAM carries
// the keys held (kInputShift) where the display knows them.
#include "core/ZnParamMessage.h"
#include "platform/Message.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnChannelCells.h"
#include "ui/ZnChannelRecord.h"
#include "ui/ZnDisplayCommand.h"
#include "ui/ZnWindowLocalization.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CZnWindowMirror;
struct ZnDisplayInput;

struct ZnGenreItem {
    std::u16string text;  // as the first channel of the genre spells it
    std::u16string key;   // the text in lower case
    uint32_t count = 0;
    bool operator==(const ZnGenreItem& other) const { return text == other.text && count == other.count; }
};

// A report of the names a command could not handle: "%1" the number of non-empty
// names, "%2" the first ten joined by CRLF, with a last line "..." when there are
// more; empty when there is no name.
std::u16string FormatNameReport(std::u16string_view pattern, const std::vector<std::u16string>& entries);

class CZnVelmoraView : public CZnAbstractWindow {
public:
    static constexpr int32_t kTemplateId = 129;
    static constexpr int32_t kList = 1039;
    static constexpr int32_t kGenreCombo = 1059;
    static constexpr int32_t kFilterCombo = 1076;
    static constexpr int32_t kNothingMatchesLabel = 1079;  // over the list while the filter hides every channel
    static constexpr int32_t kSearchButton = 1003;
    static constexpr platform::UINT_PTR kTimerRefreshWindow = 105;
    static constexpr platform::UINT_PTR kTimerFastTick = 117;
    static constexpr uint32_t kFilterQuietMs = 200;
    static constexpr uint32_t kFilterTickMs = 100;

    // Commands (menus 128 and 208, the Search button).
    enum Command : int32_t {
        kCmdOpenPlayer = 32789,
        kCmdOpenNewPlayer = 32835,
        kCmdOpenInBackground = 32834,
        kCmdClosePlayer = 32836,
        kCmdStop = 32790,
        kCmdDelete = 32794,
        kCmdLock = 32842,
        kCmdUnlock = 32843,
        kCmdProperties = 32793,
        kCmdRefresh = 32822,
        kCmdSelectAll = 32826,
        kCmdCopyLink = 32830,
        kCmdPasteLink = 32831,
        kCmdAdd = 32829,
        kCmdPublish = 32827,
        kCmdSearch = 32867,
        kCmdImport = 32855,
        kCmdExport = 32856,
        kCmdViewIcon = 32796,
        kCmdViewSmallIcon = 32797,
        kCmdViewList = 32798,
        kCmdViewReport = 32799,
        kCmdSortName = 32812,
        kCmdSortGenre = 32813,
        kCmdSortProgress = 32868,
        kCmdSortBitrate = 32819,
        kCmdSortQuality = 32814,
        kCmdSortAudience = 32815,
        kCmdSortPublisher = 32869,
        kCmdSortAuto = 32818,
        kCmdSortAscending = 32816,
        kCmdSortDescending = 32817,
    };
    using ListStyle = ZnListStyle;
    // The view-mode commands and the style each chooses; the sort commands and the
    // column each sorts by, with the direction it starts in under automatic order.
    struct ViewModeCommand {
        int32_t command;
        ListStyle style;
    };
    static constexpr ViewModeCommand kViewModeCommands[] = {{kCmdViewIcon, ListStyle::kIcon},
                                                            {kCmdViewSmallIcon, ListStyle::kSmallIcon},
                                                            {kCmdViewList, ListStyle::kList},
                                                            {kCmdViewReport, ListStyle::kReport}};
    struct SortCommand {
        int32_t command;
        int32_t column;
        bool naturalAscending;
    };
    static constexpr SortCommand kSortCommands[] = {{kCmdSortName, kChannelColumnName, true},
                                                    {kCmdSortGenre, kChannelColumnGenre, true},
                                                    {kCmdSortProgress, kChannelColumnProgress, false},
                                                    {kCmdSortBitrate, kChannelColumnBitrate, false},
                                                    {kCmdSortQuality, kChannelColumnQuality, false},
                                                    {kCmdSortAudience, kChannelColumnAudience, false},
                                                    {kCmdSortPublisher, kChannelColumnPublisher, true}};

    CZnVelmoraView();
    ~CZnVelmoraView() override;

    // Makes the view's window on the calling thread as a child of the frame's
    // window, at `rect` of the frame's client area; false when it could not be made.
    bool Create(platform::HWND parent, const ZnRect& rect);
    bool IsOpen() const;
    void Destroy();
    // The frame's client area changed: the view fills `rect` and lays itself out.
    void SetRect(const ZnRect& rect);
    // While the frame is hidden the once-a-second refresh rests; shown again, the
    // rows are asked for at once.
    void SetParentShown(bool shown);
    // Whether a menu command shows a check mark: the current view mode, sort
    // column, automatic order and sort direction.
    bool IsCommandChecked(int32_t id) const;
    // Whether a command on the selected rows can act: some row is selected and, for
    // the row commands (start, stop, delete, lock, unlock), one of them qualifies.
    bool IsCommandEnabled(int32_t id) const;

    // --- the model, for the commands, exports and the frame ---
    const CZnParamMessage* FindFileRecord(uint32_t fileNumber) const;
    // The file numbers of the selected rows, or of all rows, in list order.
    std::vector<uint32_t> GetSelectedFileNumbers() const;
    std::vector<uint32_t> GetAllFileNumbers() const;
    // Asks the transceiver for the file list; without force not while the frame is hidden.
    void OnRefreshWindowNotify(bool force);
    // Opens the channels of the lines that are links and not yet open, and reports
    // what was added and what was a duplicate.
    void AddChannelLinks(const std::vector<std::u16string>& lines);
    // Export (32856) and import (32855) of the channel list: file dialog, file
    // work and report, run to their end on the view's thread.
    void ExportChannels();
    void ImportChannels();
    // Selects the rows of these files (others are deselected).
    void SelectFiles(const std::vector<uint32_t>& fileNumbers);

    // --- state, as the list shows it ---
    struct Row {
        uint32_t fileNumber = 0;
        int32_t icon = -1;
        std::array<std::u16string, kChannelColumnCount> texts;
        std::array<std::u16string, kChannelColumnCount> shown;  // as the display gets them (painted cells encoded)
    };
    const std::vector<Row>& GetRows() const { return m_rows; }
    const std::set<uint32_t>& GetHiddenFiles() const { return m_hidden; }
    const std::vector<std::u16string>& GetGenreEntries() const { return m_genreEntries; }
    int32_t GetGenreSelection() const { return m_genreSelection; }
    int32_t GetSortColumn() const { return m_sortColumn; }
    bool IsSortAscending() const { return m_ascending; }
    bool IsSortAuto() const { return m_sortAuto; }
    ListStyle GetListStyle() const { return m_listStyle; }

    // The sort state changes of the header and the Sort menu.
    void OnHeaderItemClick(int32_t column);
    void SetSortColumn(int32_t column, bool naturalAscending);
    void SetSortAuto();
    void SetSortDirection(bool ascending);

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    platform::LRESULT Handle(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void InitDialog();
    void OnSize(int32_t width, int32_t height);
    void OnInput(const ZnDisplayInput& input);
    void OnCommand(int32_t id, uint32_t modifiers);
    void OnListFileResponse(platform::WPARAM wParam);
    void OnContextMenu(int32_t x, int32_t y);

    // Merging (Part of the list's refresh).
    void ProcessFileParamListInfo(const std::vector<const CZnParamMessage*>& files);
    void ProcessFileParamInfo(const CZnParamMessage& info, bool force, bool& changed, bool& needsSort);
    void ProcessFileParamListInfo_RefreshGenre(const std::vector<const CZnParamMessage*>& files);
    int32_t FindRow(uint32_t fileNumber) const;
    void FillRow(Row& row, const CZnParamMessage& record, bool& needsSort);
    void DeleteRow(size_t index);
    void SortItems();
    // The order of two rows by the sort column, ascending.
    int CompareItems(const Row& a, const Row& b) const;
    void SetSortState(int32_t column, bool ascending);
    void OnFilterChanged();
    void ApplyFilter();
    // Sends the rows, the genre entries and the selection as they now are.
    void Publish();
    static std::u16string DisplayCell(const Row& row, const CZnParamMessage& record, int32_t column);

    // Commands and requests.
    enum class RowAction : uint8_t { kStart, kStop, kDelete, kLock, kUnlock };
    void RunRowCommand(RowAction action);
    // Why the action leaves the channel of this record alone (a string id, said
    // beside its name in the report); 0 when it applies.
    static int32_t RowCommandRefusal(RowAction action, const CZnParamMessage& record);
    // How many selected rows the action applies to.
    size_t CountActionable(RowAction action) const;
    void OpenSelectedFiles(bool newPlayer, uint32_t modifiers);
    void ClosePlayers();
    void OpenProperties();
    void RefreshFileDetails();
    void CopyLinks();
    void PasteLinks();
    // File > Add: the links typed into the "Add Live Stream" dialog.
    void AddLinksFromDialog();
    // File > Publish > Live Stream: the "Publish Live Stream" dialog, then a refresh.
    void PublishFromDialog();
    void OpenSearchDialog(bool withText);
    void SelectAll();
    void SetListStyle(ListStyle style);
    bool FindDuplicateFile(const CZnParamMessage& parsedLink) const;
    void Report(int32_t patternId, const std::vector<std::u16string>& entries, bool warning) const;

    platform::HWND m_parent = 0;
    ZnRect m_rect;
    bool m_parentShown = true;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    std::vector<std::pair<int32_t, ZnRect>> m_layoutSnapshot;  // the template's controls
    ZnRect m_templateRect;
    std::vector<int32_t> m_columnWeights;

    std::map<uint32_t, std::unique_ptr<CZnParamMessage>> m_records;
    std::set<uint32_t> m_hidden;
    std::vector<Row> m_rows;
    // File number -> row, rebuilt after rows were deleted or sorted.
    mutable std::unordered_map<uint32_t, size_t> m_rowIndex;
    mutable bool m_rowIndexStale = false;
    bool m_rowsChanged = true;  // rows, their order or their texts differ from what the display has
    std::set<uint32_t> m_selected;

    std::vector<ZnGenreItem> m_genreItems;   // in order of first occurrence
    std::vector<std::u16string> m_genreKeys;  // of combo entries 1, 2, ...
    std::vector<std::u16string> m_genreEntries;
    int32_t m_genreSelection = 0;
    std::u16string m_filterText;  // as typed

    int32_t m_sortColumn = -1;
    bool m_ascending = true;
    bool m_sortAuto = true;
    bool m_filterPending = false;
    uint32_t m_filterChangedAt = 0;
    ListStyle m_listStyle = ListStyle::kReport;
};
