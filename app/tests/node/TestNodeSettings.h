#pragma once
// The settings a test node starts with: the program's own first settings, with
// every listener bound to the node's loopback address (so that many nodes share
// one machine), IPv6 and the web server off, the Flash server off unless asked for, the peer
// transports a test asks for, and Kad booting only from a host of the test's
// choosing, so that no node talks to anything outside the machine. The channel
// database is off unless asked for.
#include <cstdint>
#include <string>
#include <vector>

// One key of the settings file as a user would set it.
struct ZnTestNodeSetting {
    std::string section;
    std::string key;
    std::string value;
};

struct ZnTestNodeOptions {
    std::string dataFolder;          // empty: the program's own rule (VELMORA_DATA_DIR ...)
    std::string address = "127.0.0.1";
    bool tcpPeers = true;            // peers over TCP
    bool udpPeers = true;            // peers over reliable UDP (the UDP listener serves Kad either way)
    int32_t peerPort = 15800;        // first port of the peer listeners' range of 100
    int32_t playerPort = 15900;      // first port of the local player server's range of 100
    std::string kadBootHosts = "udp://127.0.0.1:1";
    bool database = false;           // the channel database (SQLite file config/channels.db)
    bool flash = false;              // the Flash player server (RTMP), on the node's address
    int32_t flashPort = 15700;       // first port of the Flash player server's range of 100
    bool trace = false;              // "file <n> trace ..." lines: peer servents, admissions, header requests
    std::vector<ZnTestNodeSetting> settings; // further keys written into the settings file
};

// Reads "--data DIR", "--address IP", "--peers tcp|udp|both", "--peer-port N",
// "--player-port N", "--kad-boot URLS", "--database yes|no", "--flash yes|no", "--trace yes|no" and any
// number of "--setting SECTION\\KEY=VALUE" (the key after the last backslash before the
// "=", for example "Settings\\DBUpdate\\HotUpdateInterval=10"); false with `why` on
// anything else.
bool ParseTestNodeOptions(int argc, char** argv, ZnTestNodeOptions& options, std::string& why);

// Writes "config\settings.ini" of the data folder (native path): the first
// settings when there is none, then the node's listeners and boot hosts. Empty,
// or why it failed.
std::string WriteTestNodeSettings(const std::string& dataFolder, const ZnTestNodeOptions& options);
