#pragma once
// Named integers and texts grouped in sections ("Settings\Player"), kept either in
// one INI file or in the registry form. Every operation returns 0 or a Win32 error
// code and never throws: 87 for a store with no storage chosen (or a wrong hive),
// 13 for a registry value of the wrong type, the system's code otherwise.
//
// The store has no lock of its own: callers hold the application profile's lock
// around their settings calls. The INI engine under it also serialises its own
// writes, so concurrent writers never lose each other's keys.
//
// There is no registry on Linux: the registry form keeps each hive as an INI file
// ("registry-hkcu.ini", "registry-hklm.ini" beside the settings file), one section
// per key path "software\<company>\<product>\<section>", with typed values
// "dword:0000002a" and "sz:"text"", so that reading a value of the wrong type
// still fails with 13 as the registry does.
#include <cstdint>
#include <string>
#include <string_view>

class ZnSettingsStore {
public:
    enum StorageMode : int32_t {
        kStorageNone = 0,
        kStorageIniFile = 1,
        kStorageRegistry = 2,
    };
    enum Hive : int32_t {
        kHiveCurrentUser = 0,
        kHiveLocalMachine = 1,
    };

    ZnSettingsStore() = default;
    virtual ~ZnSettingsStore() = default;
    ZnSettingsStore(const ZnSettingsStore&) = delete;
    ZnSettingsStore& operator=(const ZnSettingsStore&) = delete;

    int32_t GetStorageMode() const { return m_storageMode; }
    void SetStorageMode(int32_t mode) { m_storageMode = mode; }
    const std::u16string& GetCompanyName() const { return m_companyName; }
    void SetCompanyName(std::u16string name) { m_companyName = std::move(name); }
    const std::u16string& GetProductName() const { return m_productName; }
    void SetProductName(std::u16string name) { m_productName = std::move(name); }
    const std::u16string& GetIniFolder() const { return m_iniFolder; }
    void SetIniFolder(std::u16string folder) { m_iniFolder = std::move(folder); }
    const std::u16string& GetIniFileName() const { return m_iniFileName; }
    void SetIniFileName(std::u16string name) { m_iniFileName = std::move(name); }

    // Backslash path of the INI file: "<folder>\<file name>", or the file name
    // beside the program when no folder is set.
    std::u16string GetIniPath() const;

    // Out values are set only by a store in INI or registry mode.
    uint32_t ReadInt(int32_t& value, std::u16string_view section, std::u16string_view key, int32_t defaultValue) const;
    uint32_t ReadString(std::u16string& text, int32_t hive, std::u16string_view section, std::u16string_view key,
                        std::u16string_view defaultText) const;
    // Writes create the folder of the INI file with all its levels when missing, and
    // report the first failure.
    uint32_t WriteInt(std::u16string_view section, std::u16string_view key, int32_t value);
    uint32_t WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view text);

    // An integer of "Settings\DBUpdate"; the default on any failure.
    int32_t ReadDbUpdateInt(std::u16string_view key, int32_t defaultValue) const;
    // The same with the key's built-in default (resources/ZnSettingsDefaults.h).
    int32_t ReadDbUpdateInt(std::u16string_view key) const;

private:
    uint32_t PrepareIniFolder() const;
    std::string NativeIniPath() const;
    std::string NativeRegistryPath(int32_t hive) const;
    std::u16string RegistryKeyPath(std::u16string_view section) const;

    int32_t m_storageMode = kStorageNone;
    std::u16string m_companyName;
    std::u16string m_productName;
    std::u16string m_iniFolder;
    std::u16string m_iniFileName;
};
