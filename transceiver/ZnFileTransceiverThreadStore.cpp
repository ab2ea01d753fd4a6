// The store of open files and the transceiver's settings.
#include "transceiver/ZnFileTransceiverThread.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSecondsSince2000.h"
#include "core/ZnStoredFileReport.h"
#include "core/ZnStringUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "platform/ReplaceFile.h"
#include "resources/ZnSettingsDefaults.h"
#include "transceiver/ZnFtFileAliasParams.h"
#include "transceiver/ZnFtFileStore.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

// The file's alias with the time it was written, so that a later start ages it
// across the time the program was not running.
bool AddStampedAliasList(CZnParamMessage& body, CZnFtBaseFile& file) {
    auto* alias = DynamicDownCast<CZnKadFileAlias>(file.FindFirstChild(CZnKadFileAlias::GetThisClass(), true));
    if (!alias)
        return false;
    CZnFileTransceiverThread::AgeFileAlias(&file);
    ++file.syncCount;
    file.lastSyncTime = platform::Time64();
    CZnParamMessage list;
    AddParameters_FileAlias(list, *alias);
    list.SetParamUInt(PARAM_TIME_STAMP, static_cast<uint32_t>(GetSecondsSince2000()));
    ZnByteBuffer bytes;
    if (CZnParamMessage::Encode(list, bytes) < 0)
        return false;
    body.SetParamBinaryFromBuffer(PARAM_ALIAS_LIST, bytes);
    return true;
}

// The names both records hold, in the order both write them.
void WriteNames(CZnParamMessage& body, const CZnFtFile_LiveStream& file) {
    body.SetParamString(PARAM_NAME, file.fileName);
    body.SetParamString(PARAM_OWNER_NAME, file.ownerName);
    body.SetParamString(PARAM_DISPLAY_NAME, file.displayName);
    body.SetParamString(PARAM_GENRE, file.genre);
}

// The lock and the file's place in its command machine, as both records write them.
void WriteLockAndProgress(CZnParamMessage& body, const CZnFtFile_LiveStream& file) {
    body.SetParamUInt(PARAM_LOCKED, static_cast<uint32_t>(file.isLocked));
    body.SetParamUInt(PARAM_FILE_STATE, static_cast<uint32_t>(file.state));
    body.SetParamUInt(PARAM_FILE_COMMAND, static_cast<uint32_t>(file.command));
}

// `withAliasList`: the stamped alias list as well (a save); without it the body holds
// only what decides whether the store must be saved again.
void WritePublishedFile(CZnParamMessage& body, CZnFtFile_LiveStream& file, bool withAliasList) {
    body.SetParamUInt(PARAM_FILE_KIND, 1);
    body.SetParamString(PARAM_SOURCE_URL, file.sourceUrl);
    WriteNames(body, file);
    body.SetParamString(PARAM_DESCRIPTION, file.description);
    body.SetParamString(PARAM_KEYWORDS, file.keywords);
    body.SetParamString(PARAM_AUTHOR, file.author);
    body.SetParamString(PARAM_COPYRIGHT, file.copyright);
    body.SetParamString(PARAM_PUBLISH_URL, file.publishUrl);
    body.SetParamString(PARAM_PUBLISHER, file.publisher);
    body.SetParamString(PARAM_HOMEPAGE, file.homepage);
    body.SetParamUInt(PARAM_HIDE_SOURCE, static_cast<uint32_t>(file.hideSource));
    WriteLockAndProgress(body, file);
    if (!UINT128::IsZero(file.fileHash))
        body.SetParamUInt128(PARAM_FILE_HASH, file.fileHash);
    if (!UINT128::IsZero(file.aliasHash))
        body.SetParamUInt128(PARAM_ALIAS_HASH, file.aliasHash);
    if (withAliasList)
        AddStampedAliasList(body, file);
}

void WriteOpenedFile(CZnParamMessage& body, CZnFtFile_LiveStream& file, bool withAliasList) {
    body.SetParamUInt(PARAM_FILE_KIND, 1);
    body.SetParamUInt128(PARAM_FILE_HASH, file.fileHash);
    if (!UINT128::IsZero(file.aliasHash))
        body.SetParamUInt128(PARAM_ALIAS_HASH, file.aliasHash);
    WriteNames(body, file);
    WriteLockAndProgress(body, file);
    body.SetParamString(PARAM_PUBLISH_URL, file.publishUrl);
    if (withAliasList)
        AddStampedAliasList(body, file);
}

// A thread without a data folder (an embedded or test thread) keeps its files only
// where its owner saves them.
bool HasDataFolder() {
    const ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    return !profile.GetDataFolder().empty();
}

const char* ReadResultText(ZnFtStoreReadResult result) {
    switch (result) {
    case ZnFtStoreReadResult::kUnreadable: return "could not be read";
    case ZnFtStoreReadResult::kBadMagic: return "does not begin like a store";
    case ZnFtStoreReadResult::kMalformed: return "holds a record that does not decode";
    default: return "";
    }
}

} // namespace

std::u16string CZnFileTransceiverThread::GetConfigFilePath() const {
    const ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    return profile.GetDataFolder() + kStoreFileName;
}

bool CZnFileTransceiverThread::RealLoadConfig() {
    const bool settings = LoadTransceiverSettings();
    return LoadConfigFile() && settings;
}

bool CZnFileTransceiverThread::LoadTransceiverSettings() {
    const ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    std::u16string text;
    profile.ReadString(text, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"EnableConnectingMediaServer",
                       u"");
    m_enableConnectingMediaServer =
        ParseBoolText(text, settings_defaults::Get(kSettingsSection, u"EnableConnectingMediaServer").defaultValue);
    text.clear();
    profile.ReadString(text, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"TruncatePeerAddress", u"");
    m_truncatePeerAddress = ParseBoolText(text, settings_defaults::Get(kSettingsSection, u"TruncatePeerAddress").defaultValue);
    // The home page the local server's 400 page points players to.
    text.clear();
    profile.ReadString(text, ZnSettingsStore::kHiveCurrentUser, kSettingsSection, u"HomePageUrl", kDefaultHomePageUrl);
    m_homePageUrl = text.empty() ? kDefaultHomePageUrl : text;
    return true;
}

bool CZnFileTransceiverThread::LoadConfigFile() {
    const std::string path = platform::ToOsPath(GetConfigFilePath());
    // A save cut short by the end of the process leaves its temporary file; no save
    // runs before this read, which is on the thread that saves.
    platform::RemoveLeftoverTempFiles(path);
    m_storeWriterBuild = 0;
    m_storeScrambled = 0;
    // The whole store is read before any file is created, so a store that breaks
    // part-way brings back no half of its files.
    struct Pending {
        uint32_t message;
        std::unique_ptr<CZnParamMessage> body;
    };
    std::vector<Pending> pending;
    ZnFtStoreReadInfo info;
    const ZnFtStoreReadResult result = ReadFileStore(
        path,
        [&](uint32_t kind, const CZnParamMessage& body) {
            if (kind == FT_STORE_RECORD_HEADER) {
                m_storeWriterBuild = body.GetParamUInt(PARAM_BUILD_NUMBER);
                return true;
            }
            auto request = std::make_unique<CZnParamMessage>(body);
            // Older writers stored alias lists in a form this build does not read.
            if (m_storeWriterBuild < kAliasListMinBuild && request->HasParam(PARAM_ALIAS_LIST))
                request->SetParamBinary(PARAM_ALIAS_LIST, nullptr, 0);
            pending.push_back({kind == FT_STORE_RECORD_PUBLISHED_FILE ? uint32_t(MSG_PUBLISH_FILE_REQUEST)
                                                                       : uint32_t(MSG_OPEN_FILE_REQUEST),
                               std::move(request)});
            return true;
        },
        &info);
    m_storeScrambled = info.scrambled ? 1u : 0u;
    // What the thread starts with counts as saved: only a change makes the next save.
    m_storeSavedFingerprint = BuildStoreFingerprint();
    if (result == ZnFtStoreReadResult::kMissing)
        return true;
    if (result != ZnFtStoreReadResult::kLoaded) {
        const bool aside = SetUnreadableStoreAside(path);
        WriteDebugDump("CZnFileTransceiverThread: the store of open files " + std::string(ReadResultText(result)) +
                       (aside ? "; kept aside as " + path + ".bad" : "; it could not be kept aside") +
                       "; starting with no files");
        return false;
    }
    if (info.ignoredTail > 0)
        WriteDebugDump("CZnFileTransceiverThread: the store of open files ends in a cut record; " +
                       std::to_string(info.ignoredTail) + " bytes ignored");
    // The records become files here, right after the start, exactly as their
    // requests would: a request posted to this thread could still be dropped by a
    // stop that follows the start at once, and the next save would lose its file.
    m_restoringStore = true;
    for (Pending& record : pending) {
        CZnBaseThread::SafeCall([&] {
            if (record.message == uint32_t(MSG_PUBLISH_FILE_REQUEST))
                HandlePublishFileRequest(std::move(record.body));
            else
                HandleOpenFileRequest(*record.body);
        });
    }
    m_restoringStore = false;
    m_storeSavedFingerprint = BuildStoreFingerprint();
    return true;
}

bool CZnFileTransceiverThread::InternalSaveConfig() { return SaveConfigFile(); }

bool CZnFileTransceiverThread::BuildStore(ZnFtFileStoreWriter& writer, bool withAliasLists) {
    CZnParamMessage header;
    header.SetParamUInt(PARAM_BUILD_NUMBER, kStoreBuildNumber);
    bool complete = writer.AddRecord(FT_STORE_RECORD_HEADER, header);
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtFile_WmsLiveStream>(child);
        if (!file) {
            ZN_DEBUG_FLAG("stored file of a class the store does not know");
            continue;
        }
        // A file on its way out is not kept.
        if (file->command == FILE_COMMAND_DELETE || file->state == FILE_STATE_DELETED)
            continue;
        CZnParamMessage body;
        if (file->isOwned)
            WritePublishedFile(body, *file, withAliasLists);
        else
            WriteOpenedFile(body, *file, withAliasLists);
        complete = writer.AddRecord(file->isOwned ? FT_STORE_RECORD_PUBLISHED_FILE : FT_STORE_RECORD_OPENED_FILE,
                                    body) &&
                   complete;
    }
    return complete;
}

std::string CZnFileTransceiverThread::BuildStoreFingerprint() {
    ZnFtFileStoreWriter writer(false);
    BuildStore(writer, false);
    return writer.GetBytes();
}

bool CZnFileTransceiverThread::SaveStoreIfChanged() {
    if (m_restoringStore || !HasDataFolder() ||
        (!m_storeSaveFailed && BuildStoreFingerprint() == m_storeSavedFingerprint))
        return true;
    return SaveConfigFile();
}

bool CZnFileTransceiverThread::SaveConfigFile() {
    const std::string path = platform::ToOsPath(GetConfigFilePath());
    ZnFtFileStoreWriter writer;
    if (!BuildStore(writer, true)) {
        m_storeSaveFailed = true;
        ReportStoredFileNotSaved(path, "a channel could not be written");
        return false;
    }
    platform::CreateParentFolders(path);
    if (const int error = WriteFileStore(path, writer.GetBytes()); error != 0) {
        m_storeSaveFailed = true;
        ReportStoredFileNotSaved(path, std::strerror(error));
        return false;
    }
    m_storeSaveFailed = false;
    m_storeSavedFingerprint = BuildStoreFingerprint();
    ReportStoredFileSaved(path);
    return true;
}
