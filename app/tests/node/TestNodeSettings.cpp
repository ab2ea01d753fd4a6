/*
 * Turns the node's command line into a ZnTestNodeOptions and writes those options into
 * config/settings.ini of the data folder. Parsing touches no file and stops at the first bad
 * switch, with the reason in `why`. Writing starts from the built-in settings only when the folder
 * has no settings file, then runs the same edits through Update on a new or an existing file. Both
 * steps report failure as text for the caller to print.
 */
#include "TestNodeSettings.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/ZnSettingsFiles.h"
#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "resources/ZnResources.h"

namespace {

constexpr std::string_view kSection = "Settings\\NetListeners\\";

// A listener that is off gets only its Enabled key, so an address or ports already in the file
// stay as they are. One that is on gets a range of 100 ports: port 15800 gives MinPort 15800 and
// MaxPort 15899. Empty `services` leaves the Services key untouched.
void Listen(ZnIniText& text, std::string_view name, bool enabled, const ZnTestNodeOptions& options, int32_t port,
            std::string_view services = {}) {
    const std::string section = std::string(kSection) + std::string(name);
    text.SetValue(section, "Enabled", enabled ? "yes" : "no");
    if (!enabled)
        return;
    text.SetValue(section, "ListenAddress", options.address);
    text.SetValue(section, "MinPort", std::to_string(port));
    text.SetValue(section, "MaxPort", std::to_string(port + 99));
    text.SetValue(section, "DelaySeconds", "0");
    if (!services.empty())
        text.SetValue(section, "Services", services);
}

// Every listener named here is written on each start, on or off, so a data folder used again with
// other switches does not keep the earlier choice.
void Apply(ZnIniText& text, const ZnTestNodeOptions& options) {
    Listen(text, "TcpOverIpv4\\RadadAvored", options.tcpPeers, options, options.peerPort);
    // Kad (service 1) always, peers (service 2) when asked for.
    Listen(text, "UdpOverIpv4\\RadadAvored", true, options, options.peerPort, options.udpPeers ? "3" : "1");
    Listen(text, "TcpOverIpv4\\Unicast", true, options, options.playerPort);
    Listen(text, "TcpOverIpv4\\FlashServer", options.flash, options, options.flashPort);
    // The port 0 is never written, since Listen returns before the port keys when the listener is
    // off.
    for (std::string_view off : {"TcpOverIpv6\\RadadAvored", "UdpOverIpv6\\RadadAvored", "TcpOverIpv6\\Unicast",
                                 "HttpOverIpv4", "HttpOverIpv6", "HttpsOverIpv4", "HttpsOverIpv6",
                                 "TcpOverIpv6\\FlashServer"})
        Listen(text, off, false, options, 0);
    text.SetValue("Settings\\Kad", "BootHosts", options.kadBootHosts);
    text.SetValue("Settings\\Database", "Enabled", options.database ? "yes" : "no");
    // These come last, so that a setting from the command line can replace a value written above.
    for (const ZnTestNodeSetting& setting : options.settings)
        text.SetValue(setting.section, setting.key, setting.value);
}

// Splits at the first "=" and at the last backslash before it, so the value itself may hold both
// characters. "Settings\DBUpdate\HotUpdateInterval=10" gives section "Settings\DBUpdate", key
// "HotUpdateInterval" and value "10".
bool ParseSetting(std::string_view text, ZnTestNodeSetting& setting) {
    const size_t equals = text.find('=');
    const size_t slash = text.substr(0, equals).rfind('\\');
    // Refuses text without "=", without a backslash before it, with an empty section (slash at 0)
    // or with an empty key (slash right before "="). An empty value passes.
    if (equals == std::string_view::npos || slash == std::string_view::npos || slash == 0 || slash + 1 == equals)
        return false;
    setting.section = std::string(text.substr(0, slash));
    setting.key = std::string(text.substr(slash + 1, equals - slash - 1));
    setting.value = std::string(text.substr(equals + 1));
    return true;
}

bool ParsePort(const char* text, int32_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The upper limit is 65436, because Listen adds 99 for the end of the range and 65436 + 99 is
    // 65535, the last port. Empty text converts to 0 and fails the lower limit; trailing
    // characters fail the test of `end`. `port` changes only on success.
    if (*end != '\0' || value < 1 || value > 65535 - 99)
        return false;
    port = int32_t(value);
    return true;
}

// `on` is overwritten with false even for text that is neither word, so only the return value
// tells "no" from a bad value.
bool ParseYesNo(std::string_view text, bool& on) {
    on = text == "yes";
    return on || text == "no";
}

} // namespace

bool ParseTestNodeOptions(int argc, char** argv, ZnTestNodeOptions& options, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Each switch takes exactly one value, so this test comes before the name is looked at: a
        // last word without a value is reported as missing one, even if the switch is unknown.
        if (i + 1 >= argc) {
            why = "missing the value of " + std::string(name);
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--data")
            options.dataFolder = value;
        else if (name == "--address")
            options.address = value;
        else if (name == "--peers") {
            const std::string_view peers = value;
            ok = peers == "tcp" || peers == "udp" || peers == "both";
            // "tcp" turns UDP peers off, "udp" turns TCP peers off, and "both" leaves the two on.
            // Another word would also set both, but `ok` is then false and parsing ends below.
            options.tcpPeers = peers != "udp";
            options.udpPeers = peers != "tcp";
        } else if (name == "--peer-port")
            ok = ParsePort(value, options.peerPort);
        else if (name == "--player-port")
            ok = ParsePort(value, options.playerPort);
        else if (name == "--kad-boot")
            options.kadBootHosts = value;
        else if (name == "--database")
            ok = ParseYesNo(value, options.database);
        else if (name == "--flash")
            ok = ParseYesNo(value, options.flash);
        else if (name == "--trace")
            ok = ParseYesNo(value, options.trace);
        else if (name == "--setting") {
            ZnTestNodeSetting setting;
            ok = ParseSetting(value, setting);
            // Settings add up in command-line order, while repeating another switch replaces its
            // earlier value.
            options.settings.push_back(std::move(setting));
        }
        else {
            why = "unknown switch " + std::string(name);
            return false;
        }
        if (!ok) {
            why = "bad value for " + std::string(name) + ": " + value;
            return false;
        }
    }
    return true;
}

std::string WriteTestNodeSettings(const std::string& dataFolder, const ZnTestNodeOptions& options) {
    const std::string config = dataFolder + "/config";
    // Taken so that the filesystem calls report errors here instead of throwing; the code itself
    // is not examined, and a folder that cannot be used shows up when the file is written.
    std::error_code error;
    std::filesystem::create_directories(config, error);
    ZnIniFile settings(config + "/settings.ini");
    int osError = 0;
    if (!std::filesystem::exists(config + "/settings.ini", error)) {
        const auto builtIn = FindBuiltInResource("settings.ini");
        if (!builtIn)
            return "the built-in settings are missing from the program";
        if (settings.WriteWholeFile(BuildFirstStartSettings(*builtIn, uint32_t(options.peerPort)), &osError) != 0)
            return "cannot write " + config + "/settings.ini: " + std::strerror(osError);
    }
    if (settings.Update([&](ZnIniText& text) { Apply(text, options); }, &osError) != 0)
        return "cannot update " + config + "/settings.ini: " + std::strerror(osError);
    return {};
}
