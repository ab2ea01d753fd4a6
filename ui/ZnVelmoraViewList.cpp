// The channel manager view's model: merging the transceiver's file lists into
// records and rows, the genre entries, the sort state and the filter.
#include "ui/ZnVelmoraView.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "core/ZnStringUtils.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "ui/ZnListHelpers.h"
#include "ui/ZnWindowMirror.h"

#include <algorithm>

namespace {

// Strings are looked up by number, so both values must match entries in the localized string
// table.
constexpr int32_t kStringAll = 10405;
// The pattern takes a name first and a count second, for the entry of the whole list as well as
// for the genres.
constexpr int32_t kStringCountedEntry = 10406;

} // namespace

// Takes the complete list, not a change to it: a number absent from files loses its record, and
// its row if it has one. Rows are merged first and sorted once at the end, so a list of many new
// files costs one sort. Nothing is published here.
void CZnVelmoraView::ProcessFileParamListInfo(const std::vector<const CZnParamMessage*>& files) {
    size_t sortRequests = 0;
    std::set<uint32_t> listed;
    for (const CZnParamMessage* file : files) {
        bool changed = false;
        bool needsSort = false;
        ProcessFileParamInfo(*file, false, changed, needsSort);
        sortRequests += needsSort ? 1 : 0;
        listed.insert(file->GetParamUInt(PARAM_FILE_NUMBER, true));
    }
    // Walks backwards because DeleteRow closes the gap: removing row 4 moves only later rows,
    // which have been checked already. The record goes before the row, since the file number is
    // read from the row.
    for (size_t i = m_rows.size(); i-- > 0;)
        if (!listed.count(m_rows[i].fileNumber)) {
            m_records.erase(m_rows[i].fileNumber);
            DeleteRow(i);
        }
    // A hidden file has no row but keeps its record: when it is gone from the
    // list its record goes too, or clearing the filter would bring it back.
    for (auto it = m_hidden.begin(); it != m_hidden.end();)
        if (!listed.count(*it)) {
            m_records.erase(*it);
            it = m_hidden.erase(it);
        } else {
            ++it;
        }
    if (sortRequests > 0)
        SortItems();
}

// Merges one file into m_records and its row. With force set, the stored record is used as it
// stands and only the row is rebuilt, which is how ApplyFilter brings back files it had hidden.
// The two flags are only ever raised here, so the caller must clear them first.
void CZnVelmoraView::ProcessFileParamInfo(const CZnParamMessage& info, bool force, bool& changed, bool& needsSort) {
    const uint32_t fileNumber = info.GetParamUInt(PARAM_FILE_NUMBER, true);
    if (m_hidden.count(fileNumber))
        return;
    const CZnParamMessage* record = nullptr;
    if (!force) {
        // The keys every row needs, read before anything changes: a record
        // without them throws here and leaves the view as it was.
        info.GetParamString(PARAM_DISPLAY_NAME, true);
        info.GetParamString(PARAM_GENRE, true);
        // For a new number this puts an empty pointer into the map, which the next step has to
        // fill before the record is used. An equal record returns early only if its row exists
        // too; otherwise the row is still built below.
        auto [it, added] = m_records.try_emplace(fileNumber);
        if (added) {
            it->second = std::make_unique<CZnParamMessage>(info);
            changed = needsSort = true;
        } else if (CZnParamMessage::IsEqual(*it->second, info) && FindRow(fileNumber) >= 0) {
            return;
        } else {
            *it->second = info;
            changed = true;
        }
        record = it->second.get();
    } else {
        record = FindFileRecord(fileNumber);
        if (!record)
            return;
    }
    int32_t index = FindRow(fileNumber);
    // A new row goes to the end whatever the sort order, hence needsSort. Appending moves no other
    // row, so the index can take one entry instead of being rebuilt.
    if (index < 0) {
        Row row;
        row.fileNumber = fileNumber;
        m_rows.push_back(std::move(row));
        index = int32_t(m_rows.size() - 1);
        if (!m_rowIndexStale)
            m_rowIndex[fileNumber] = size_t(index);
        changed = needsSort = true;
    }
    FillRow(m_rows[size_t(index)], *record, needsSort);
}

// Keeps two texts per cell: texts holds the column text that sorting compares, shown holds what
// DisplayCell makes of it. Only a changed icon or shown text sets m_rowsChanged, and only a
// changed text in the sort column asks for a sort, so refreshing an unchanged file causes neither.
void CZnVelmoraView::FillRow(Row& row, const CZnParamMessage& record, bool& needsSort) {
    const int32_t icon = GetFileIconIndex(record);
    if (row.icon != icon) {
        row.icon = icon;
        m_rowsChanged = true;
    }
    for (int32_t column = 0; column < kChannelColumnCount; ++column) {
        std::u16string text = ChannelColumnText(record, column);
        if (row.texts[size_t(column)] != text) {
            row.texts[size_t(column)] = std::move(text);
            if (column == m_sortColumn)
                needsSort = true;
        }
        std::u16string shown = DisplayCell(row, record, column);
        if (row.shown[size_t(column)] != shown) {
            row.shown[size_t(column)] = std::move(shown);
            m_rowsChanged = true;
        }
    }
}

// Returns the row position or -1. The index is rebuilt here on demand, so a run of deletions costs
// one rebuild at the next lookup. With rows 7, 3, 9 the index holds 7 at 0, 3 at 1 and 9 at 2;
// after row 0 is deleted, looking up 9 rebuilds it and gives 1.
int32_t CZnVelmoraView::FindRow(uint32_t fileNumber) const {
    if (m_rowIndexStale) {
        m_rowIndex.clear();
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_rowIndex[m_rows[i].fileNumber] = i;
        m_rowIndexStale = false;
    }
    const auto it = m_rowIndex.find(fileNumber);
    return it == m_rowIndex.end() ? -1 : int32_t(it->second);
}

// Removes the row and its selection but leaves the record, because a row hidden by the filter must
// be able to return. A caller dropping the file for good erases the record itself. The number is
// read before the row is erased, and positions after index shift down by one.
void CZnVelmoraView::DeleteRow(size_t index) {
    m_rowsChanged = true;
    m_selected.erase(m_rows[index].fileNumber);
    m_rows.erase(m_rows.begin() + std::ptrdiff_t(index));
    m_rowIndexStale = true;
}

// Groups genres without regard to case and keeps the first spelling met. Files with "Rock", "rock"
// and "Jazz" give Rock with 2 and Jazz with 1; the entries become the whole list with 3, then
// Jazz, then Rock. Entry 0 has no key, so entry n belongs to m_genreKeys[n - 1].
void CZnVelmoraView::ProcessFileParamListInfo_RefreshGenre(const std::vector<const CZnParamMessage*>& files) {
    std::vector<ZnGenreItem> items;
    std::map<std::u16string, size_t> byKey;
    for (const CZnParamMessage* file : files) {
        const std::u16string genre = file->GetParamString(PARAM_GENRE);
        const std::u16string key = ZnToLower(genre);
        auto [it, added] = byKey.try_emplace(key, items.size());
        if (added)
            items.push_back({genre, key, 0});
        ++items[it->second].count;
    }
    // The check for empty entries lets the first call through even without files, so the entry for
    // the whole list exists with a count of 0.
    if (!m_genreEntries.empty() && items == m_genreItems)
        return;
    std::vector<ZnGenreItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZnGenreItem& a, const ZnGenreItem& b) { return a.key < b.key; });
    const std::u16string pattern = GetLocalizedString(kStringCountedEntry);
    std::vector<std::u16string> entries{
        FormatPlaceholders(pattern, GetLocalizedString(kStringAll), FormatDecimal(int32_t(files.size())))};
    std::vector<std::u16string> keys;
    for (const ZnGenreItem& item : sorted) {
        entries.push_back(FormatPlaceholders(pattern, item.text.empty() ? u"Empty" : item.text,
                                             FormatDecimal(int32_t(item.count))));
        keys.push_back(item.key);
    }
    // The selection follows its genre, not its position. If entry 2 was "rock" and a new "blues"
    // sorts in front, it becomes entry 3; a genre that is gone gives -1, which ApplyFilter treats
    // as no genre filter. This needs the old keys, so it comes before they are replaced.
    if (m_genreSelection > 0 && size_t(m_genreSelection) <= m_genreKeys.size()) {
        const auto found = std::find(keys.begin(), keys.end(), m_genreKeys[size_t(m_genreSelection - 1)]);
        m_genreSelection = found == keys.end() ? -1 : int32_t(found - keys.begin()) + 1;
    }
    m_genreEntries = std::move(entries);
    m_genreItems = std::move(items);
    m_genreKeys = std::move(keys);
}

const CZnParamMessage* CZnVelmoraView::FindFileRecord(uint32_t fileNumber) const {
    const auto it = m_records.find(fileNumber);
    return it == m_records.end() ? nullptr : it->second.get();
}

// Goes through the rows rather than m_selected, so the numbers come out in the order of the list.
std::vector<uint32_t> CZnVelmoraView::GetSelectedFileNumbers() const {
    std::vector<uint32_t> numbers;
    for (const Row& row : m_rows)
        if (m_selected.count(row.fileNumber))
            numbers.push_back(row.fileNumber);
    return numbers;
}

std::vector<uint32_t> CZnVelmoraView::GetAllFileNumbers() const {
    std::vector<uint32_t> numbers;
    numbers.reserve(m_rows.size());
    for (const Row& row : m_rows)
        numbers.push_back(row.fileNumber);
    return numbers;
}

// Replaces the selection. Numbers without a row, such as files hidden by the filter, are dropped.
void CZnVelmoraView::SelectFiles(const std::vector<uint32_t>& fileNumbers) {
    m_selected.clear();
    for (uint32_t number : fileNumbers)
        if (FindRow(number) >= 0)
            m_selected.insert(number);
    Publish();
}

// --- sorting ---

int CZnVelmoraView::CompareItems(const Row& a, const Row& b) const {
    if (IsTextColumn(m_sortColumn))
        return CompareNatural(a.texts[size_t(m_sortColumn)], b.texts[size_t(m_sortColumn)]);
    return CompareChannelRecords(FindFileRecord(a.fileNumber), FindFileRecord(b.fileNumber), m_sortColumn);
}

void CZnVelmoraView::SortItems() {
    if (m_sortColumn < 0 || m_sortColumn >= kChannelColumnCount)
        return;
    // Descending order negates the comparison instead of reversing the result, so rows that
    // compare equal keep their previous order in both directions.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
        const int order = CompareItems(a, b);
        return (m_ascending ? order : -order) < 0;
    });
    // Sorting moves rows, so stored positions no longer hold. The selection is kept by file number
    // and needs no change.
    m_rowIndexStale = true;
    m_rowsChanged = true;
}

void CZnVelmoraView::SetSortState(int32_t column, bool ascending) {
    m_sortColumn = column;
    m_ascending = ascending;
    SortItems();
    if (m_mirror)
        m_mirror->SetHeaderSortMark(kList, column, ascending);
    Publish();
}

void CZnVelmoraView::OnHeaderItemClick(int32_t column) {
    if (column < 0 || column >= kChannelColumnCount)
        return;
    if (column == m_sortColumn)
        SetSortState(column, !m_ascending);
    else
        SetSortState(column, HeaderClickStartsAscending(column));
}

// While automatic order is on, the column brings its own direction; otherwise the direction in
// force is kept.
void CZnVelmoraView::SetSortColumn(int32_t column, bool naturalAscending) {
    const bool ascending = m_sortAuto ? naturalAscending : m_ascending;
    if (column == m_sortColumn && ascending == m_ascending)
        return;
    SetSortState(column, ascending);
}

// An explicit direction ends automatic order even if it equals the current one, so the next
// SetSortColumn keeps it.
void CZnVelmoraView::SetSortDirection(bool ascending) {
    m_sortAuto = false;
    if (ascending != m_ascending)
        SetSortState(m_sortColumn, ascending);
}

void CZnVelmoraView::SetSortAuto() {
    if (m_sortAuto)
        return;
    // Automatic order is on from now, also when the column's own direction is the
    // one in force already.
    m_sortAuto = true;
    const bool natural = ColumnNaturallyAscending(m_sortColumn);
    if (natural != m_ascending)
        SetSortState(m_sortColumn, natural);
}

// --- filter ---

void CZnVelmoraView::OnFilterChanged() {
    // Each change restarts the quiet time: after changes at ticks 1000 and 1100, ApplyFilter
    // measures from 1100.
    m_filterPending = true;
    m_filterChangedAt = platform::GetTickCount();
    // The tick that applies it runs only while a change waits.
    platform::SetTimer(GetWindow(), kTimerFastTick, kFilterTickMs);
}

void CZnVelmoraView::ApplyFilter() {
    if (m_filterPending && platform::TickElapsed(platform::GetTickCount(), m_filterChangedAt) < kFilterQuietMs)
        return;
    platform::KillTimer(GetWindow(), kTimerFastTick);
    if (!m_filterPending)
        return;
    m_filterPending = false;
    const bool genreFilter = m_genreSelection > 0 && size_t(m_genreSelection) <= m_genreKeys.size();
    const std::u16string genreKey = genreFilter ? m_genreKeys[size_t(m_genreSelection - 1)] : std::u16string();
    const std::u16string text = ZnToLower(TrimWhiteSpace(m_filterText));
    // Tests every record, including those hidden now, so the same pass can hide and bring back
    // files.
    std::set<uint32_t> hidden;
    if (genreFilter || !text.empty())
        for (const auto& [number, record] : m_records)
            if (ChannelHiddenByFilter(*record, genreFilter, genreKey, text))
                hidden.insert(number);
    if (hidden == m_hidden)
        return;
    // Must be set before the rows are rebuilt, because ProcessFileParamInfo returns at once for a
    // number in m_hidden. Going from hidden 3 and 5 to 5 and 8 deletes row 8 and builds row 3
    // again.
    m_hidden = std::move(hidden);
    bool rowsChanged = false;
    for (size_t i = m_rows.size(); i-- > 0;)
        if (m_hidden.count(m_rows[i].fileNumber)) {
            DeleteRow(i);
            rowsChanged = true;
        }
    for (const auto& [number, record] : m_records) {
        if (m_hidden.count(number) || FindRow(number) >= 0)
            continue;
        bool changed = false;
        bool needsSort = false;
        // The forced call adds nothing to m_records, so the loop over that map stays valid.
        ProcessFileParamInfo(*record, true, changed, needsSort);
        rowsChanged = rowsChanged || changed;
    }
    // Rows brought back were appended at the end and need sorting into place.
    if (rowsChanged)
        SortItems();
    Publish();
}
