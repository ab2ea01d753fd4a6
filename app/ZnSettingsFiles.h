#pragma once
// The settings file "config\settings.ini" of the data folder: where the settings
// store keeps it, and what the start-up writes into it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CryptoPP {
class RandomNumberGenerator;
}
class ZnAppProfile;
class ZnIniText;

// Puts the profile's settings store into INI mode on "<data folder>config\settings.ini".
void UseSettingsFileInDataFolder(ZnAppProfile& profile);

// First port of the peer-sharing range chosen at the first start: uniform in
// 30000..49999; the range is that port and the 99 after it.
uint32_t DrawPeerSharingPort(CryptoPP::RandomNumberGenerator& random);

// The four peer-sharing listener sections, which share one port range.
extern const std::string_view kPeerSharingSections[4];

// Gives the Flash listener sections of an older file their keys; an existing
// "enabled" value, "no" included, is left alone. True when the text changed.
bool CompleteFlashSections(ZnIniText& text);

// The whole first settings file: the built-in text with the peer-sharing range
// moved to port..port+99 in the four sections and every completion applied.
std::string BuildFirstStartSettings(std::string_view builtIn, uint32_t port);

// What the settings step did, for the console.
struct ZnSettingsFilesResult {
    bool ok = false;
    std::string failure;               // why the start-up cannot go on, naming the path
    std::vector<std::string> notices;  // what was done to a broken file, and writes that failed

    explicit operator bool() const { return ok; }
};

// Start-up step: creates "config\" in the data folder and removes temporary files
// that an interrupted replace of our files left there. A settings file that is
// not usable (see CheckSettingsFile) is kept aside under another name. When no
// settings file is there, the whole first file (BuildFirstStartSettings) is
// written in one replace; otherwise the Flash listener sections of an older file
// are completed in one replace. The shipped node file "kn.dat" is written when
// missing. Fails when the data folder is not set, "config\" cannot be made, a broken
// file cannot be moved aside or the first settings file cannot be written.
// The settings store must already use the file (UseSettingsFileInDataFolder).
ZnSettingsFilesResult PrepareSettingsFiles(ZnAppProfile& profile, CryptoPP::RandomNumberGenerator& random);
ZnSettingsFilesResult PrepareSettingsFiles(ZnAppProfile& profile);  // with a pool seeded from the system
