// The program keeps its Kad node across runs: "config\kn.dat" is read at start and
// written at exit; a node file that cannot be read is kept aside.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ZnAppProfile.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadNodeFile.h"
#include "kad/ZnKadRoutingTable.h"
#include "platform/tests/ChildProgram.h"

namespace {

// Applies twice per run, to the start and again to the exit.
constexpr auto kWait = std::chrono::seconds(60);
// An array rather than a pointer, since the test takes its length with sizeof.
constexpr char kBootHost[] = "udp://127.0.0.9:1";

// No listener of the program opens, and the only boot host is one of our own choice.
void WriteSettings(const std::filesystem::path& dataFolder)
{
    // The config folder must exist already, as ofstream creates no folders. Binary mode keeps the
    // line ends exactly as written.
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    for (const char* section : {"TcpOverIpv4\\RadadAvored", "TcpOverIpv6\\RadadAvored", "UdpOverIpv4\\RadadAvored",
                                "UdpOverIpv6\\RadadAvored", "TcpOverIpv4\\FlashServer", "TcpOverIpv6\\FlashServer",
                                "TcpOverIpv4\\Unicast", "TcpOverIpv6\\Unicast", "HttpOverIpv4", "HttpOverIpv6",
                                "HttpsOverIpv4", "HttpsOverIpv6"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nenabled=no\r\n";
    out << "[Settings\\Kad]\r\nBootHosts=" << kBootHost << "\r\n";
}

// Runs the program once until it is up, then stops it.
void RunOnce(const TempFolder& data)
{
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    test_support::ChildProgram child;
    ASSERT_TRUE(child.Start(program, {"VELMORA_DATA_DIR=" + data.Path().string()}, false));
    const bool running = child.WaitForText("running\n", kWait);
    // SIGTERM lets a started program write its node file on the way out; one that did not come up
    // in time is killed. The assertion on running comes after the wait for the exit, so a failed
    // start does not return early past it.
    child.Signal(running ? SIGTERM : SIGKILL);
    const int exitCode = child.WaitForExit(kWait);
    ASSERT_TRUE(running) << child.Output();
    EXPECT_EQ(exitCode, 0) << child.Output();
}

// The file member is built from the four members above it and has to stay below them, because
// members are initialised in the order of their declaration.
struct SavedNode {
    ZnAppProfile profile;
    CZnKadRoutingTable table;
    CZnKadLocalIndex index;
    CZnKadBootHostList hosts;
    CZnKadNodeFile file{profile, table, index, hosts};
};

TEST(KadProgramTest, TheNodeKeepsItsIdAcrossRunsAndAnUnreadableFileIsKeptAside)
{
    TempFolder data;
    std::filesystem::create_directories(data.Path() / "config");
    WriteSettings(data.Path());
    const std::string nodeFile = (data.Path() / "config" / "kn.dat").string();
    // Gives the first run something it cannot read; it must move this aside and write a new file
    // under the same name.
    WriteBytes(nodeFile, "not a node file");

    RunOnce(data);
    EXPECT_EQ(ReadBytes(nodeFile + ".bad"), "not a node file");
    SavedNode first;
    ASSERT_EQ(first.file.Load(nodeFile, GetKadComputerId(), u""), ZnRecordStoreReadResult::kLoaded);
    EXPECT_TRUE(first.file.IsScrambled());
    EXPECT_FALSE(UINT128::IsZero(first.table.GetLocalId()));
    EXPECT_EQ(first.profile.GetNodeName(), u"default");
    ASSERT_EQ(first.hosts.GetCount(), 1);
    EXPECT_EQ(first.hosts.GetEntries()[0].url, std::u16string(kBootHost, kBootHost + sizeof kBootHost - 1));

    RunOnce(data);
    SavedNode second;
    ASSERT_EQ(second.file.Load(nodeFile, GetKadComputerId(), u""), ZnRecordStoreReadResult::kLoaded);
    // The ids match only if the second run took its id from kn.dat instead of making a new one.
    EXPECT_EQ(second.table.GetLocalId(), first.table.GetLocalId());
    // The host is now known from settings.ini as well as from the saved file, and must still be
    // listed once.
    EXPECT_EQ(second.hosts.GetCount(), 1);
}

} // namespace
