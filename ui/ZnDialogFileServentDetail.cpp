/*
 * Keeps a channel's connection list current by polling. A one-second timer drives SendQuery, which
 * posts the channel's number and this window's handle to the file transceiver; the reply comes
 * back as a window message and is merged into m_rows and m_rowIds. Those two vectors run in
 * parallel, so every insertion and removal must touch both at the same index. The caption has two
 * inputs, the pattern from the template or its localized form and the display name, and
 * UpdateTitle combines them whenever either changes.
 */
#include "ui/ZnDialogFileServentDetail.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnStringUtils.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtServentDetailGroupObject.h"
#include "transceiver/ZnParamMessageWithDetailObject.h"
#include "ui/ZnCellPainter.h"
#include "ui/ZnListHelpers.h"

#include <set>

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr int32_t kColumnCount = 14;
constexpr uint32_t kGrowBothWays = 0x2121;
// Addresses, types and states are read whole: a column widens to its values and
// the list scrolls sideways rather than cutting them.
constexpr bool kFitValues = true;

// Each column's row key, in column order.
constexpr std::array<int32_t, kColumnCount> kColumnKeys = {
    PARAM_SOCKET_ADDRESS,     PARAM_SERVENT_COLUMN_1,  PARAM_SERVENT_COLUMN_20, PARAM_SERVENT_COLUMN_21,
    PARAM_SERVENT_COLUMN_3,   PARAM_SERVENT_COLUMN_5,  PARAM_SERVENT_COLUMN_4,  PARAM_SERVENT_COLUMN_19,
    PARAM_SERVENT_COLUMN_6,   PARAM_SERVENT_COLUMN_7,  PARAM_SERVENT_COLUMN_10, PARAM_SERVENT_COLUMN_11,
    PARAM_SERVENT_COLUMN_25,  PARAM_SERVENT_COLUMN_26};

// Null means the answer holds no child of that class, so callers test the result before using it.
template <class T>
T* FirstChildOf(CZnContainerObject& parent) {
    return DynamicDownCast<T>(parent.FindFirstChild(T::GetThisClass(), true));
}

} // namespace

// Built once, on the first call. The array is filled exactly: 1 address key, 24 from the loop and
// 2 more make kRowKeyCount, 27. The loop relies on the keys from column 1 to column 24 having
// consecutive values; a longer range needs a larger kRowKeyCount, or the writes run past the
// array.
const std::array<int32_t, CZnDialogFileServentDetail::kRowKeyCount>& CZnDialogFileServentDetail::RowKeys() {
    static const std::array<int32_t, kRowKeyCount> keys = [] {
        std::array<int32_t, kRowKeyCount> all{};
        size_t n = 0;
        all[n++] = PARAM_SOCKET_ADDRESS;
        for (int32_t key = PARAM_SERVENT_COLUMN_1; key <= PARAM_SERVENT_COLUMN_24; ++key)
            all[n++] = key;
        all[n++] = PARAM_SERVENT_COLUMN_25;
        all[n++] = PARAM_SERVENT_COLUMN_26;
        return all;
    }();
    return keys;
}

// The position in kColumnKeys is the column number. PARAM_SERVENT_COLUMN_5 sits at index 5, which
// is kBufferColumn, so reordering the table means changing that constant too.
// PARAM_SERVENT_COLUMN_2 is read but not shown and gives -1.
int32_t CZnDialogFileServentDetail::ColumnOfKey(int32_t key) {
    for (int32_t column = 0; column < kColumnCount; ++column)
        if (kColumnKeys[size_t(column)] == key)
            return column;
    return -1;
}

CZnDialogFileServentDetail::CZnDialogFileServentDetail(uint32_t fileNumber, std::u16string displayName)
    : CZnTemplateDialog("ConnectionList"), m_fileNumber(fileNumber), m_displayName(std::move(displayName)) {}

CZnDialogFileServentDetail::~CZnDialogFileServentDetail() { Destroy(); }

bool CZnDialogFileServentDetail::Create() { return CreateFromTemplate(); }

void CZnDialogFileServentDetail::OnInitDialog() {
    m_localization.Reset();
    // Posted rather than sent, so it is handled after this function has returned and the caption
    // pattern below is already stored.
    platform::PostMessageW(GetWindow(), MSG_LOCALIZE_WINDOW, 0, 0);
    RegisterWithMessageLoop();
    // Must precede UpdateTitle, which fills the display name into this pattern.
    m_captionPattern = GetTemplate().title;
    platform::SetTimer(GetWindow(), kRefreshTimer, kRefreshMs);
    if (CZnWindowMirror* mirror = GetMirror()) {
        SetTooltipsFromStrings(*mirror, kTemplateId);
        mirror->SetColumnPainter(kList, kBufferColumn, int32_t(ZnCellPainter::kBufferBar));
        m_columnWeights = CaptureColumnWeights(*mirror, kList);
        if (m_columnWeights.empty())  // the widths the template's columns start with
            m_columnWeights = {150, 100, 100, 100, 120, 200, 120, 80, 80, 80, 80, 80, 100, 100};
        ApplyColumnWeights(*mirror, kList, m_columnWeights, kFitValues);
    }
    CaptureLayout();
    UpdateTitle();
    // The first request goes out now, so the list does not wait for the first timer tick.
    SendQuery();
}

// While the modules are not running this returns quietly, and the next tick tries again. No
// request is tracked as pending: each answer describes the whole list, so a late one is merged
// like any other.
void CZnDialogFileServentDetail::SendQuery() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.GetState() != CZnBaseModuleThread::kRunning)
        return;
    CZnBaseModuleThread* transceiver = global.GetModule(CZnGlobalModuleThread::kFileTransceiver);
    if (!transceiver)
        return;
    auto* body = new CZnParamMessageWithDetailObject;
    body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
    body->SetParamUInt(PARAM_FILE_NUMBER, m_fileNumber);
    CZnCustomThread::PostParamMessage(transceiver, UINT(MSG_QUERY_FILE_SERVENT_DETAIL_REQUEST), body);
}

void CZnDialogFileServentDetail::UpdateTitle() {
    if (CZnWindowMirror* mirror = GetMirror())
        mirror->SetText(0, FormatPlaceholders(m_captionPattern, m_displayName));
}

// The columns are fitted after the layout, once the list has its new size.
void CZnDialogFileServentDetail::OnDisplayInput(const ZnDisplayInput& input) {
    if (input.kind != ZnDisplayInput::Kind::kResize)
        return;
    ApplyLayout(input.rect.width, input.rect.height, {{kList, kGrowBothWays}});
    if (CZnWindowMirror* mirror = GetMirror())
        ApplyColumnWeights(*mirror, kList, m_columnWeights, kFitValues);
}

bool CZnDialogFileServentDetail::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    switch (message) {
    case MSG_LOCALIZE_WINDOW:
        if (CZnWindowMirror* mirror = GetMirror()) {
            // The caption currently has the display name filled in, so the bare pattern is put
            // back for the localization to work on. The result is read back before UpdateTitle
            // replaces it with the finished title.
            mirror->SetText(0, m_captionPattern);  // the caption as the template words it
            m_localization.LocalizeWindow(*mirror, u"ConnectionList");
            m_captionPattern = mirror->GetText(0);
        }
        UpdateTitle();
        return true;
    case platform::WM_TIMER:
        if (wParam == kRefreshTimer)
            SendQuery();
        return true;
    case MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE: OnQueryFileServentDetailResponse(wParam); return true;
    default: return false;
    }
}

void CZnDialogFileServentDetail::OnQueryFileServentDetailResponse(WPARAM wParam) {
    // Take hands over the message, and the unique_ptr frees it on every return path. A missing
    // message and one of another type both end at the null check below.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* answer = dynamic_cast<CZnParamMessageWithDetailObject*>(body.get());
    if (!answer)
        return;
    // A failed answer leaves the rows from the last good one on display.
    if (answer->GetParamUInt(PARAM_RESULT_CODE) != 0) {
        ZN_DEBUG_FLAG("connection list answered with a failure");
        return;
    }
    CZnListedContainerObjectWithParamMessage& container = answer->GetDetailObject();
    if (auto* file = FirstChildOf<CZnFtFileDetailObject>(container)) {
        const std::u16string name = file->GetParamMessage().GetParamString(PARAM_DISPLAY_NAME);
        if (name != m_displayName) {
            m_displayName = name;
            UpdateTitle();
        }
    }
    // An answer without a group keeps the old rows, while a group without records empties the
    // list.
    if (auto* group = FirstChildOf<CZnFtServentDetailGroupObject>(container)) {
        // Worked on copies: an answer with a row that lacks a key changes nothing.
        std::vector<std::vector<std::u16string>> rows = m_rows;
        std::vector<uint64_t> ids = m_rowIds;
        std::set<uint64_t> seen;
        for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child)) {
            auto* record = DynamicDownCast<CZnListedContainerObjectWithParamMessage>(child);
            if (!record)
                continue;
            const CZnParamMessage& row = record->GetParamMessage();
            MergeRow(row, rows, ids);
            seen.insert(row.GetParamUInt(PARAM_FILE_NUMBER, true));
        }
        // Connections that ended lose their rows; the others keep their place.
        for (size_t i = ids.size(); i-- > 0;)
            if (!seen.count(ids[i])) {
                // Walking from the end keeps the indexes still to be visited valid. With ids 7, 8,
                // 9 and only 7 and 9 seen, index 1 is erased from both vectors and 9 moves to
                // index 1, already checked.
                ids.erase(ids.begin() + ptrdiff_t(i));
                rows.erase(rows.begin() + ptrdiff_t(i));
            }
        // Reached only when every record was read; an exception from MergeRow leaves both members
        // as they were.
        m_rows = std::move(rows);
        m_rowIds = std::move(ids);
    }
    if (CZnWindowMirror* mirror = GetMirror())
        mirror->SetRows(kList, m_rows);  // sent only when a cell changed
}

void CZnDialogFileServentDetail::MergeRow(const CZnParamMessage& row, std::vector<std::vector<std::u16string>>& rows,
                                          std::vector<uint64_t>& ids) {
    // In a row this key holds the connection's number, whereas in the request it holds the
    // channel's.
    const uint64_t id = row.GetParamUInt(PARAM_FILE_NUMBER, true);
    // Every key first, so that a row without one changes nothing.
    std::array<std::u16string, kColumnCount> texts;
    // Keys without a column are still read, because reading is what detects a missing one; their
    // text is then discarded.
    for (const int32_t key : RowKeys()) {
        std::u16string text = row.GetParamString(key, true);
        if (const int32_t column = ColumnOfKey(key); column >= 0)
            texts[size_t(column)] = std::move(text);
    }
    int32_t index = FindItemByData(ids, id);
    if (index < 0) {
        // A new connection goes to the end with 14 empty cells, and its id is appended in the same
        // step to keep the vectors parallel.
        ids.push_back(id);
        rows.emplace_back(size_t(kColumnCount));
        index = int32_t(rows.size() - 1);
    }
    std::vector<std::u16string>& cells = rows[size_t(index)];
    for (size_t column = 0; column < texts.size(); ++column)
        if (cells[column] != texts[column])
            cells[column] = std::move(texts[column]);
}
