#pragma once
// Every key of "config\settings.ini" that the program reads besides the listener
// sections of the built-in text, with its default when the key is absent. Readers
// take their section, key and default from here, so the defaults live in one place.
// Truth values are read with ParseBoolText: "TRUE", "YES", "1" / "FALSE", "NO", "0"
// in any case; any other text gives the default.
#include <cstdint>
#include <string_view>

namespace settings_defaults {

enum class Kind : uint8_t { kText, kInteger, kTruth };

struct Entry {
    std::u16string_view section;
    std::u16string_view key;
    Kind kind;
    int32_t defaultValue;               // integers and truth values (0 or 1)
    std::u16string_view defaultText;    // texts; empty where the default is computed
};

inline constexpr std::u16string_view kDatabase = u"Settings\\Database";
inline constexpr std::u16string_view kDbUpdate = u"Settings\\DBUpdate";
inline constexpr std::u16string_view kLanguage = u"Settings\\Language";
inline constexpr std::u16string_view kPlayer = u"Settings\\Player";
inline constexpr std::u16string_view kTransceiver = u"Settings\\Transceiver";
inline constexpr std::u16string_view kMainWindow = u"Settings\\MainWindow";
inline constexpr std::u16string_view kSearch = u"Search";

inline constexpr Entry kEntries[] = {
    {kDatabase, u"Enabled", Kind::kTruth, 0, {}},
    {kDatabase, u"ConnectionString", Kind::kText, 0, u""},
    {kDbUpdate, u"MaxHotSession", Kind::kInteger, 2, {}},
    {kDbUpdate, u"MaxNormalSession", Kind::kInteger, 2, {}},
    {kDbUpdate, u"MaxAllSession", Kind::kInteger, 2, {}},
    {kDbUpdate, u"MaxConfigSession", Kind::kInteger, 1, {}},
    {kDbUpdate, u"MaxManagedSession", Kind::kInteger, 2, {}},
    {kDbUpdate, u"MaxIndexSession", Kind::kInteger, 2, {}},
    {kDbUpdate, u"MaxRegisterSession", Kind::kInteger, 1, {}},
    // Seconds from the start of one pass of a database update queue to the next.
    {kDbUpdate, u"HotUpdateInterval", Kind::kInteger, 120, {}},
    {kDbUpdate, u"NormalUpdateInterval", Kind::kInteger, 300, {}},
    {kDbUpdate, u"AllUpdateInterval", Kind::kInteger, 600, {}},
    {kDbUpdate, u"ConfigUpdateInterval", Kind::kInteger, 300, {}},
    {kDbUpdate, u"ManagedUpdateInterval", Kind::kInteger, 120, {}},
    {kDbUpdate, u"IndexUpdateInterval", Kind::kInteger, 600, {}},
    {kDbUpdate, u"RegisterUpdateInterval", Kind::kInteger, 600, {}},
    // Channels of one owner a New pass hands on (to a registrar, or to this node's
    // database), and channels of one owner this node's database registers in all.
    {kDbUpdate, u"MaxRegisterPerOwner", Kind::kInteger, 50, {}},
    {kDbUpdate, u"MaxChannelsPerOwner", Kind::kInteger, 1000, {}},
    // What the network's values may take in this node's database in all, in
    // thousands of characters (a value's text, and 32 for its row).
    {kDbUpdate, u"MaxNetworkValueSize", Kind::kInteger, 262144, {}},
    {kLanguage, u"PreferredLocale", Kind::kText, 0, u""},  // the user's locale, "ll-CC"
    {kLanguage, u"OptionalLocale", Kind::kText, 0, u""},   // the PreferredLocale read
    {kLanguage, u"DefaultLocale", Kind::kText, 0, u"en-US"},
    {kLanguage, u"WriteBack", Kind::kTruth, 0, {}},
    {kPlayer, u"Volume", Kind::kInteger, 80, {}},
    {kPlayer, u"Mute", Kind::kTruth, 0, {}},
    {kPlayer, u"AlwaysOnTop", Kind::kTruth, 0, {}},
    {kTransceiver, u"EnableConnectingMediaServer", Kind::kTruth, 1, {}},
    {kTransceiver, u"TruncatePeerAddress", Kind::kTruth, 1, {}},
    {kMainWindow, u"EnableDiagnosis", Kind::kTruth, 0, {}},
    {kSearch, u"History", Kind::kText, 0, u""},
};

// The entry of a section and key (exact spelling as above); null when none.
constexpr const Entry* Find(std::u16string_view section, std::u16string_view key) {
    for (const Entry& entry : kEntries)
        if (entry.section == section && entry.key == key)
            return &entry;
    return nullptr;
}

// The entry of a section and key known when compiling: a key that is not in the
// table does not compile.
consteval const Entry& Get(std::u16string_view section, std::u16string_view key) { return *Find(section, key); }

// The written forms of truth values: the player's keys, and the built-in text's.
inline constexpr std::u16string_view kPlayerTrue = u"Yes";
inline constexpr std::u16string_view kPlayerFalse = u"No";

} // namespace settings_defaults
