/*
 * Brings the config folder to a state the rest of the start-up can use: settings.ini is checked,
 * set aside if broken, and then either written whole from the built-in text or completed, and
 * kn.dat is added if absent. CompleteFlashSections and BuildFirstStartSettings work on the text
 * alone, apart from the disk work in PrepareSettingsFiles. Trouble that leaves no settings file to
 * start with ends the step as a failure, while lesser trouble becomes a notice.
 */
#include "app/ZnSettingsFiles.h"

#include "app/ZnSettingsFileCheck.h"
#include "core/ZnAppProfile.h"
#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "platform/Path.h"
#include "platform/ReplaceFile.h"
#include "resources/ZnResources.h"

#include <cryptopp/osrng.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

const std::string_view kPeerSharingSections[4] = {
    "Settings\\NetListeners\\TcpOverIpv4\\RadadAvored",
    "Settings\\NetListeners\\UdpOverIpv4\\RadadAvored",
    "Settings\\NetListeners\\TcpOverIpv6\\RadadAvored",
    "Settings\\NetListeners\\UdpOverIpv6\\RadadAvored",
};

namespace {

struct FlashSection {
    std::string_view name;
    std::string_view ipVersion;
};
constexpr FlashSection kFlashSections[] = {
    {"Settings\\NetListeners\\TcpOverIpv4\\FlashServer", "4"},
    {"Settings\\NetListeners\\TcpOverIpv6\\FlashServer", "6"},
};

// Writes a file that does not exist yet. Whatever stands at the path already, or
// cannot be checked, is left alone. 0 or errno.
int WriteFileIfMissing(const std::string& osPath, std::string_view bytes) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present and is not
    // overwritten. An error other than absence gives another type and also ends here.
    if (std::filesystem::symlink_status(osPath, error).type() != std::filesystem::file_type::not_found)
        return 0;
    return platform::ReplaceFileContents(osPath, bytes);
}

// A zero error code would read as success in strerror, which misleads inside a failure message.
std::string Cause(int error) { return error ? std::strerror(error) : "unknown error"; }

} // namespace

bool CompleteFlashSections(ZnIniText& text) {
    bool changed = false;
    for (const FlashSection& flash : kFlashSections) {
        // A missing or empty enabled value marks the section as incomplete, and then all eight
        // keys are set, whatever the other seven held before.
        const auto enabled = text.FindValue(flash.name, "enabled");
        if (enabled && !enabled->empty())
            continue;
        const std::pair<std::string_view, std::string_view> keys[] = {
            {"enabled", "yes"},   {"IpVersion", flash.ipVersion}, {"Protocol", "TCP"}, {"Services", "16"},
            {"ListenAddress", "local"}, {"MinPort", "15700"},     {"MaxPort", "15799"}, {"DelaySeconds", "0"},
        };
        // The compound assignment does not short-circuit, so every key is set even after one has
        // changed.
        for (const auto& [key, value] : keys)
            changed |= text.SetValue(flash.name, key, value);
    }
    return changed;
}

std::string BuildFirstStartSettings(std::string_view builtIn, uint32_t port) {
    ZnIniText text{std::string(builtIn)};
    for (std::string_view section : kPeerSharingSections) {
        // A port of 31234 gives 31234 to 31333 in each section.
        text.SetValue(section, "MinPort", std::to_string(port));
        text.SetValue(section, "MaxPort", std::to_string(port + 99));
    }
    CompleteFlashSections(text);
    return text.GetBytes();
}

// The INI folder is derived from the data folder at this moment, so SetDataFolder must come first,
// with a path that ends in a separator, because config is appended directly.
void UseSettingsFileInDataFolder(ZnAppProfile& profile) {
    profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
    profile.SetIniFolder(profile.GetDataFolder() + u"config");
    profile.SetIniFileName(u"settings.ini");
}

// Both bounds are inclusive, so the highest range is 49999 to 50098, within the valid port
// numbers.
uint32_t DrawPeerSharingPort(CryptoPP::RandomNumberGenerator& random) { return random.GenerateWord32(30000, 49999); }

ZnSettingsFilesResult PrepareSettingsFiles(ZnAppProfile& profile, CryptoPP::RandomNumberGenerator& random) {
    ZnSettingsFilesResult result;
    const auto guard = profile.LockForWriting();
    if (profile.GetDataFolder().empty()) {
        result.failure = "no data folder is set";
        return result;
    }
    const std::string configFolder = platform::ToOsPath(profile.GetDataFolder() + u"config\\");
    std::error_code folderError;
    std::filesystem::create_directories(configFolder, folderError);
    if (!std::filesystem::is_directory(configFolder)) {
        result.failure = "cannot create the folder " + configFolder + ": " +
                         (folderError ? folderError.message() : std::string("a file stands in its way"));
        return result;
    }
    const std::string settingsPath = configFolder + "settings.ini";
    const std::string nodeFilePath = configFolder + "kn.dat";
    platform::RemoveLeftoverTempFiles(settingsPath);
    platform::RemoveLeftoverTempFiles(nodeFilePath);

    ZnSettingsFileState state = CheckSettingsFile(settingsPath);
    // A path that cannot be examined may hold good settings, so the step stops instead of writing
    // over it.
    if (state.kind == ZnSettingsFileState::kUnknown) {
        result.failure = "cannot examine " + settingsPath + ": " + state.reason;
        return result;
    }
    if (state.kind == ZnSettingsFileState::kBroken) {
        std::string aside;
        if (!MoveBrokenFileAside(settingsPath, aside)) {
            result.failure = "the settings file " + settingsPath + " is unusable (" + state.reason +
                             ") and cannot be moved aside: " + aside;
            return result;
        }
        result.notices.push_back("the settings file " + settingsPath + " was unusable (" + state.reason +
                                 "); it was kept as " + aside + " and the built-in settings were written");
        // With the path free again, the code below treats this as a first start.
        state.kind = ZnSettingsFileState::kMissing;
    }

    ZnIniFile settings(settingsPath);
    int error = 0;
    if (state.kind == ZnSettingsFileState::kMissing) {
        const auto builtIn = FindBuiltInResource("settings.ini");
        if (!builtIn) {
            result.failure = "the built-in settings are missing from the program";
            return result;
        }
        // The port is drawn only when the whole file is written, so later starts keep the range
        // stored in it.
        const std::string first = BuildFirstStartSettings(*builtIn, DrawPeerSharingPort(random));
        if (settings.WriteWholeFile(first, &error) != 0) {
            result.failure = "cannot write the settings file " + settingsPath + ": " + Cause(error);
            return result;
        }
    } else if (settings.Update([](ZnIniText& text) { CompleteFlashSections(text); }, &error) != 0) {
        // The readers fall back to their defaults; the next start tries again.
        result.notices.push_back("cannot complete the Flash listener sections of " + settingsPath + ": " +
                                 Cause(error));
    }
    // Neither an absent resource nor a failed write stops the start-up here; only the failed write
    // is reported.
    if (const auto nodeFile = FindBuiltInResource("kn.dat"))
        if (const int nodeError = WriteFileIfMissing(nodeFilePath, *nodeFile))
            result.notices.push_back("cannot write the node file " + nodeFilePath + ": " + Cause(nodeError));
    result.ok = true;
    return result;
}

ZnSettingsFilesResult PrepareSettingsFiles(ZnAppProfile& profile) {
    CryptoPP::AutoSeededRandomPool random;
    return PrepareSettingsFiles(profile, random);
}
