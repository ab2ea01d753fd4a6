#pragma once
// The settings file "config\settings.ini" of the data folder: where the settings
// store keeps it, and what the start-up writes into it.
#include <cstdint>

namespace CryptoPP {
class RandomNumberGenerator;
}
class ZnAppProfile;

// Puts the profile's settings store into INI mode on "<data folder>config\settings.ini".
void UseSettingsFileInDataFolder(ZnAppProfile& profile);

// First port of the peer-sharing range chosen at the first start: uniform in
// 30000..49999; the range is that port and the 99 after it.
uint32_t DrawPeerSharingPort(CryptoPP::RandomNumberGenerator& random);

// Start-up step: creates "config\" in the data folder; at the first start writes the
// built-in settings text unchanged as "settings.ini" and gives the four peer-sharing
// listener sections one random port range; completes the Flash listener sections of
// older files; writes the shipped node file "kn.dat" when missing. False (the
// start-up ends) when the data folder is not set or "config\" cannot be made.
// The settings store must already use the file (UseSettingsFileInDataFolder).
bool PrepareSettingsFiles(ZnAppProfile& profile, CryptoPP::RandomNumberGenerator& random);
bool PrepareSettingsFiles(ZnAppProfile& profile);  // with a pool seeded from the system
