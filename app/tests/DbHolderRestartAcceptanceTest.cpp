// A channel waiting for its registrar survives a restart of the node that holds it,
// with node processes: a publisher stores its channel (from a real media server,
// VLC) at the nodes of a small network while no registrar is known, and goes
// offline. Only then does the registrar start, its Config queue telling the network
// that it registers the owner's channels. The holder is restarted before its New
// queue's next pass; the pass after the restart still finds the channel it keeps in
// its node file and hands it to the registrar, whose database then holds it.
//
// Every node but the registrar runs its New queue once at its start and then only
// after an hour ("RegisterUpdateInterval"), so that within the test the channel
// reaches the registrar by the restarted holder's pass alone; the registrar's New
// passes are quick.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "DbNodeTest.h"
#include "TestNode.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using db_node_test::PollCommand;
using db_node_test::WaitUntil;
using node_test::NodeOptions;
using node_test::TestNode;

constexpr char kName[] = "Harbour_Restart";
constexpr char16_t kOwner[] = u"restart.example";
constexpr auto npos = std::string::npos;

// The switches of a node whose New queue passes once at its start and then after an hour.
std::vector<std::string> HourlyNewPass(const std::string& boot) {
    return {"--kad-boot", boot, "--setting", "Settings\\DBUpdate\\RegisterUpdateInterval=3600"};
}

// True once the node's New queue has ended its pass (its first, at the start).
bool NewPassEnded(TestNode& node) {
    return PollCommand(node, "db-queues",
                       [](const std::string& line) { return line.rfind("db queue New state 7 ", 0) == 0; });
}

TEST(DbHolderRestartAcceptanceTest, AHolderRestartedBeforeItsNextNewPassStillHandsTheChannelToTheRegistrar) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "holder-restart.asf", "-t 120");
    const std::string subnet = "127.0.64.";
    TempFolder folderK, folderH, folderX, folderY, folderP, folderR;
    TestNode k, holder, x, y, publisher, registrar;
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "udp", HourlyNewPass("udp://127.0.0.1:1")}))
        << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());

    // The registrar's id, made at its first start, named in the owner's configuration
    // of its database; it is not running while the channel is stored.
    const auto id = db_node_test::FirstStartId(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}});
    ASSERT_TRUE(id);
    const std::u16string database = db_node_test::SqliteFile(folderR.Path() / "config" / "channels.db");
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, kOwner, id->value, platform::Time64(), true));

    const NodeOptions holderOptions{subnet + "3", "udp", HourlyNewPass(boot)};
    ASSERT_TRUE(holder.Start(folderH.Path(), holderOptions)) << holder.Output();
    ASSERT_TRUE(x.Start(folderX.Path(), NodeOptions{subnet + "4", "udp", HourlyNewPass(boot)})) << x.Output();
    ASSERT_TRUE(y.Start(folderY.Path(), NodeOptions{subnet + "5", "udp", HourlyNewPass(boot)})) << y.Output();
    ASSERT_TRUE(publisher.Start(folderP.Path(), NodeOptions{subnet + "6", "udp", HourlyNewPass(boot)}))
        << publisher.Output();
    // Each node's first New pass is over before there is a channel to register.
    for (TestNode* node : {&k, &holder, &x, &y, &publisher})
        ASSERT_TRUE(NewPassEnded(*node)) << node->Output();

    // The channel, settled, is stored at the holder, registrable but with no
    // registrar known yet.
    const auto added = publisher.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live " +
                                         kName + " " + platform::Utf16ToUtf8(kOwner));
    ASSERT_TRUE(added) << publisher.Output();
    const std::string number = std::to_string(added->number);
    ASSERT_TRUE(publisher.Command("start " + number)) << publisher.Output();
    ASSERT_TRUE(publisher.WaitForLine("file " + number + " state STATE_RUNNING")) << publisher.Output();
    ASSERT_TRUE(publisher.Command("running-for " + number + " 300")) << publisher.Output();
    const std::string index = "index " + added->hash;
    ASSERT_TRUE(PollCommand(
        holder, index,
        [&](const std::string& line) { return line.rfind(index + " ", 0) == 0 && line.find(" registrable 1") != npos; },
        db_node_test::kRegistrationWait))
        << "holder:\n" << holder.Output() << "\npublisher:\n" << publisher.Output();
    // The publisher goes offline: nothing stores the channel again.
    ASSERT_EQ(publisher.Stop(), 0);

    // The registrar starts; its Config queue stores the owner's configuration, naming
    // it, into the network.
    ASSERT_TRUE(registrar.Start(folderR.Path(),
                                NodeOptions{subnet + "2", "udp",
                                            {"--kad-boot", boot, "--database", "yes", "--setting",
                                             "Settings\\DBUpdate\\RegisterUpdateInterval=2"}}))
        << registrar.Output();
    ASSERT_TRUE(PollCommand(
        registrar, "db-queues",
        [](const std::string& line) {
            return line.rfind("db queue Config state 7 ", 0) == 0 && line.find(" sessions 0 started 1") != npos;
        },
        std::chrono::seconds(150)))
        << registrar.Output();

    // The holder restarts; its first New pass after the start hands the channel on,
    // and the registrar's database takes it in.
    ASSERT_EQ(holder.Stop(), 0);
    TestNode restarted;
    ASSERT_TRUE(restarted.Start(folderH.Path(), holderOptions)) << restarted.Output();
    const bool registered = WaitUntil(
        [&] { return db_node_test::ReadChannel(database, platform::Utf8ToUtf16(kName), kOwner).has_value(); },
        db_node_test::kRegistrationWait);
    std::vector<std::string> held;
    restarted.Command(index, &held);
    std::string heldText;
    for (const std::string& line : held)
        heldText += line + "\n";
    EXPECT_TRUE(registered) << "holder after its restart:\n" << heldText << restarted.Output() << "\nregistrar:\n"
                            << registrar.Output();
}

} // namespace
