#include "app/ZnSettingsFiles.h"

#include "core/ZnAppProfile.h"
#include "core/ZnIniFile.h"
#include "platform/Path.h"
#include "resources/ZnResources.h"

#include <cryptopp/osrng.h>

#include <filesystem>
#include <string>

namespace {

constexpr const char16_t* kPeerSharingSections[] = {
    u"Settings\\NetListeners\\TcpOverIpv4\\RadadAvored",
    u"Settings\\NetListeners\\UdpOverIpv4\\RadadAvored",
    u"Settings\\NetListeners\\TcpOverIpv6\\RadadAvored",
    u"Settings\\NetListeners\\UdpOverIpv6\\RadadAvored",
};

struct FlashSection {
    const char16_t* name;
    int32_t ipVersion;
};
constexpr FlashSection kFlashSections[] = {
    {u"Settings\\NetListeners\\TcpOverIpv4\\FlashServer", 4},
    {u"Settings\\NetListeners\\TcpOverIpv6\\FlashServer", 6},
};

// Writes a file that does not exist yet; true when it was written now. Whatever
// stands at the path already, or cannot be checked, is left alone.
bool WriteFileIfMissing(const std::string& osPath, std::string_view bytes) {
    std::error_code error;
    if (std::filesystem::symlink_status(osPath, error).type() != std::filesystem::file_type::not_found)
        return false;
    return ZnIniFile(osPath).WriteWholeFile(bytes) == 0;
}

// A settings file from before the Flash listener existed lacks its sections; an
// existing value, "no" included, is left alone.
void CompleteFlashSections(ZnAppProfile& profile) {
    for (const FlashSection& flash : kFlashSections) {
        std::u16string enabled;
        profile.ReadString(enabled, ZnSettingsStore::kHiveCurrentUser, flash.name, u"enabled", u"");
        if (!enabled.empty())
            continue;
        profile.WriteString(flash.name, u"enabled", u"yes");
        profile.WriteInt(flash.name, u"IpVersion", flash.ipVersion);
        profile.WriteString(flash.name, u"Protocol", u"TCP");
        profile.WriteInt(flash.name, u"Services", 16);
        profile.WriteString(flash.name, u"ListenAddress", u"local");
        profile.WriteInt(flash.name, u"MinPort", 15700);
        profile.WriteInt(flash.name, u"MaxPort", 15799);
        profile.WriteInt(flash.name, u"DelaySeconds", 0);
    }
}

} // namespace

void UseSettingsFileInDataFolder(ZnAppProfile& profile) {
    profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
    profile.SetIniFolder(profile.GetDataFolder() + u"config");
    profile.SetIniFileName(u"settings.ini");
}

uint32_t DrawPeerSharingPort(CryptoPP::RandomNumberGenerator& random) { return random.GenerateWord32(30000, 49999); }

bool PrepareSettingsFiles(ZnAppProfile& profile, CryptoPP::RandomNumberGenerator& random) {
    const auto guard = profile.LockForWriting();
    if (profile.GetDataFolder().empty())
        return false;
    const std::string configFolder = platform::ToOsPath(profile.GetDataFolder() + u"config\\");
    if (!platform::CreateFolders(configFolder))
        return false;

    // Failures below are not fatal: the readers fall back to their defaults, and a
    // settings file that could not be written is tried again at the next start.
    const auto builtIn = FindBuiltInResource("settings.ini");
    if (builtIn && WriteFileIfMissing(configFolder + "settings.ini", *builtIn)) {
        const int32_t port = static_cast<int32_t>(DrawPeerSharingPort(random));
        for (const char16_t* section : kPeerSharingSections) {
            profile.WriteInt(section, u"MinPort", port);
            profile.WriteInt(section, u"MaxPort", port + 99);
        }
    }
    CompleteFlashSections(profile);
    if (const auto nodeFile = FindBuiltInResource("kn.dat"))
        WriteFileIfMissing(configFolder + "kn.dat", *nodeFile);
    return true;
}

bool PrepareSettingsFiles(ZnAppProfile& profile) {
    CryptoPP::AutoSeededRandomPool random;
    return PrepareSettingsFiles(profile, random);
}
