// File requests: publish, open, open a list, modify, start, stop, delete.
#include "transceiver/ZnFileTransceiverThread.h"

#include <memory>

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnSecondsSince2000.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Clock.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFtFileAliasParams.h"
#include "transceiver/ZnFtFile_LiveStream.h"

using namespace platform;

namespace {

// Handles the file requests that reach the transceiver thread, each carried in a parked message
// whose body the handler takes over and either passes on as the answer or frees. Publish and open
// build a live-stream file, give it its hashes, link and first command, add it to the file tree
// and run it once. Modify edits the fields of a file found by number, while start, stop and delete
// set a command on it and run it at once. A file takes a new command only while its current one is
// standby, so requests cannot overtake a command in progress.
constexpr uint32_t kLiveStreamKind = 1;

// A requested (command, state) pair as the first command of a new file: a locked
// file that was running, or was asked to start, starts by itself.
int32_t FirstCommand(const CZnFtBaseFile& file, const CZnParamMessage& request) {
    // A request without these parameters falls back to command 1 and state 0. The caller must have
    // set isLocked first: an unlocked file gets standby here even if the request asked for a
    // start.
    const uint32_t command = request.HasParam(PARAM_FILE_COMMAND) ? request.GetParamUInt(PARAM_FILE_COMMAND) : 1u;
    const uint32_t state = request.HasParam(PARAM_FILE_STATE) ? request.GetParamUInt(PARAM_FILE_STATE) : 0u;
    const bool wasRunning = command == FILE_COMMAND_START || (command == FILE_COMMAND_STANDBY && state == FILE_STATE_RUNNING);
    return file.isLocked && wasRunning ? FILE_COMMAND_START : FILE_COMMAND_STANDBY;
}

UINT128 AliasHashOf(const CZnParamMessage& request, const UINT128& fileHash, std::u16string_view name,
                    std::u16string_view owner) {
    // A hash sent with the request wins. If it is missing, of another type or all zero, the alias
    // hash is computed from the file hash, name and owner, so fileHash must be final before this
    // is called.
    if (request.HasParam(PARAM_ALIAS_HASH)) {
        if (const UINT128* hash = request.GetParam(PARAM_ALIAS_HASH).GetUInt128(); hash && !UINT128::IsZero(*hash))
            return *hash;
    }
    UINT128 alias;
    ComputeCompositeId(alias, fileHash, name, owner);
    return alias;
}

// Writes out only when it returns true, so a caller can pass the target field itself and fill it
// by other means on false. A zero hash counts as absent.
bool HasNonZeroHash(const CZnParamMessage& request, int32_t key, UINT128& out) {
    if (!request.HasParam(key))
        return false;
    const UINT128* hash = request.GetParam(key).GetUInt128();
    if (!hash || UINT128::IsZero(*hash))
        return false;
    out = *hash;
    return true;
}

// Reads a stored alias list (PARAM_ALIAS_LIST) into the file's alias and ages it across the
// time it lay in the store. Bytes that do not decode, or lack a key, are ignored.
void ApplyStoredAliasList(CZnFtBaseFile& file, const CZnParamMessage& request) {
    // Each failed check up to the stamp comparison returns before anything is written, so a
    // damaged list leaves the file with the alias it already has.
    if (!request.HasParam(PARAM_ALIAS_LIST) || request.GetParam(PARAM_ALIAS_LIST).GetType() != ZN_VARIANT_BINARY)
        return;
    const ZnByteBuffer& bytes = request.GetParamBinary(PARAM_ALIAS_LIST);
    if (bytes.IsEmpty())
        return;
    CZnParamMessage list;
    if (CZnParamMessage::Decode(list, bytes) <= 0)
        return;
    for (int32_t key : {PARAM_FILE_HASH, PARAM_FILE_KIND, PARAM_NAME, PARAM_OWNER_NAME, PARAM_ALIAS_ATTRIBUTES,
                        PARAM_TIME_STAMP})
        if (!list.HasParam(key))
            return;
    // Presence alone is not enough for the hash and the attributes: a list that holds them under
    // another variant type is dropped as well.
    if (list.GetParam(PARAM_FILE_HASH).GetType() != ZN_VARIANT_UINT128 ||
        list.GetParam(PARAM_ALIAS_ATTRIBUTES).GetType() != ZN_VARIANT_BINARY)
        return;
    CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(&file);
    if (!alias)
        return;
    ReadParameters_FileAlias(*alias, list);
    const int64_t stamp = static_cast<int64_t>(list.GetParamUInt(PARAM_TIME_STAMP));
    const int64_t nowSince2000 = GetSecondsSince2000();
    // The parameters have been read by now, so a stamp equal to or later than the present keeps
    // the stored alias and skips only the ageing. This also keeps the elapsed time below from
    // being zero or negative.
    if (stamp >= nowSince2000)
        return;
    const int64_t now = platform::Time64();
    // Carries the stored age over to the clock that lastSyncTime uses. With a stamp of 1000 and a
    // present of 1600 in seconds since 2000, 600 seconds have passed, so lastSyncTime becomes now
    // - 600 and the ageing sees that gap.
    file.lastSyncTime = now - (nowSince2000 - stamp);
    CZnFileTransceiverThread::AgeFileAlias(&file);
    ++file.syncCount;
    // Moves the mark up to the present after ageing, so the time spent in the store is not counted
    // a second time.
    file.lastSyncTime = now;
}

} // namespace

LRESULT CZnFileTransceiverThread::OnPublishFileRequest(WPARAM wParam) {
    HandlePublishFileRequest(TakeParkedMessage(wParam));
    return 0;
}

// Owns the request throughout. It is either released to the reply window with a result code or
// freed on return, and nothing may touch it after a release. All refusals happen before the file
// joins the tree, so a refused file is simply destroyed with its unique_ptr.
void CZnFileTransceiverThread::HandlePublishFileRequest(std::unique_ptr<CZnParamMessage> request) {
    if (request->GetParamUInt(PARAM_FILE_KIND) != kLiveStreamKind) {
        // A kind this node cannot publish is answered, so the sender is not left waiting.
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_HANDLED);
        PostToReplyWindow(request.release(), MSG_PUBLISH_FILE_RESPONSE, false);
        return;
    }
    const std::u16string sourceUrl = request->GetParamString(PARAM_SOURCE_URL, true);
    auto file = std::make_unique<CZnFtFile_WmsLiveStream>();
    file->fileName = request->GetParamString(PARAM_NAME, true);
    file->ownerName = request->GetParamString(PARAM_OWNER_NAME, true);
    file->displayName = request->GetParamString(PARAM_DISPLAY_NAME);
    file->genre = request->GetParamString(PARAM_GENRE, true);
    file->description = request->GetParamString(PARAM_DESCRIPTION, true);
    file->keywords = request->GetParamString(PARAM_KEYWORDS, true);
    file->author = request->GetParamString(PARAM_AUTHOR, true);
    file->copyright = request->GetParamString(PARAM_COPYRIGHT, true);
    file->publishUrl = request->GetParamString(PARAM_PUBLISH_URL);
    file->publisher = request->GetParamString(PARAM_PUBLISHER, true);
    file->homepage = request->GetParamString(PARAM_HOMEPAGE, true);
    file->hideSource = static_cast<int32_t>(request->GetParamUInt(PARAM_HIDE_SOURCE, true));
    file->isLocked = static_cast<int32_t>(request->GetParamUInt(PARAM_LOCKED, true));
    // Without a usable hash in the request, the hash comes from the lower-cased source URL, so two
    // spellings that differ only in case lead to the same file. It has to be settled before the
    // alias hash, which may be built from it.
    if (!HasNonZeroHash(*request, PARAM_FILE_HASH, file->fileHash))
        ComputePrefixedStringId(file->fileHash, u"wms:", LowerCaseForId(sourceUrl));
    file->aliasHash = AliasHashOf(*request, file->fileHash, file->fileName, file->ownerName);

    // One file per hash, and one published stream per source URL.
    bool duplicate = FindChildByHashId(&m_files, file->fileHash) != nullptr;
    for (CZnObject* child = m_files.GetFirstChild(); child && !duplicate; child = m_files.GetNextChild(child)) {
        auto* other = DynamicDownCast<CZnFtFile_LiveStream>(child);
        // Only owned files are compared by URL, so a file that was merely opened does not block
        // publishing. The comparison ignores case and also catches a stream that was published
        // under a hash of its own.
        duplicate = other && other->isOwned && ZnEqualsNoCase(other->sourceUrl, sourceUrl);
    }
    if (duplicate) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_ALREADY_EXISTS);
        PostToReplyWindow(request.release(), MSG_PUBLISH_FILE_RESPONSE, false);
        return;
    }

    file->fileType = static_cast<int32_t>(kLiveStreamKind);
    // Taken after the duplicate check, so a refused request does not ask for a local id.
    file->localId = NextLocalId();
    file->isOwned = 1;
    file->sourceUrl = sourceUrl;
    if (file->publishUrl.empty() || !IsChannelLink(file->publishUrl))
        RebuildPublishUrl(*file);  // a new channel gets its link, as an opened one does
    // Depends on isLocked, which was filled from the request above.
    file->SetCommand(FirstCommand(*file, *request));
    ApplyStoredAliasList(*file, *request);
    // Ownership passes to the file tree here. The raw pointer is kept because the file still has
    // to be run once it is in the tree.
    CZnFtBaseFile* added = file.release();
    AddFile(added);
    RunFile(added);
    SaveStoreIfChanged();
    // A successful publish is answered only if the request names a reply window. Without one the
    // request is freed on return.
    if (request->HasParam(PARAM_REPLY_WINDOW)) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
        PostToReplyWindow(request.release(), MSG_PUBLISH_FILE_RESPONSE, false);
    }
}

// Works on the request in place, so the same message becomes the answer. It neither saves nor
// posts: the callers do that, which lets a list be saved once for all its items. An unsupported
// kind returns without a result code, and the callers turn that into FT_RESULT_NOT_HANDLED.
void CZnFileTransceiverThread::HandleOpenFileRequest(CZnParamMessage& request) {
    const uint32_t kind = request.GetParamUInt(PARAM_FILE_KIND, true);
    const UINT128 hash = request.GetParamUInt128(PARAM_FILE_HASH);
    const std::u16string name = request.GetParamString(PARAM_NAME, true);
    const std::u16string owner = request.GetParamString(PARAM_OWNER_NAME, true);
    const std::u16string publishUrl = request.GetParamString(PARAM_PUBLISH_URL);
    // Looked up before the kind is checked, so a known hash is answered with the existing file's
    // information whatever kind the request states.
    if (auto* existing = DynamicDownCast<CZnFtBaseFile>(FindChildByHashId(&m_files, hash))) {
        request.SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_ALREADY_EXISTS);
        GetFileInfo(request, existing, 0);
        return;
    }
    if (kind != kLiveStreamKind) {
        ZN_DEBUG_FLAG("open of a file kind this node cannot open");
        return;
    }
    auto file = std::make_unique<CZnFtFile_WmsLiveStream>();
    file->fileType = static_cast<int32_t>(kind);
    file->localId = NextLocalId();
    file->fileHash = hash;
    file->aliasHash = AliasHashOf(request, hash, name, owner);
    file->fileName = name;
    file->ownerName = owner;
    file->displayName = request.GetParamString(PARAM_DISPLAY_NAME);
    file->genre = request.GetParamString(PARAM_GENRE);
    file->isLocked = static_cast<int32_t>(request.GetParamUInt(PARAM_LOCKED));
    file->publishUrl = publishUrl;
    // A link from the request is kept only if it is a channel link. An empty or different one is
    // replaced by a link built from the fields set above, so this must come after them.
    if (publishUrl.empty() || !IsChannelLink(publishUrl))
        RebuildPublishUrl(*file);
    file->SetCommand(FirstCommand(*file, request));
    ApplyStoredAliasList(*file, request);
    CZnFtBaseFile* added = file.release();
    AddFile(added);
    RunFile(added);
    GetFileInfo(request, added, 0);
    // Set as the last step for a new file. If a call before it throws, the item has no code yet
    // and the list handler reports it as not handled.
    request.SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
}

LRESULT CZnFileTransceiverThread::OnOpenFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeParkedMessage(wParam);
    HandleOpenFileRequest(*request);
    if (!request->HasParam(PARAM_RESULT_CODE))
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_HANDLED);
    SaveStoreIfChanged();
    PostResponse(request.release(), MSG_OPEN_FILE_RESPONSE);
    return 0;
}

LRESULT CZnFileTransceiverThread::OnOpenFileListRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeParkedMessage(wParam);
    // A plain message without a list is dropped here with no answer. The pointer is only a view:
    // body keeps ownership until it is released to the response.
    auto* request = dynamic_cast<CZnParamMessageWithList*>(body.get());
    if (!request)
        return 0;
    for (CZnParamMessage& item : request->GetList()) {
        // One bad item does not cost the others their answer.
        CZnBaseThread::SafeCall([&] { HandleOpenFileRequest(item); });
        if (!item.HasParam(PARAM_RESULT_CODE))
            item.SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_HANDLED);
    }
    // One save after the loop covers all files the list has added.
    SaveStoreIfChanged();
    PostResponse(body.release(), MSG_OPEN_FILE_LIST_RESPONSE);
    return 0;
}

// Compares each parameter that is present with the stored value and reports whether anything
// differed. A request for an unknown file number, or one that arrives when the module is no longer
// running, is freed without an answer.
LRESULT CZnFileTransceiverThread::OnModifyFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeParkedMessage(wParam);
    if (!IsGlobalModuleRunning())
        return 0;
    const uint32_t index = request->GetParamUInt(PARAM_FILE_NUMBER, true);
    request->GetParam(PARAM_REPLY_WINDOW, true);
    CZnFtBaseFile* file = FindFileByIndex(index);
    if (!file) {
        ZN_DEBUG_FLAG("modify of an unknown file");
        return 0;
    }
    bool changed = false;
    auto modifyInt = [&](int32_t key, int32_t& field) {
        // An absent parameter means "leave as it is", not "clear". To empty a text field the
        // request must carry the key with an empty string.
        if (!request->HasParam(key))
            return;
        const auto value = static_cast<int32_t>(request->GetParamUInt(key));
        if (value != field) {
            field = value;
            changed = true;
        }
    };
    auto modifyText = [&](int32_t key, std::u16string& field) {
        if (!request->HasParam(key))
            return;
        std::u16string value = request->GetParamString(key);
        if (value != field) {
            field = std::move(value);
            file->MarkChanged();
            changed = true;
        }
    };
    modifyInt(PARAM_LOCKED, file->isLocked);
    if (request->HasParam(PARAM_DISPLAY_NAME)) {
        std::u16string display = request->GetParamString(PARAM_DISPLAY_NAME);
        // A display name equal to the file name is stored as empty. If the file is called "Radio"
        // and has no display name, a request to display "Radio" therefore changes nothing.
        if (display == file->fileName)
            display.clear();
        if (display != file->displayName) {
            file->displayName = std::move(display);
            file->MarkChanged();
            changed = true;
        }
    }
    modifyText(PARAM_GENRE, file->genre);
    // These fields can be edited only on a file published here. For an opened file they are
    // ignored, and a request that carries nothing else is answered with FT_RESULT_UNCHANGED.
    if (file->isOwned) {
        modifyText(PARAM_DESCRIPTION, file->description);
        modifyText(PARAM_KEYWORDS, file->keywords);
        modifyText(PARAM_AUTHOR, file->author);
        modifyText(PARAM_COPYRIGHT, file->copyright);
        modifyText(PARAM_PUBLISHER, file->publisher);
        modifyText(PARAM_HOMEPAGE, file->homepage);
        if (auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file))
            modifyInt(PARAM_HIDE_SOURCE, live->hideSource);
    }
    // Done once, after all fields have their new values, so the link is not rebuilt from a
    // half-applied request.
    if (changed)
        RebuildPublishUrl(*file);
    request->SetParamUInt(PARAM_RESULT_CODE, changed ? FT_RESULT_OK : FT_RESULT_UNCHANGED);
    SaveStoreIfChanged();
    PostToReplyWindow(request.release(), MSG_MODIFY_FILE_RESPONSE, false);
    return 0;
}

LRESULT CZnFileTransceiverThread::OnStartFileRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeParkedMessage(wParam);
    if (!IsGlobalModuleRunning())
        return 0;
    CZnFtBaseFile* file = FindFileByIndex(request->GetParamUInt(PARAM_FILE_NUMBER, true));
    if (!file)
        return 0;
    // Only a resting file can start: a file already running (or half-way through a
    // transition) would keep the start command and never leave it.
    const bool resting = file->state == FILE_STATE_INIT || file->state == FILE_STATE_STOPPED;
    // Both conditions are needed: a resting file may still hold a command that has not been worked
    // off. A refusal is answered, whereas an unknown file number gets no answer.
    if (file->command != FILE_COMMAND_STANDBY || !resting) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_ALLOWED);
    } else {
        m_fastPassNeeded = 1;
        file->SetCommand(FILE_COMMAND_START);
        RunFile(file);
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
    }
    PostToReplyWindow(request.release(), MSG_START_FILE_RESPONSE, false);
    return 0;
}

// Only a running file can be stopped. The test is a lambda without captures because
// CommandFileOnRequest takes a plain function pointer.
LRESULT CZnFileTransceiverThread::OnStopFileRequest(WPARAM wParam) {
    CommandFileOnRequest(
        wParam, [](int32_t state) { return state == FILE_STATE_RUNNING; }, FILE_COMMAND_STOP, MSG_STOP_FILE_RESPONSE);
    return 0;
}

// Deleting is allowed in any state but deleted, even halfway through a transition, as long as the
// file's command is standby.
LRESULT CZnFileTransceiverThread::OnDeleteFileRequest(WPARAM wParam) {
    CommandFileOnRequest(
        wParam, [](int32_t state) { return state != FILE_STATE_DELETED; }, FILE_COMMAND_DELETE,
        MSG_DELETE_FILE_RESPONSE);
    return 0;
}

// The common path of stop and delete; the caller supplies the states that permit the command and
// the id of the response. An unknown file, or a module that is not running, ends it without an
// answer.
void CZnFileTransceiverThread::CommandFileOnRequest(WPARAM wParam, bool (*allowedIn)(int32_t state), int32_t command,
                                                    UINT response) {
    std::unique_ptr<CZnParamMessage> request = TakeParkedMessage(wParam);
    if (!IsGlobalModuleRunning())
        return;
    CZnFtBaseFile* file = FindFileByIndex(request->GetParamUInt(PARAM_FILE_NUMBER, true));
    if (!file)
        return;
    if (file->command == FILE_COMMAND_STANDBY && allowedIn(file->state)) {
        m_fastPassNeeded = 1;
        // The command must be set before RunFile, so that this first run already acts on it.
        file->SetCommand(command);
        RunFile(file);
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
    } else {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_ALLOWED);
    }
    SaveStoreIfChanged();
    PostResponse(request.release(), response);
}

LRESULT CZnFileTransceiverThread::OnPlayOrPauseFileRequest(WPARAM wParam) {
    TakeParkedMessage(wParam); // nobody sends them; the body is freed
    return 0;
}
