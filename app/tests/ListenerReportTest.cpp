/*
 * Checks the two texts made from a list of listener states: the lines that say where the node
 * listens, and the reason given when no peer listener is up. Both tests build their input with the
 * same helper, so no socket is opened and a state is simply stated. The first compares the whole
 * list of lines, order included. The second looks for fragments of the reason and needs a profile
 * as well, since the text names the settings file and depends on which IP versions are available.
 */
#include "app/ZnListenerReport.h"
#include "app/ZnSettingsFiles.h"
#include "core/ZnAppProfile.h"

#include <gtest/gtest.h>

namespace {

ZnListenerState Listener(int32_t ipVersion, bool tcp, uint32_t services, std::u16string address, uint16_t port,
                         ZnListenerState::State state = ZnListenerState::kListening) {
    ZnListenerState listener;
    listener.ipVersion = ipVersion;
    listener.tcp = tcp;
    listener.servicesMask = services;
    listener.listenAddress = std::move(address);
    // The same range for each listener; the "could bind no port of 31000-31099" case below expects
    // these two numbers in its text.
    listener.lowestPort = 31000;
    listener.highestPort = 31099;
    // A port passed with any state but kListening is dropped, so a listener that is not up never
    // carries one.
    listener.boundPort = state == ZnListenerState::kListening ? port : 0;
    listener.state = state;
    return listener;
}

TEST(ListenerReport, OneLinePerKindThatListens) {
    const std::vector<ZnListenerState> listeners = {
        Listener(4, true, 2, u"", 31000),
        Listener(6, true, 2, u"", 31000),
        Listener(4, false, 3, u"", 31001),
        Listener(6, false, 3, u"", 0, ZnListenerState::kClosed),  // not shown
        Listener(4, true, 8, u"localhost", 15900),
        Listener(6, true, 8, u"localhost", 15901),
        Listener(4, true, 16, u"localhost", 15700),
        Listener(6, true, 16, u"localhost", 15700),  // the same name: said once
        Listener(4, true, 4, u"localhost", 0, ZnListenerState::kDelayed),
        Listener(6, true, 2, u"fe80::1", 31002),
    };
    // Masks 2 and 3 both land in the peers lines, split by transport. The fe80::1 entry comes last
    // in the input yet joins the first line, so entries are grouped by kind, not by adjacency.
    const std::vector<std::string> expected = {
        "peers TCP: 0.0.0.0:31000, [::]:31000, [fe80::1]:31002",
        "peers UDP: 0.0.0.0:31001",
        "local player server: http://127.0.0.1:15900, http://[::1]:15901",
        "Flash player server: localhost:15700",
    };
    EXPECT_EQ(FormatListenerLines(listeners), expected);
    EXPECT_TRUE(FormatListenerLines({}).empty());
}

TEST(ListenerReport, SaysWhyNoPeerCanConnect) {
    ZnAppProfile profile;
    profile.SetDataFolder(u"/data\\");
    UseSettingsFileInDataFolder(profile);
    // IPv4 is the only version switched on here, so switching it off at the end is enough to reach
    // the "neither" text.
    profile.SetIpv4Available(true);
    struct Case {
        const char* name;
        std::vector<ZnListenerState> listeners;
        std::vector<std::string> parts;  // empty: a peer listener listens
    };
    const Case cases[] = {
        {"one listens", {Listener(4, true, 2, u"", 0, ZnListenerState::kClosed), Listener(6, false, 3, u"", 31000)}, {}},
        {"none made", {Listener(4, true, 8, u"localhost", 15900)},
         {"no peer listener: no peer-sharing section of /data/config/settings.ini", "TcpOverIpv4\\RadadAvored",
          "UdpOverIpv6\\RadadAvored"}},
        {"none could bind",
         {Listener(4, true, 2, u"", 0, ZnListenerState::kClosed), Listener(4, false, 2, u"", 0, ZnListenerState::kDelayed)},
         {"no peer listener: TCP over IPv4 could bind no port of 31000-31099", "UDP over IPv4 waits for its start delay"}},
        {"address not looked up",
         {Listener(6, true, 2, u"peers.example", 0, ZnListenerState::kResolving),
          Listener(6, false, 2, u"peers.example", 0, ZnListenerState::kUnresolved)},
         {"TCP over IPv6 waits for the look-up of its address", "UDP over IPv6 could not look up its address"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = ExplainMissingPeerListener(c.listeners, profile);
        // With no parts the loop below checks nothing, so the empty answer needs this exact
        // comparison.
        if (c.parts.empty()) {
            EXPECT_EQ(why, "");
        }
        for (const std::string& part : c.parts)
            EXPECT_NE(why.find(part), std::string::npos) << why;
    }
    profile.SetIpv4Available(false);
    EXPECT_NE(ExplainMissingPeerListener({}, profile).find("neither IPv4 nor IPv6 is available"), std::string::npos);
}

} // namespace
