/*
 * Checks how one settings section becomes a listener description. LoadFromSettings reads the
 * section through a ZnSettingsStore and returns false when it yields no listener. The fixture
 * points the store at settings.ini in a temporary folder, and its tests write that file before
 * they load from it. The closing tests need no file: they call the listen address rule and the
 * service bit lookup directly.
 */
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnSettingsStore.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ListenerSettingsTest : public ::testing::Test {
protected:
    // Mode, folder and file name must all be set before the first load, since together they tell
    // the store which file to read.
    void SetUp() override {
        store.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        store.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()));
        store.SetIniFileName(u"settings.ini");
    }
    // Tests call this many times under the same file name and count on the new text replacing the
    // old, or keys from an earlier case would leak into the next.
    void WriteSettings(const std::string& text) { WriteBytes(folder.File("settings.ini"), text); }
    // One section named "S" holding `keys` (lines ending in "\r\n").
    bool LoadSection(const std::string& keys, bool ipv4 = true, bool ipv6 = true) {
        // Loads into the shared helper, so a later check sees the state left by earlier loads. A
        // test that needs untouched fields passes its own object to LoadSectionInto.
        return LoadSectionInto(helper, keys, ipv4, ipv6);
    }
    bool LoadSectionInto(CZnListenConnectionHelper& into, const std::string& keys, bool ipv4 = true,
                         bool ipv6 = true) {
        WriteSettings("[S]\r\n" + keys);
        return into.LoadFromSettings(store, u"S", ipv4, ipv6);
    }

    // Declared first so that it is destroyed last, after the store and helper that work with files
    // inside it.
    TempFolder folder;
    ZnSettingsStore store;
    CZnListenConnectionHelper helper;
};

// One row of the table of built-in listeners. Rows with created set to false give only the section
// name; the remaining fields keep their defaults and are not compared.
struct Expected {
    const char16_t* section;
    bool created;
    int32_t ipVersion = 0;
    int32_t transport = 0;
    uint32_t services = 0;
    int32_t lowestPort = 0;
    int32_t highestPort = 0;
    int32_t delay = 0;
    const char16_t* address = u"";
};

TEST_F(ListenerSettingsTest, BuiltInSettingsGiveTheShippedListenersInLoadOrder) {
    const auto builtIn = FindBuiltInResource("settings.ini");
    // Stops the test before the result is dereferenced below.
    ASSERT_TRUE(builtIn);
    WriteSettings(std::string(*builtIn));

    // Rows follow the order of GetSectionNames, because row i is compared with section i. A
    // section added, removed or moved there needs the same change here.
    const Expected table[] = {
        {u"Settings\\NetListeners\\TcpOverIpv4\\RadadAvored", true, 4, 1, 2, 15800, 15899, 0, u""},
        {u"Settings\\NetListeners\\UdpOverIpv4\\RadadAvored", true, 4, 2, 3, 15800, 15899, 0, u""},
        {u"Settings\\NetListeners\\HttpOverIpv4", true, 4, 1, 4, 80, 80, 30, u"localhost"},
        {u"Settings\\NetListeners\\HttpsOverIpv4", true, 4, 1, 4, 443, 443, 30, u"localhost"},
        {u"Settings\\NetListeners\\TcpOverIpv6\\RadadAvored", true, 6, 1, 2, 15800, 15899, 0, u""},
        {u"Settings\\NetListeners\\UdpOverIpv6\\RadadAvored", true, 6, 2, 3, 15800, 15899, 0, u""},
        {u"Settings\\NetListeners\\HttpOverIpv6", true, 6, 1, 4, 80, 80, 30, u"localhost"},
        {u"Settings\\NetListeners\\HttpsOverIpv6", true, 6, 1, 4, 443, 443, 30, u"localhost"},
        {u"Settings\\NetListeners\\TcpOverIpv4\\Unicast", true, 4, 1, 8, 15900, 15999, 0, u"localhost"},
        {u"Settings\\NetListeners\\TcpOverIpv6\\Unicast", false},
        {u"Settings\\NetListeners\\TcpOverIpv4\\AdminServer", false},
        {u"Settings\\NetListeners\\TcpOverIpv6\\AdminServer", false},
        {u"Settings\\NetListeners\\TcpOverIpv4\\WebService", false},
        {u"Settings\\NetListeners\\TcpOverIpv6\\WebService", false},
        {u"Settings\\NetListeners\\TcpOverIpv4\\TrackServer", false},
        {u"Settings\\NetListeners\\TcpOverIpv6\\TrackServer", false},
        {u"Settings\\NetListeners\\TcpOverIpv4\\Track", false},
        {u"Settings\\NetListeners\\TcpOverIpv6\\Track", false},
        {u"Settings\\NetListeners\\TcpOverIpv4\\FlashServer", true, 4, 1, 16, 15700, 15799, 0, u"localhost"},
        {u"Settings\\NetListeners\\TcpOverIpv6\\FlashServer", true, 6, 1, 16, 15700, 15799, 0, u"localhost"},
    };
    const auto& sections = CZnListenConnectionHelper::GetSectionNames();
    // Must be an ASSERT: the loop indexes the table by section number, and a longer section list
    // would read past its end.
    ASSERT_EQ(std::size(table), sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        const Expected& want = table[i];
        const std::string name = platform::Utf16ToUtf8(want.section);
        EXPECT_EQ(sections[i], want.section) << i;
        // A new object for each section keeps values of the previous listener from hiding a field
        // that was not loaded.
        CZnListenConnectionHelper loaded;
        ASSERT_EQ(loaded.LoadFromSettings(store, sections[i], true, true), want.created) << name;
        if (!want.created)
            continue;
        EXPECT_EQ(loaded.m_ipVersion, want.ipVersion) << name;
        // 2 and 23 are the Windows values of AF_INET and AF_INET6. They are spelled out because
        // other systems number the IPv6 family differently; Linux uses 10.
        EXPECT_EQ(loaded.GetAddressFamily(), want.ipVersion == 4 ? 2 : 23) << name;
        EXPECT_EQ(loaded.m_transport, want.transport) << name;
        EXPECT_EQ(loaded.m_servicesMask, want.services) << name;
        EXPECT_EQ(loaded.m_lowestPort, want.lowestPort) << name;
        EXPECT_EQ(loaded.m_highestPort, want.highestPort) << name;
        EXPECT_EQ(loaded.m_delaySeconds, want.delay) << name;
        EXPECT_EQ(loaded.m_listenAddress, want.address) << name;
    }
}

TEST_F(ListenerSettingsTest, ASectionThatBreaksAnyRuleMakesNoListener) {
    // Leaves out Enabled so that each case can put its own line in front, or none at all.
    const std::string valid = "IpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=40000\r\nMaxPort=40010\r\n";
    // Proves that the base text loads once it is enabled, so the refusals of the Enabled cases
    // come from that key and not from the rest.
    ASSERT_TRUE(LoadSection("Enabled=yes\r\n" + valid));

    // Apart from the empty section, each case breaks a single rule. Ports must lie in 1 to 65535
    // and MaxPort must not be below MinPort, so 15800 to 15799 is refused while equal ports are
    // accepted in the tests below.
    const struct {
        const char* what;
        std::string keys;
    } cases[] = {
        {"no section keys", ""},
        {"no Enabled", valid},
        {"Enabled=no", "Enabled=no\r\n" + valid},
        {"Enabled=2", "Enabled=2\r\n" + valid},
        {"IpVersion=5", "Enabled=yes\r\nIpVersion=5\r\nProtocol=TCP\r\nServices=2\r\nMinPort=1\r\nMaxPort=2\r\n"},
        {"no IpVersion", "Enabled=yes\r\nProtocol=TCP\r\nServices=2\r\nMinPort=1\r\nMaxPort=2\r\n"},
        {"Protocol=SCTP", "Enabled=yes\r\nIpVersion=4\r\nProtocol=SCTP\r\nServices=2\r\nMinPort=1\r\nMaxPort=2\r\n"},
        {"no Protocol", "Enabled=yes\r\nIpVersion=4\r\nServices=2\r\nMinPort=1\r\nMaxPort=2\r\n"},
        {"Services=0", "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=0\r\nMinPort=1\r\nMaxPort=2\r\n"},
        {"MinPort=0", "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=0\r\nMaxPort=2\r\n"},
        {"MaxPort=65536", "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=1\r\nMaxPort=65536\r\n"},
        {"MinPort=-5", "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=-5\r\nMaxPort=2\r\n"},
        {"MaxPort below MinPort",
         "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=15800\r\nMaxPort=15799\r\n"},
        {"no MaxPort", "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=1\r\n"},
    };
    for (const auto& c : cases) {
        // The object must be new: the zero checks show that a refused load stores nothing. With
        // MaxPort=65536 the section has a good IpVersion=4, yet m_ipVersion stays 0.
        CZnListenConnectionHelper fresh;
        EXPECT_FALSE(LoadSectionInto(fresh, c.keys)) << c.what;
        EXPECT_EQ(fresh.m_ipVersion, 0) << c.what;
        EXPECT_EQ(fresh.m_servicesMask, 0u) << c.what;
        EXPECT_EQ(fresh.m_lowestPort, 0) << c.what;
    }
}

TEST_F(ListenerSettingsTest, FamiliesTheMachineLacksMakeNoListener) {
    // A range of one port, with the protocol in lower case and Enabled in upper case, so the
    // successful loads also show that these spellings are accepted.
    const std::string keys = "Protocol=udp\r\nServices=3\r\nMinPort=40000\r\nMaxPort=40000\r\nEnabled=TRUE\r\n";
    // The two flags tell the loader whether IPv4 and IPv6 can be used. The same keys fail or load
    // depending only on the flag of their own family.
    EXPECT_FALSE(LoadSection("IpVersion=6\r\n" + keys, true, false));
    EXPECT_TRUE(LoadSection("IpVersion=6\r\n" + keys, false, true));
    EXPECT_EQ(helper.m_transport, kZnListenTransportUdp);  // any letter case of the protocol
    EXPECT_FALSE(LoadSection("IpVersion=4\r\n" + keys, false, true));
    EXPECT_TRUE(LoadSection("IpVersion=4\r\n" + keys, true, false));
    // The key name may be in any case too, and 1 counts as enabled, though 2 is refused above. The
    // ports span the whole permitted range, ends included.
    EXPECT_TRUE(LoadSection("IpVersion=4\r\nenabled=1\r\nProtocol=Tcp\r\nServices=8\r\nMinPort=1\r\nMaxPort=65535\r\n"));
    EXPECT_TRUE(helper.IsTcp());
    EXPECT_EQ(helper.m_highestPort, 65535);
}

TEST_F(ListenerSettingsTest, DelayIsCutToTenMinutes) {
    const std::string keys = "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nServices=2\r\nMinPort=1\r\nMaxPort=1\r\n";
    const struct {
        const char* value;
        // A negative delay becomes the ceiling, not zero: -1 gives 600, just as it would if
        // compared as an unsigned number. The row without a value comes after one that stored 600,
        // so it also shows that a missing key resets the shared helper to 0.
        int32_t stored;
    } cases[] = {{"1000", 600}, {"600", 600}, {"601", 600}, {"30", 30}, {"0", 0}, {"-1", 600}, {nullptr, 0}};
    for (const auto& c : cases) {
        const std::string delay = c.value ? std::string("DelaySeconds=") + c.value + "\r\n" : "";
        ASSERT_TRUE(LoadSection(keys + delay)) << (c.value ? c.value : "absent");
        EXPECT_EQ(helper.m_delaySeconds, c.stored) << (c.value ? c.value : "absent");
    }
}

TEST_F(ListenerSettingsTest, ListenAddressKeyGoesThroughTheAddressRule) {
    // Services is left to each load, because the default address depends on it.
    const std::string keys = "Enabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\nMinPort=1\r\nMaxPort=1\r\n";
    // Service mask 8 would default to localhost, so the empty address can only come from the
    // keyword.
    ASSERT_TRUE(LoadSection(keys + "Services=8\r\nListenAddress=any\r\n"));
    EXPECT_EQ(helper.m_listenAddress, u"");
    // The reverse case: mask 2 defaults to an empty address, so localhost must come from the
    // keyword.
    ASSERT_TRUE(LoadSection(keys + "Services=2\r\nListenAddress=local\r\n"));
    EXPECT_EQ(helper.m_listenAddress, u"localhost");
    // Spaces around the value do not reach the stored address.
    ASSERT_TRUE(LoadSection(keys + "Services=2\r\nListenAddress=  127.0.0.2  \r\n"));
    EXPECT_EQ(helper.m_listenAddress, u"127.0.0.2");
}

TEST(ListenAddressRule, DefaultsByServiceAndKeywordsCaseSensitive) {
    // Empty text and "default" pick the address from the mask: the masks here that contain 1 or 2
    // give an empty address, and 4, 8 and 16 give localhost. Keywords match in lower case only,
    // and other text is passed through unchanged.
    const struct {
        const char16_t* text;
        uint32_t services;
        const char16_t* address;
    } cases[] = {
        {u"", 2, u""},
        {u"", 1, u""},
        {u"", 3, u""},
        {u"", 0x12, u""},        // service 2 among others
        {u"", 8, u"localhost"},
        {u"", 4, u"localhost"},
        {u"default", 16, u"localhost"},
        {u"default", 2, u""},
        {u"Default", 2, u"Default"},
        {u"local", 2, u"localhost"},
        {u"Local", 2, u"Local"},  // a host name, not the keyword
        {u"any", 8, u""},
        {u"all", 8, u""},
        {u"global", 8, u""},
        {u"ANY", 8, u"ANY"},
        {u"192.168.1.5", 2, u"192.168.1.5"},
        {u"::1", 8, u"::1"},
        {u"myhost.example", 8, u"myhost.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CZnListenConnectionHelper::ResolveListenAddress(c.text, c.services), c.address)
            << platform::Utf16ToUtf8(c.text) << " " << c.services;
}

TEST(ListenConnectionHelper, ServiceBits) {
    CZnListenConnectionHelper helper;
    // Service n is bit n - 1, so 0x13, binary 10011, holds services 1, 2 and 5.
    helper.m_servicesMask = 0x13;
    EXPECT_TRUE(helper.HasService(1));
    EXPECT_TRUE(helper.HasService(2));
    EXPECT_FALSE(helper.HasService(3));
    EXPECT_TRUE(helper.HasService(5));
    // 0 and 33 lie outside the 32 bits of the mask. They must give false without a shift, since
    // shifting by -1 or 32 is undefined.
    EXPECT_FALSE(helper.HasService(0));
    EXPECT_FALSE(helper.HasService(33));
    helper.m_ipVersion = 5;
    // An IP version other than 4 or 6 has no family and gives 0.
    EXPECT_EQ(helper.GetAddressFamily(), 0);
}

} // namespace
