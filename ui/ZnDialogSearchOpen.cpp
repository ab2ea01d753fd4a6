// The search dialog's Open, Add and Add All: the chosen results go to the stream
// transceiver, which opens or adds their channels; opened ones then play.
#include "ui/ZnDialogSearch.h"

#include "transceiver/ZnFtResultCodes.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnStringUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtFileAliasParams.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnModuleRequests.h"

#include <algorithm>

namespace {

// The state in which a locked channel that is already present can still be played.
constexpr uint32_t kStateRunning = 20;
// Limits the names listed, not the number told: with 25 channels the warning says 25 and lists 10.
constexpr size_t kMaxNamesShown = 10;

// "%d" and "%s" of the warnings, filled in order.
std::u16string FormatCountAndNames(std::u16string_view format, size_t count, const ZnStringList& names) {
    std::u16string text(format);
    // The count goes in before the names, so a "%d" inside a channel's name is not taken for the
    // placeholder.
    if (const size_t at = text.find(u"%d"); at != std::u16string::npos)
        text.replace(at, 2, platform::Utf8ToUtf16(std::to_string(count)));
    if (const size_t at = text.find(u"%s"); at != std::u16string::npos)
        text.replace(at, 2, JoinStrings(names, u"\r\n", false, int(kMaxNamesShown)));
    return text;
}

} // namespace

// Sends the chosen results to the transceiver in one request; OnOpenFileListResponse carries on
// when the answer arrives. With nothing chosen, nothing is sent.
void CZnDialogSearch::SendOpenFileList(int32_t command, uint32_t modifiers) {
    if (!m_mirror)
        return;
    std::vector<uint32_t> indexes;
    // Add All takes the rows whatever is selected; the other commands turn the selected row
    // numbers into result indexes.
    if (command == kAddAllButton) {
        for (const ZnSearchResultRow& row : m_rows)
            indexes.push_back(row.index);
    } else {
        for (int32_t row : m_mirror->GetSelection(kResultList))
            if (size_t(row) < m_rows.size())
                indexes.push_back(m_rows[size_t(row)].index);
    }
    if (indexes.empty())
        return;
    // Shift held while opening: the channels play in a new player window.
    m_newPlayer = (modifiers & kInputShift) != 0;
    // Both modules are required, even for adding: the transceiver takes this request, and playback
    // takes the one that follows an opening.
    if (!GetRunningModule(CZnGlobalModuleThread::kFileTransceiver) ||
        !GetRunningModule(CZnGlobalModuleThread::kPlayback)) {
        ZN_DEBUG_FLAG("open or add without the transceiver or the playback module");
        return;
    }
    auto request = std::make_unique<CZnParamMessageWithList>();
    SetReplyWindow(*request, m_hwnd);
    // Comes back in the answer, which is handled according to it.
    request->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(command));
    for (uint32_t index : indexes) {
        const auto found = m_resultsByIndex.find(index);
        // An index without an alias is left out, and the rest are still sent.
        if (found == m_resultsByIndex.end())
            continue;
        const CZnKadFileAlias& alias = *found->second;
        CZnParamMessage& item = request->GetList().AddTail();
        item.SetParamUInt(PARAM_SEARCH_RESULT_INDEX, index);
        item.SetParamUInt(PARAM_FILE_KIND, uint32_t(alias.fileType));
        item.SetParamUInt128(PARAM_FILE_HASH, alias.fileHash);
        item.SetParamString(PARAM_NAME, alias.fileName);
        item.SetParamString(PARAM_OWNER_NAME, alias.ownerName);
        item.SetParamString(PARAM_GENRE, alias.GetAttributeText(FILE_ATTR_GENRE, false));
        item.SetParamUInt(PARAM_LOCKED, 0);
        // The alias's details are packed as a message of their own and travel as one binary value
        // inside the item.
        CZnParamMessage aliasList;
        AddParameters_FileAlias(aliasList, alias);
        // The time the search started, cut to 32 bits; seconds counted from 2000 fit in them until
        // 2136.
        aliasList.SetParamUInt(PARAM_TIME_STAMP, uint32_t(m_startSince2000));
        ZnByteBuffer bytes;
        // If the encoding fails, the item still goes out, without its alias list.
        if (CZnParamMessage::Encode(aliasList, bytes) >= 0)
            item.SetParamBinaryFromBuffer(PARAM_ALIAS_LIST, bytes);
    }
    PostModuleRequest(CZnGlobalModuleThread::kFileTransceiver, MSG_OPEN_FILE_LIST_REQUEST, std::move(request));
}

// Goes by the command sent with the request. Opening, by button, Enter or double click, plays the
// channels and warns of those it could not open; adding only warns of duplicates.
void CZnDialogSearch::OnOpenFileListResponse(const CZnParamMessage& body) {
    const auto* response = dynamic_cast<const CZnParamMessageWithList*>(&body);
    if (!response) {
        ZN_DEBUG_FLAG("open-file-list answer without its list");
        return;
    }
    const uint32_t command = body.GetParamUInt(PARAM_OUTER_REQUEST);
    ZnStringList names;
    if (command == uint32_t(kOpenButton) || command == uint32_t(kResultList)) {
        auto play = std::make_unique<CZnParamMessageWithArray>();
        std::vector<int32_t> numbers;
        for (const CZnParamMessage& entry : response->GetList()) {
            const uint32_t result = entry.GetParamUInt(PARAM_RESULT_CODE);
            // For opening, a channel that already exists is as good as a new one, as long as the
            // answer gives its file number.
            if (!entry.HasParam(PARAM_FILE_NUMBER) || (result != FT_RESULT_OK && result != FT_RESULT_ALREADY_EXISTS)) {
                ZN_DEBUG_FLAG("a channel of the search results was not opened");
                continue;
            }
            // A channel that was already there, is locked and is not running is named in the
            // warning and not played.
            if (result == FT_RESULT_ALREADY_EXISTS && entry.GetParamUInt(PARAM_LOCKED) != 0 &&
                entry.GetParamUInt(PARAM_FILE_STATE) != kStateRunning) {
                names.AddTail(entry.GetParamString(PARAM_NAME));
                continue;
            }
            const int32_t number = int32_t(entry.GetParamUInt(PARAM_FILE_NUMBER));
            // Several results can lead to the same channel, which should play once: 4, 7, 4
            // becomes 4, 7 in the order of the answer.
            if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                numbers.push_back(number);
        }
        if (!numbers.empty()) {
            for (int32_t number : numbers)
                play->GetArray().Add(number);
            SetReplyWindow(*play, m_hwnd);
            // The answer does not say whether Shift was held, so the value kept by
            // SendOpenFileList is used.
            play->SetParamUInt(PARAM_NEW_PLAYER, m_newPlayer ? 1 : 0);
            PostModuleRequest(CZnGlobalModuleThread::kPlayback, MSG_PLAY_FILES_REQUEST, std::move(play));
        }
        // Shown after the play request has been posted, so the channels that did open need not
        // wait for the box to be closed.
        if (names.GetCount() > 0)
            ShowWarning(FormatCountAndNames(u"The following %d file(s) couldn't be opened.\r\n\r\n%s",
                                            size_t(names.GetCount()), names),
                        true);
    } else if (command == uint32_t(kAddButton) || command == uint32_t(kAddAllButton)) {
        // Here an existing channel is the case to report, whereas opening accepts it.
        for (const CZnParamMessage& entry : response->GetList())
            if (entry.GetParamUInt(PARAM_RESULT_CODE) == FT_RESULT_ALREADY_EXISTS)
                names.AddTail(entry.GetParamString(PARAM_NAME));
        if (names.GetCount() > 0)
            ShowWarning(FormatCountAndNames(
                            u"The following %d file(s) couldn't be added due to duplication.\r\n\r\n%s",
                            size_t(names.GetCount()), names),
                        true);
    } else {
        ZN_DEBUG_FLAG("open-file-list answer to an unknown command");
    }
}
