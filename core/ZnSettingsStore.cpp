/*
 * Reads and writes integers and texts under a section and key, either straight in one INI file or,
 * in registry mode, in a hive file where each value carries a type prefix. Each read or write
 * checks the storage mode, builds its path from the folder and names set before, and opens a
 * ZnIniFile for that call alone. Writes also create the folder first. Mode, folder and names must
 * therefore be set before the first call, and a later change applies from the next one.
 */
#include "core/ZnSettingsStore.h"

#include "core/FormatInteger.h"
#include "core/ZnIniFile.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "resources/ZnSettingsDefaults.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorInvalidParameter = 87;

// Takes the folder of the running executable from the /proc/self/exe link. If the link can't be
// read, the current directory stands in, so the result then depends on the working directory.
std::u16string ProgramFolderPath() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    const fs::path folder = error ? fs::current_path(error) : exe.parent_path();
    return platform::Utf8ToUtf16(folder.string());
}

bool IsStorageMode(int32_t mode) {
    return mode == ZnSettingsStore::kStorageIniFile || mode == ZnSettingsStore::kStorageRegistry;
}

// Registry values are kept typed: "dword:%08x" and "sz:"<text>"".
constexpr std::u16string_view kDwordPrefix = u"dword:";
constexpr std::u16string_view kTextPrefix = u"sz:\"";

// Accepts exactly 14 characters, the prefix and eight hex digits in either case: "dword:0000002a"
// gives 42, "dword:2a" gives nothing. Eight digits can't overflow 32 bits.
std::optional<uint32_t> ParseDword(std::u16string_view raw) {
    if (raw.substr(0, kDwordPrefix.size()) != kDwordPrefix || raw.size() != kDwordPrefix.size() + 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char16_t c : raw.substr(kDwordPrefix.size())) {
        uint32_t digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Needs at least five characters, because in a bare sz:" the last quote is the opening one and
// must not count as the closing one. Quotes inside the text stay.
std::optional<std::u16string> ParseText(std::u16string_view raw) {
    if (raw.substr(0, kTextPrefix.size()) != kTextPrefix || raw.size() < kTextPrefix.size() + 1 || raw.back() != u'"')
        return std::nullopt;
    return std::u16string(raw.substr(kTextPrefix.size(), raw.size() - kTextPrefix.size() - 1));
}

} // namespace

std::u16string ZnSettingsStore::GetIniPath() const {
    if (!m_iniFolder.empty())
        return m_iniFolder + u"\\" + m_iniFileName;
    return ProgramFolderPath() + u"\\" + m_iniFileName;
}

std::string ZnSettingsStore::NativeIniPath() const { return platform::ToOsPath(GetIniPath()); }

std::string ZnSettingsStore::NativeRegistryPath(int32_t hive) const {
    // Any hive other than kHiveLocalMachine maps to the current user's file, so ReadString rejects
    // unknown hives before it calls this.
    const std::u16string folder = m_iniFolder.empty() ? ProgramFolderPath() : m_iniFolder;
    return platform::ToOsPath(folder + (hive == kHiveLocalMachine ? u"\\registry-hklm.ini" : u"\\registry-hkcu.ini"));
}

std::u16string ZnSettingsStore::RegistryKeyPath(std::u16string_view section) const {
    return u"software\\" + m_companyName + u"\\" + m_productName + u"\\" + std::u16string(section);
}

uint32_t ZnSettingsStore::PrepareIniFolder() const {
    // The registry form keeps its hive files in the same folder, so both need it.
    if (m_storageMode == kStorageIniFile && m_iniFolder.empty())
        return 0;
    // Both hive files share one folder, so preparing the current user's path serves either.
    const fs::path file(m_storageMode == kStorageIniFile ? NativeIniPath() : NativeRegistryPath(kHiveCurrentUser));
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    return error ? Win32ErrorFromErrno(error.value()) : 0;
}

uint32_t ZnSettingsStore::ReadInt(int32_t& value, std::u16string_view section, std::u16string_view key,
                                  int32_t defaultValue) const {
    if (!IsStorageMode(m_storageMode))
        return kErrorInvalidParameter;
    if (m_storageMode == kStorageIniFile) {
        value = ZnIniFile(NativeIniPath()).GetInt(section, key, defaultValue);
        return 0;
    }
    // The default is in place before any lookup, so a missing or mistyped registry value still
    // leaves the caller a usable number beside the error code.
    value = defaultValue;
    const ZnIniFile hive(NativeRegistryPath(kHiveCurrentUser));
    const std::u16string keyPath = RegistryKeyPath(section);
    if (!hive.HasSection(keyPath))
        return kErrorFileNotFound;
    const auto raw = hive.FindRawValue(keyPath, key);
    if (!raw)
        return kErrorFileNotFound;
    const auto number = ParseDword(*raw);
    if (!number)
        return kErrorInvalidData;
    value = static_cast<int32_t>(*number);
    return 0;
}

uint32_t ZnSettingsStore::ReadString(std::u16string& text, int32_t hive, std::u16string_view section,
                                     std::u16string_view key, std::u16string_view defaultText) const {
    if (!IsStorageMode(m_storageMode))
        return kErrorInvalidParameter;
    if (m_storageMode == kStorageIniFile) {
        ReadProfileStringGrowing(ZnIniFile(NativeIniPath()), text, section, key, defaultText);
        return 0;
    }
    text.assign(defaultText);
    // The hive matters in registry mode only; the INI branch above ignores it. The text already
    // holds the default when a wrong hive is refused.
    if (hive != kHiveCurrentUser && hive != kHiveLocalMachine)
        return kErrorInvalidParameter;
    const ZnIniFile hiveFile(NativeRegistryPath(hive));
    const std::u16string keyPath = RegistryKeyPath(section);
    if (!hiveFile.HasSection(keyPath))
        return kErrorFileNotFound;
    const auto raw = hiveFile.FindRawValue(keyPath, key);
    if (!raw)
        return kErrorFileNotFound;
    auto value = ParseText(*raw);
    if (!value)
        return kErrorInvalidData;
    text = std::move(*value);
    return 0;
}

uint32_t ZnSettingsStore::WriteInt(std::u16string_view section, std::u16string_view key, int32_t value) {
    if (!IsStorageMode(m_storageMode))
        return kErrorInvalidParameter;
    if (const uint32_t error = PrepareIniFolder())
        return error;
    if (m_storageMode == kStorageIniFile)
        return ZnIniFile(NativeIniPath()).WriteString(section, key, FormatInteger(value));
    char dword[16];
    // The cast keeps the bit pattern of negative numbers: -1 is stored as dword:ffffffff, and the
    // cast back in ReadInt gives -1 again. Zero padding supplies the eight digits ParseDword
    // insists on.
    std::snprintf(dword, sizeof dword, "%08" PRIx32, static_cast<uint32_t>(value));
    return ZnIniFile(NativeRegistryPath(kHiveCurrentUser))
        .WriteString(RegistryKeyPath(section), key, std::u16string(kDwordPrefix) + platform::Utf8ToUtf16(dword));
}

uint32_t ZnSettingsStore::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view text) {
    if (!IsStorageMode(m_storageMode))
        return kErrorInvalidParameter;
    if (const uint32_t error = PrepareIniFolder())
        return error;
    if (m_storageMode == kStorageIniFile)
        return ZnIniFile(NativeIniPath()).WriteString(section, key, text);
    // Writes go to the current user's hive only; the local machine's is just read. The quotes
    // added here are the ones ParseText removes.
    return ZnIniFile(NativeRegistryPath(kHiveCurrentUser))
        .WriteString(RegistryKeyPath(section), key, std::u16string(kTextPrefix) + std::u16string(text) + u"\"");
}

int32_t ZnSettingsStore::ReadDbUpdateInt(std::u16string_view key) const {
    // A key with no built-in entry falls back to 0.
    const settings_defaults::Entry* entry = settings_defaults::Find(settings_defaults::kDbUpdate, key);
    return ReadDbUpdateInt(key, entry ? entry->defaultValue : 0);
}

int32_t ZnSettingsStore::ReadDbUpdateInt(std::u16string_view key, int32_t defaultValue) const {
    int32_t value = defaultValue;
    if (ReadInt(value, settings_defaults::kDbUpdate, key, defaultValue) != 0)
        return defaultValue;
    return value;
}
