// A network of one's own stood up by hand as the README's "A network of your own"
// and "Channel database" tell an operator, and a channel taken from Publish to a
// picture on it, with the program's built-in intervals (only
// RegisterUpdateInterval is 60, as the README suggests for every node):
// - six `velmora` processes, each with its own data folder and loopback address:
//   a boot node, a registrar, two plain nodes, and a publisher and a viewer with
//   their windows on a private X display;
// - each started once, stopped once it says "running", and its settings file
//   edited with the README's settings blocks as written (listeners on its own
//   address, the boot host named in every other node, the registrar's database
//   on), then started again: the nodes find each other through Kad alone;
// - the registrar's owner configuration written with the README's SQL block for
//   SQLite, run by the sqlite3 shell with the hash computed by the README's
//   command and the registrar's Kad id from its start-up line;
// - the publisher's user publishes colour bars served by VLC through File >
//   Publish > Live Stream (Domain left at its default), the registration shows
//   in the database, the operator approves it with the README's SQL, and the
//   viewer's user searches a keyword in File > Search... until the channel is
//   listed, opens it, and the player shows the bars.
// The machine is taken to be without Internet access: the nodes run with a name
// service that resolves no names (the boot node keeps the built-in boot hosts,
// which then do not resolve), so nothing leaves the loopback network. The four
// times an operator waits are printed as "figure:" lines; screenshots of the
// steps are kept in the build folder (app/tests/artefacts).
//
// It takes 12 to 15 minutes on a busy machine: it carries the CTest label `long`.
#include "app/tests/DbNodeTest.h"
#include "app/tests/DesktopUser.h"
#include "app/tests/OperatorSettings.h"
#include "app/tests/ProgramChild.h"
#include "core/tests/TempFolder.h"
#include "database/tests/ReadmeBlock.h"
#include "player/qt/tests/PlayerPicture.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "platform/Utf.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace desktop_user;
using namespace player_picture;
using program_test::ChildOptions;
using program_test::ProgramChild;
using readme_block::IndentedBlock;
using readme_block::ReplaceAll;

constexpr char kChannelName[] = "Harbour Lights";
constexpr char kKeyword[] = "lighthouse";
constexpr char kOwner[] = "default";  // the Publish dialog's Domain, left as it is
constexpr int32_t kOkButton = 1;
using Publish = CZnDialogPublishLiveStream;
using Search = CZnDialogSearch;

// How long the operator is prepared to wait for each step: well beyond what the
// README says each takes (about 6, at most about 9 and about 2 minutes), so that
// a slow machine does not fail the test but a step that never comes does; all of
// them together stay within the test's bound of an hour.
constexpr auto kStartWait = std::chrono::seconds(120);
constexpr auto kHealthyWait = std::chrono::minutes(12);
constexpr auto kRegisteredWait = std::chrono::minutes(15);
constexpr auto kFoundWait = std::chrono::minutes(12);
constexpr auto kPictureWait = std::chrono::minutes(3);

// Addresses of this test's own; another run beside it names others.
std::string Subnet() {
    const char* chosen = std::getenv("VELMORA_OPERATOR_SUBNET");
    return chosen && *chosen ? chosen : "127.0.73.";
}

std::string Tail(const std::string& text, size_t most = 6000) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// Runs a shell command line; its standard output and error, and its exit code.
struct Shell {
    std::string output;
    int exitCode = -1;
};
Shell RunShell(const std::string& command) {
    Shell run;
    const std::string all = asftest::Capture("(" + command + ") 2>&1; echo \"exit=$?\"");
    const size_t at = all.rfind("exit=");
    if (at == std::string::npos)
        return run;
    run.output = all.substr(0, at);
    run.exitCode = std::atoi(all.c_str() + at + 5);
    return run;
}

// One node of the network: a data folder of its own, an address of its own, and
// its `velmora` process while it runs.
struct Node {
    const char* role;
    int host;
    bool windows;
    TempFolder folder;
    std::unique_ptr<ProgramChild> process;
    std::optional<Clock::time_point> healthyAt;

    std::string Address() const { return Subnet() + std::to_string(host); }
    fs::path Data() const { return folder.Path(); }
    std::string Output() const {
        return std::string(role) + " (" + Address() + "):\n" + (process ? Tail(process->Output()) : "not running") +
               "\n";
    }
};

class OperatorNetwork : public QtPlayerDisplay {
protected:
    void TearDown() override {
        for (Node& node : m_nodes)
            node.process.reset();
    }

    // The environment of every node: no name leaves the machine, and the
    // sanitizer's runtime takes the preloaded library before it.
    static std::vector<std::string> Environment(bool windows) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> environment{
            "LD_PRELOAD=" + std::string(VELMORA_BINARY_DIR) + "/app/libvelmora_offline_name_service.so",
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
        if (!windows)
            for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.emplace_back(display);
        return environment;
    }

    // The first start: the node writes its settings file, says "running" and is
    // stopped (in a network of its own, where its listeners on every address and
    // the usual ports meet no other).
    void FirstStart(Node& node) {
        ChildOptions options;
        options.privateNetwork = program_test::PrivateNetwork::Get().Available();
        options.environment = Environment(false);
        ProgramChild first(node.Data(), options);
        ASSERT_TRUE(first.WaitForLine("running")) << node.role << " did not start\n" << first.Output();
        first.Signal(SIGTERM);
        ASSERT_EQ(first.WaitForExit(), 0) << node.role << " did not stop\n" << first.Output();
        ASSERT_TRUE(fs::exists(node.Data() / "config" / "settings.ini")) << node.role;
    }

    void Start(Node& node) {
        ChildOptions options;
        options.privateNetwork = false;
        options.leakChecks = !node.windows;  // see ChildOptions::leakChecks
        options.environment = Environment(node.windows);
        node.process = std::make_unique<ProgramChild>(node.Data(), options);
        ASSERT_TRUE(node.process->Started()) << node.role;
    }

    // Runs until `done` holds, at most `limit`, reading what the nodes print so
    // that their pipes never fill and their lines are seen.
    bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            Pump();
            QEventLoop pace;
            QTimer::singleShot(50, &pace, &QEventLoop::quit);
            pace.exec();
        }
        return true;
    }
    void Pump() {
        const auto now = Clock::now();
        for (Node& node : m_nodes) {
            if (!node.process)
                continue;
            node.process->HasLineNow("", 0);
            if (!node.healthyAt && node.process->Stderr().find("Kad: the network is healthy: ") != std::string::npos)
                node.healthyAt = now;
        }
    }

    // The text after `prefix` on a line of the node's standard output (once it came).
    std::optional<std::string> LineAfter(Node& node, const std::string& prefix) {
        std::optional<std::string> found;
        Until([&] {
            const std::string& out = node.process->Stdout();
            const size_t at = ("\n" + out).find("\n" + prefix);
            const size_t end = at == std::string::npos ? at : out.find('\n', at);
            if (end != std::string::npos)
                found = out.substr(at + prefix.size(), end - at - prefix.size());
            return found.has_value();
        }, kStartWait);
        return found;
    }

    std::string Outputs() const {
        std::string all;
        for (const Node& node : m_nodes)
            all += node.Output();
        return all;
    }

    void Keep(const QImage& image, const std::string& step) {
        image.save(QString::fromStdString(ArtefactFolder() + "/operator-" + step + ".png"));
    }

    // An SQL file the operator runs against the registrar's database with the
    // sqlite3 shell (waiting for a lock the running registrar holds); empty when it
    // ran, else what the shell said.
    std::string RunSql(const Node& registrar, const std::string& name, const std::string& sql) {
        const fs::path file = registrar.Data() / (name + ".sql");
        std::ofstream(file) << sql;
        const Shell run = RunShell("sqlite3 -bail -cmd '.timeout 30000' '" +
                                   (registrar.Data() / "config" / "channels.db").string() + "' < '" + file.string() +
                                   "'");
        return run.exitCode == 0 ? std::string() : "exit " + std::to_string(run.exitCode) + ": " + run.output;
    }

    static void Figure(const char* what, Clock::time_point from, Clock::time_point to) {
        std::printf("figure: %s: %.1f s\n", what,
                    double(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()) / 1000);
        std::fflush(stdout);
    }

    // Boot node, registrar, two plain nodes, publisher, viewer.
    std::array<Node, 6> m_nodes{{{"boot node", 1, false, {}, {}, {}},
                                 {"registrar", 2, false, {}, {}, {}},
                                 {"plain node", 3, false, {}, {}, {}},
                                 {"plain node", 4, false, {}, {}, {}},
                                 {"publisher", 5, true, {}, {}, {}},
                                 {"viewer", 6, true, {}, {}, {}}}};
};

TEST_F(OperatorNetwork, ANetworkSetUpAsTheReadmeSaysTakesAChannelFromPublishToAPicture) {
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool and the sqlite3 shell";
    ASF_REQUIRE_FFMPEG();
    const std::string readme = readme_block::ReadReadme();
    Node& boot = m_nodes[0];
    Node& registrar = m_nodes[1];
    Node& publisher = m_nodes[4];
    Node& viewer = m_nodes[5];

    // Every node once, then its listeners on its own address; every node passes
    // its New queue every minute; the registrar's database on.
    for (Node& node : m_nodes) {
        ASSERT_NO_FATAL_FAILURE(FirstStart(node));
        operator_settings::EditSettings(node.Data(), [&](ZnIniText& text) {
            text.SetValue("Settings\\DBUpdate", "RegisterUpdateInterval", "60");
            if (&node == &registrar)
                text.SetValue("Settings\\Database", "Enabled", "yes");
            return operator_settings::ApplyIniBlock(text, operator_settings::ListenerBlock(node.Address()));
        });
        ASSERT_FALSE(HasFailure());
    }

    // The first node; its UDP port is the others' boot host.
    const auto firstStart = Clock::now();
    ASSERT_NO_FATAL_FAILURE(Start(boot));
    const auto bootUdp = LineAfter(boot, "peers UDP: ");
    ASSERT_TRUE(bootUdp) << "the boot node named no UDP port\n" << Outputs();
    ASSERT_EQ(bootUdp->rfind(boot.Address() + ":", 0), 0u) << *bootUdp;
    const std::string bootHost = "udp://" + *bootUdp;
    for (Node& node : m_nodes) {
        if (&node == &boot)
            continue;
        operator_settings::EditSettings(node.Data(), [&](ZnIniText& text) {
            return operator_settings::ApplyIniBlock(text, operator_settings::BootHostBlock(bootHost));
        });
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(Start(node));
    }

    // The operator's configuration record: the registrar's Kad id from its start,
    // the hash from the README's command, the README's block run by the shell once
    // the registrar has made its tables.
    const auto registrarId = LineAfter(registrar, "Kad id: ");
    ASSERT_TRUE(registrarId && registrarId->size() == 32) << "no Kad id line\n" << Outputs();
    const std::string hashCommand = "printf 'cfg:%s' default | md5sum | tr a-f A-F";
    ASSERT_NE(readme.find("`" + hashCommand + "`"), std::string::npos) << "the README's hash command changed";
    std::string configHash = RunShell(hashCommand).output.substr(0, 32);
    std::string config = IndentedBlock(readme, "-- owner configuration, SQLite");
    ASSERT_FALSE(config.empty()) << "the README has no owner configuration block for SQLite";
    ReplaceAll(config, "CONFIG_HASH", configHash);
    ReplaceAll(config, "REGISTRAR_KAD_ID", *registrarId);
    const std::string channelsDb = (registrar.Data() / "config" / "channels.db").string();
    ASSERT_TRUE(Until(EveryHalfSecond([&] {
        return RunShell("sqlite3 -cmd '.timeout 5000' '" + channelsDb + "' 'SELECT COUNT(*) FROM tb_file_attr'")
                   .exitCode == 0;
    }), kStartWait)) << "the registrar made no channel tables\n" << Outputs();
    ASSERT_EQ(RunSql(registrar, "owner-configuration", config), "") << config;

    // The two users' channel managers, moved apart on the screen.
    unsigned long publisherMain = 0, viewerMain = 0;
    ASSERT_TRUE(Until([&] {
        publisherMain = WindowOf(publisher.process->Pid(), "^Velmora");
        viewerMain = WindowOf(viewer.process->Pid(), "^Velmora");
        return publisherMain && viewerMain;
    }, kStartWait)) << "no channel manager window\n" << Outputs();
    Xdo("windowmove " + std::to_string(publisherMain) + " 0 0");
    Xdo("windowmove " + std::to_string(viewerMain) + " 384 288");
    ASSERT_TRUE(Until([&] { return Geometry(viewerMain).topLeft() == QPoint(384, 288); }))
        << "the viewer's window did not move";

    // The network forms: every node says so once.
    EXPECT_TRUE(Until([&] {
        for (const Node& node : m_nodes)
            if (!node.healthyAt)
                return false;
        return true;
    }, kHealthyWait)) << "not every node said its network is healthy\n" << Outputs();
    Clock::time_point healthy = firstStart;
    for (const Node& node : m_nodes) {
        ASSERT_TRUE(node.healthyAt) << node.role << " (" << node.Address() << ") never said it is healthy";
        healthy = std::max(healthy, *node.healthyAt);
    }
    Figure("first node's start to a healthy network", firstStart, healthy);
    // The others named their own boot host in place of the built-in ones.
    for (const Node& node : m_nodes)
        EXPECT_TRUE(&node == &boot || node.process->Stderr().find("velmora.net") == std::string::npos)
            << node.role << " tried a built-in boot host\n" << node.Output();

    // The media server, and the publisher's user publishing its stream.
    const std::string file = MakeBarsFile(1800);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> source = SourcePicture(file);
    ASSERT_FALSE(source.empty());
    asftest::VlcTestServer vlc;
    std::string why;
    const auto served = vlc.StartMmsh(file, "live", why);
    if (served == asftest::VlcTestServer::Start::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(served, asftest::VlcTestServer::Start::Serving) << why;
    TurnTo(publisherMain);
    Keys("alt+f Down Right Return");
    unsigned long publish = 0;
    ASSERT_TRUE(Until([&] { return (publish = WindowOf(publisher.process->Pid(), "^Publish Live Stream$")) != 0; }))
        << "no Publish Live Stream dialog\n" << Outputs();
    TurnTo(publish);
    const std::string location = "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kLocationEdit), location);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kNameEdit), kChannelName);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kGenreBox), "News");
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kKeywordsEdit), std::string(kKeyword) + " coast");
    const QRect lock = ControlRect("PublishLiveStream", Publish::kLockCheck);
    Click(publish, QPoint(lock.x() + 8, lock.y() + lock.height() / 2));
    Keep(Shown(publish), "1-publish");
    Click(publish, ControlCentre("PublishLiveStream", kOkButton));
    const auto publishedAt = Clock::now();
    ASSERT_TRUE(Until([&] { return WindowOf(publisher.process->Pid(), "^Publish Live Stream$") == 0; }))
        << "the Publish dialog did not close\n" << Outputs();

    // The registrar registers it: its row in the database, under the default owner.
    const std::u16string database = db_node_test::SqliteFile(channelsDb);
    std::optional<db_node_test::ChannelRow> channel;
    ASSERT_TRUE(Until(EveryHalfSecond([&] {
        channel = db_node_test::ReadChannel(database, platform::Utf8ToUtf16(kChannelName),
                                            platform::Utf8ToUtf16(kOwner));
        return channel.has_value();
    }), kRegisteredWait)) << "the channel was not registered\n" << Outputs();
    const auto registeredAt = Clock::now();
    Figure("publish to registered", publishedAt, registeredAt);
    EXPECT_EQ(channel->status, 2);
    EXPECT_GE(channel->quality, 100);

    // The operator approves it with the README's SQL.
    std::string approve = IndentedBlock(readme, "-- approve a channel, SQLite");
    ASSERT_FALSE(approve.empty()) << "the README has no approval block for SQLite";
    ReplaceAll(approve, "CHANNEL_NAME", kChannelName);
    ASSERT_EQ(RunSql(registrar, "approve", approve), "") << approve;
    const auto approvedAt = Clock::now();
    channel = db_node_test::ReadChannel(database, platform::Utf8ToUtf16(kChannelName), platform::Utf8ToUtf16(kOwner));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->status, 4);

    // The viewer's user searches the keyword until the channel is listed (the
    // Search button comes back once a search has ended: pressed again then).
    TurnTo(viewerMain);
    Keys("alt+f Return");
    unsigned long search = 0;
    ASSERT_TRUE(Until([&] { return (search = WindowOf(viewer.process->Pid(), "^Search$")) != 0; }))
        << "no Search dialog\n" << Outputs();
    const QRect results = ControlRect("Search", Search::kResultList);
    TurnTo(search);
    TypeInto(search, ControlCentre("Search", Search::kKeywordBox), kKeyword);
    ASSERT_TRUE(Until([&] {
        if (ShowsFirstRow(Shown(search), results))
            return true;
        TurnTo(search);
        Click(search, ControlCentre("Search", Search::kSearchButton));
        return Until([&] { return ShowsFirstRow(Shown(search), results); }, std::chrono::seconds(5));
    }, kFoundWait)) << "the viewer's search never listed the channel\n" << Outputs();
    Figure("approve to found", approvedAt, Clock::now());
    Keep(Shown(search), "2-found");

    // Opened: the player comes up and shows the bars.
    Click(search, FirstRow(results));
    Click(search, ControlCentre("Search", Search::kOpenButton));
    const auto openedAt = Clock::now();
    unsigned long player = 0;
    ASSERT_TRUE(Until([&] {
        return (player = WindowOf(viewer.process->Pid(), std::string(kChannelName) + "|^Stream Player$")) != 0;
    })) << "no player window\n" << Outputs();
    const QRect surface = ControlRect("MediaPlayer", kSurfaceId);
    std::string lastWhy;
    EXPECT_TRUE(Until([&] { return ShowsBars(Shown(player), surface, source, &lastWhy); }, kPictureWait))
        << "the player did not show the bars: " << lastWhy << "\n" << Outputs();
    Figure("open to picture", openedAt, Clock::now());
    Keep(Shown(player), "3-playing");

    // Every node stops on SIGTERM as it should.
    for (Node& node : m_nodes)
        node.process->Signal(SIGTERM);
    for (Node& node : m_nodes)
        EXPECT_EQ(node.process->WaitForExit(), 0) << node.Output();
}

} // namespace
