#pragma once
// The application-wide state every module thread shares: the settings store, the
// local node's contact record, folders, version texts, network state, availability
// flags and the string table. One re-entrant reader/writer lock guards all of it:
// callers hold it (LockForReading / LockForWriting) around every group of accessor
// or settings calls; the accessors themselves do not lock.
#include "core/ZnKadContactInfo.h"
#include "core/ZnReadWriteLock.h"
#include "core/ZnScopedLock.h"
#include "core/ZnSettingsStore.h"
#include "core/ZnStringList.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class ZnAppProfile : public ZnSettingsStore {
public:
    // The system's version record as the program keeps it (276 bytes, UTF-16 text).
    struct OsVersionInfo {
        uint32_t size = 276;
        uint32_t majorVersion = 0;
        uint32_t minorVersion = 0;
        uint32_t buildNumber = 0;
        uint32_t platformId = 0;  // 2: the NT family
        char16_t servicePack[128] = {};
    };
    static_assert(sizeof(OsVersionInfo) == 276);

    // The program file's fixed version record (52 bytes).
    struct FixedFileInfo {
        uint32_t signature = 0;
        uint32_t structVersion = 0;
        uint32_t fileVersionMs = 0;
        uint32_t fileVersionLs = 0;
        uint32_t productVersionMs = 0;
        uint32_t productVersionLs = 0;
        uint32_t fileFlagsMask = 0;
        uint32_t fileFlags = 0;
        uint32_t fileOs = 0;
        uint32_t fileType = 0;
        uint32_t fileSubtype = 0;
        uint32_t fileDateMs = 0;
        uint32_t fileDateLs = 0;
    };
    static_assert(sizeof(FixedFileInfo) == 52);

    // String id -> {built-in text, localized text}.
    using StringTable = std::map<int32_t, std::pair<std::u16string, std::u16string>>;

    ZnAppProfile();
    ~ZnAppProfile() override = default;

    CZnReadWriteLock& GetLock() const { return m_lock; }
    // Guards that hold the lock until their scope ends.
    CZnScopedLock LockForReading() const { return CZnScopedLock(m_lock, CZnScopedLock::kRead); }
    CZnScopedLock LockForWriting() const { return CZnScopedLock(m_lock, CZnScopedLock::kWrite); }

    const std::u16string& GetNodeName() const { return m_nodeName; }
    void SetNodeName(std::u16string name) { m_nodeName = std::move(name); }
    const ZnKadContactInfo& GetLocalContact() const { return m_localContact; }
    ZnKadContactInfo& GetLocalContact() { return m_localContact; }
    void SetLocalContact(const ZnKadContactInfo& contact) { m_localContact = contact; }

    bool IsIpv4Available() const { return m_ipv4Available; }
    void SetIpv4Available(bool available) { m_ipv4Available = available; }
    bool IsIpv6Available() const { return m_ipv6Available; }
    void SetIpv6Available(bool available) { m_ipv6Available = available; }
    bool IsImageLibraryAvailable() const { return m_imageLibraryAvailable; }
    void SetImageLibraryAvailable(bool available) { m_imageLibraryAvailable = available; }
    bool IsMediaPlayerControlRegistered() const { return m_mediaPlayerControlRegistered; }
    void SetMediaPlayerControlRegistered(bool registered) { m_mediaPlayerControlRegistered = registered; }
    bool IsOlderPlayerControlRegistered() const { return m_olderPlayerControlRegistered; }
    void SetOlderPlayerControlRegistered(bool registered) { m_olderPlayerControlRegistered = registered; }

    const OsVersionInfo& GetOsVersion() const { return m_osVersion; }
    bool IsWindows2000OrLater() const;
    bool IsWindowsVistaOrLater() const;

    int64_t GetStartTime() const { return m_startTime; }
    int64_t GetWarmUpStamp() const { return m_warmUpStamp; }
    void SetWarmUpStamp(int64_t stamp) { m_warmUpStamp = stamp; }

    // Backslash folders with a trailing "\".
    const std::u16string& GetProgramFolder() const { return m_programFolder; }
    void SetProgramFolder(std::u16string folder) { m_programFolder = std::move(folder); }
    const std::u16string& GetDataFolder() const { return m_dataFolder; }
    void SetDataFolder(std::u16string folder) { m_dataFolder = std::move(folder); }

    bool IsDatabaseConnected() const { return m_databaseConnected; }
    void SetDatabaseConnected(bool connected) { m_databaseConnected = connected; }
    bool IsDatabaseEnabled() const { return m_databaseEnabled; }
    void SetDatabaseEnabled(bool enabled) { m_databaseEnabled = enabled; }
    // The connection string may hold a password: only the database thread reads it
    // whole. Dumps, summaries and logs use the redacted form.
    const std::u16string& GetDatabaseConnectionString() const { return m_databaseConnectionString; }
    void SetDatabaseConnectionString(std::u16string text) { m_databaseConnectionString = std::move(text); }
    std::u16string GetDatabaseConnectionStringForDump() const;

    // Fills the version record and the texts "%d.%d.%d.%d" and "%d.%d".
    void SetProgramVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision);
    const FixedFileInfo& GetFileVersionRecord() const { return m_fileVersion; }
    const std::u16string& GetFileVersionText() const { return m_fileVersionText; }
    const std::u16string& GetShortVersionText() const { return m_shortVersionText; }

    // 0..11, see FormatNetStateText.
    int32_t GetNetworkState() const { return m_networkState; }
    void SetNetworkState(int32_t state) { m_networkState = state; }
    // Why the node has no network when the Kad thread knows (a boot host that does not
    // resolve or did not answer); empty otherwise.
    const std::u16string& GetNetworkNote() const { return m_networkNote; }
    void SetNetworkNote(std::u16string note) { m_networkNote = std::move(note); }

    const std::u16string& GetLanguageFilePath() const { return m_languageFilePath; }
    void SetLanguageFilePath(std::u16string path) { m_languageFilePath = std::move(path); }
    int32_t GetLanguageWriteBack() const { return m_languageWriteBack; }
    void SetLanguageWriteBack(int32_t writeBack) { m_languageWriteBack = writeBack; }
    int32_t GetLanguageCodePage() const { return m_languageCodePage; }
    void SetLanguageCodePage(int32_t codePage) { m_languageCodePage = codePage; }
    const std::u16string& GetLocaleName() const { return m_localeName; }
    void SetLocaleName(std::u16string name) { m_localeName = std::move(name); }

    const StringTable& GetStringTable() const { return m_stringTable; }
    void SetBuiltInString(int32_t id, std::u16string text) { m_stringTable[id].first = std::move(text); }
    void SetLocalizedString(int32_t id, std::u16string text) { m_stringTable[id].second = std::move(text); }
    void ClearLocalizedStrings();

private:
    mutable CZnReadWriteLock m_lock;
    std::u16string m_nodeName;
    ZnKadContactInfo m_localContact;
    bool m_ipv4Available = false;
    bool m_ipv6Available = false;
    bool m_imageLibraryAvailable = false;
    bool m_mediaPlayerControlRegistered = false;
    bool m_olderPlayerControlRegistered = false;
    OsVersionInfo m_osVersion;
    int64_t m_startTime = 0;
    int64_t m_warmUpStamp = 0;
    std::u16string m_programFolder;
    std::u16string m_dataFolder;
    bool m_databaseConnected = false;
    bool m_databaseEnabled = false;
    std::u16string m_databaseConnectionString;
    FixedFileInfo m_fileVersion;
    std::u16string m_fileVersionText;
    std::u16string m_shortVersionText;
    int32_t m_networkState = 0;
    std::u16string m_networkNote;
    std::u16string m_languageFilePath;
    int32_t m_languageWriteBack = 0;
    int32_t m_languageCodePage = 0;
    std::u16string m_localeName;
    StringTable m_stringTable;
};

// The one profile of the process, made on first use.
ZnAppProfile& GetAppProfile();

// The display text of a network state: "Init", "Not Connected", "Connected(Poor)",
// "Connected(Normal)", "Connected(Good)", "Connected(Perfect)" (localized), or
// "Unknown <n>" for a value outside 0..11.
std::u16string FormatNetStateText(int32_t state);

// "Net State: <text>" for the global module summary (takes the profile's read lock).
std::u16string FormatNetStateSummaryLine(const ZnAppProfile& profile);
void AppendNetStateSummaryLine(const ZnAppProfile& profile, ZnStringList& lines);

// Replaces a connection string's password values ("Password", "Pwd" and any key
// containing "password", any letter case; quoted values included) with "***".
std::u16string RedactConnectionString(std::u16string_view text);
