// The program as an operator runs it in a network of their own: its listeners on
// one address as the README sets them, and its own boot host in place of the
// program's built-in ones. The rest of the network are test nodes (which announce
// an hour's uptime, so that the program's node takes them in at once).
#include "app/ZnSettingsFiles.h"
#include "app/tests/OperatorSettings.h"
#include "app/tests/ProgramChild.h"
#include "app/tests/TestNode.h"
#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ScopedEnvironment.h"
#include "resources/ZnResources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <poll.h>

namespace {

namespace fs = std::filesystem;
using node_test::NodeOptions;
using node_test::TestNode;
using program_test::ChildOptions;
using program_test::Folder;
using program_test::ProgramChild;

constexpr const char* kSubnet = "127.0.47.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The settings file of a first start, as the operator edits it for a node on one
// address (the README's blocks), with the node's own boot hosts when given.
void WriteOperatorSettings(const fs::path& data, const std::string& address, const std::string& bootHosts) {
    fs::create_directories(data / "config");
    ZnIniFile settings((data / "config" / "settings.ini").string());
    const auto builtIn = FindBuiltInResource("settings.ini");
    ASSERT_TRUE(builtIn);
    if (!fs::exists(data / "config" / "settings.ini")) {
        ASSERT_EQ(settings.WriteWholeFile(BuildFirstStartSettings(*builtIn, 15800)), 0u);
    }
    operator_settings::EditSettings(data, [&](ZnIniText& text) {
        std::string problem = operator_settings::ApplyIniBlock(text, operator_settings::ListenerBlock(address));
        if (problem.empty() && !bootHosts.empty())
            problem = operator_settings::ApplyIniBlock(text, operator_settings::BootHostBlock(bootHosts));
        return problem;
    });
}

// Reads the child's output until `part` shows on its standard error, bounded.
bool WaitForError(ProgramChild& child, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(program_test::kWaitMs);
    while (!Contains(child.Stderr(), part)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        child.HasLineNow("", 200);
    }
    return true;
}

TEST(VelmoraNetwork, ANodeOnOneAddressJoinsThroughItsOwnBootHostAndSaysWhenItsNetworkIsHealthy) {
    const test_support::ScopedEnvironment noX("DISPLAY", nullptr);
    const test_support::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    TempFolder bootFolder;
    TestNode boot;
    ASSERT_TRUE(boot.Start(bootFolder.Path(), NodeOptions{std::string(kSubnet) + "1", "udp"})) << boot.Output();
    const std::string bootHost = "udp://" + std::string(kSubnet) + "1:" + std::to_string(boot.UdpPort());
    // With the boot node, four contacts: a healthy network.
    struct Plain {
        TempFolder folder;
        TestNode node;
    } plain[3];
    int n = 2;
    for (Plain& other : plain)
        ASSERT_TRUE(other.node.Start(other.folder.Path(), NodeOptions{kSubnet + std::to_string(n++), "udp",
                                                                      {"--kad-boot", bootHost}}))
            << other.node.Output();

    TempFolder data;
    const std::string address = std::string(kSubnet) + "9";
    // The first start knows no boot host of its own: the node file saves the
    // program's built-in ones. It runs in a network of its own, where their names
    // are looked up without leaving the machine.
    ASSERT_NO_FATAL_FAILURE(WriteOperatorSettings(data.Path(), address, ""));
    if (program_test::PrivateNetwork::Get().Available()) {
        ProgramChild first(data.Path());
        ASSERT_TRUE(first.WaitForLine("running")) << first.Output();
        first.Signal(SIGTERM);
        ASSERT_EQ(first.WaitForExit(), 0) << first.Output();
    }

    // The operator names the network's boot host: it takes the built-in ones' place.
    ASSERT_NO_FATAL_FAILURE(WriteOperatorSettings(data.Path(), address, bootHost));
    ProgramChild node(data.Path(), ChildOptions{{}, false, Folder::kAsIs});
    ASSERT_TRUE(node.WaitForLine("running")) << node.Output();
    // Its listeners on its address only: none on every address, no web server.
    EXPECT_TRUE(Contains(node.Stdout(), "peers UDP: " + address + ":")) << node.Output();
    EXPECT_TRUE(Contains(node.Stdout(), "local player server: http://" + address + ":")) << node.Output();
    EXPECT_FALSE(Contains(node.Stdout(), "0.0.0.0")) << node.Output();
    EXPECT_FALSE(Contains(node.Stdout(), "[::]")) << node.Output();
    EXPECT_FALSE(Contains(node.Stdout(), "web server")) << node.Output();
    ASSERT_TRUE(WaitForError(node, "Kad: the network is healthy: ")) << node.Output();
    node.Signal(SIGTERM);
    EXPECT_EQ(node.WaitForExit(), 0) << node.Output();
    // Said once, and no built-in host was tried.
    const std::string said = "Kad: the network is healthy: ";
    EXPECT_EQ(node.Stderr().find(said), node.Stderr().rfind(said)) << node.Output();
    EXPECT_FALSE(Contains(node.Stderr(), "velmora.net")) << node.Output();
}

} // namespace
