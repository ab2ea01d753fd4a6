// The user's journey between two copies of the program, each run as users run it
// (a process of its own with its own data folder, its windows on one X display
// with a tray host)
// and driven only from outside, with the keyboard and the mouse (xdotool), at the
// places the dialog layouts give their controls:
// - the publishing copy: File > Publish > Live Stream, the dialog's Domain (the
//   publisher's, whose registrar is the network's), Source URL (a VLC serving
//   colour bars over MMS over HTTP), Name, Genre and Keywords typed in, "Lock
//   status" ticked (the channel starts and keeps running), OK; then the new row
//   selected and its link copied (Ctrl+C);
// - the watching copy: File > Search..., a word of the channel's name, Search,
//   the row found, Open; its player window comes up in front, paints its
//   buffer bar with the stream's map and shows the bars; Esc closes it and the
//   channel stops on that copy.
// The player's picture is compared with the source's decoded first picture.
// The rest of the network are test nodes (the program's node with a command
// driver): its boot host, three plain nodes and the domain's registrar, whose
// channel database is an SQLite file its operator has put the domain's
// configuration into. The channel reaches the registrar the way every channel
// does (once it has run for two minutes its publisher stores its quality, and the
// node that holds it hands it on), the operator approves it in the database, and
// the registrar stores it under its keywords: only then does a search find it.
// Every node passes its database update queues at their two-second tick, set in
// its settings file. A registrar works only while its Kad network is healthy
// (four contacts), and a new node enters the others' routing tables only after
// minutes of uptime: the copies are new, so the registrar's contacts are the test
// nodes (which announce an hour's uptime). Screenshots of each step are kept in
// the build folder (app/tests/artefacts).
#include "app/tests/DbNodeTest.h"
#include "app/tests/DesktopUser.h"
#include "app/tests/ProgramChild.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "player/qt/tests/PlayerPicture.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtFileStore.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogTemplate.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace player_picture;
using namespace desktop_user;

constexpr char kSubnet[] = "127.0.70.";
constexpr char kChannelName[] = "Harbour Journey";
constexpr char kDomain[] = "harbour.example";
constexpr int32_t kOkButton = 1;
using Publish = CZnDialogPublishLiveStream;
using Search = CZnDialogSearch;

// The state of every channel in a copy's store of open channels.
std::vector<uint32_t> StoredStates(const std::filesystem::path& data) {
    std::vector<uint32_t> states;
    ReadFileStore((data / "config" / "ft.dat").string(), [&](uint32_t kind, const CZnParamMessage& body) {
        if (kind != FT_STORE_RECORD_HEADER)
            states.push_back(body.GetParamUInt(PARAM_FILE_STATE));
        return true;
    });
    return states;
}

class VelmoraJourney : public QtPlayerDisplay {
protected:
    // Runs until `done` holds (bounded), reading what the copies print so that
    // their pipes never fill.
    bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            for (program_test::ProgramChild* copy : m_copies)
                copy->HasLineNow("", 0);
            // Events handled for a twentieth of a second: the pace of the checks.
            QEventLoop pace;
            QTimer::singleShot(50, &pace, &QEventLoop::quit);
            pace.exec();
        }
        return true;
    }

    void Keep(const QImage& image, const std::string& step) {
        image.save(QString::fromStdString(ArtefactFolder() + "/journey-" + step + ".png"));
    }

    std::string Outputs() const {
        std::string all;
        for (const program_test::ProgramChild* copy : m_copies)
            all += copy->Output() + "\n";
        return all;
    }

    std::vector<program_test::ProgramChild*> m_copies;
};

TEST_F(VelmoraJourney, ALiveStreamPublishedInOneCopysWindowsIsFoundAndOpenedInAnothersAndStopsWithItsPlayer) {
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool";
    ASF_REQUIRE_FFMPEG();
    // Long enough that the media server does not loop it during the test.
    const std::string file = MakeBarsFile(300);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> source = SourcePicture(file);
    ASSERT_FALSE(source.empty());
    asftest::VlcTestServer vlc;
    std::string why;
    const auto started = vlc.StartMmsh(file, "live", why);
    if (started == asftest::VlcTestServer::Start::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(started, asftest::VlcTestServer::Start::Serving) << why;

    // The desktop's tray host, as users have one, up before the copies start.
    test_support::ChildProgram tray;
    const bool withTray = access("/usr/bin/trayer", X_OK) == 0;
    if (withTray) {
        ASSERT_TRUE(tray.Start("/usr/bin/trayer", {}, true, {"--expand", "false"}));
        ASSERT_TRUE(Until([] { return !Xdo("search --classname trayer").empty(); })) << "no tray host";
    }

    // The boot host; the registrar, made once to have its Kad id, which the
    // operator names in the domain's configuration before turning its database on;
    // the plain nodes; and the two copies booting from the boot host.
    TempFolder bootFolder, registrarFolder, publisherFolder, watcherFolder;
    const std::vector<std::string> quickPasses = db_node_test::QuickPassSwitches();
    const auto nodeOptions = [&](int host, std::vector<std::string> more) {
        more.insert(more.end(), quickPasses.begin(), quickPasses.end());
        return node_test::NodeOptions{std::string(kSubnet) + std::to_string(host), "udp", std::move(more)};
    };
    node_test::TestNode boot, registrar;
    struct Plain {
        TempFolder folder;
        node_test::TestNode node;
    } plain[3];
    ASSERT_TRUE(boot.Start(bootFolder.Path(), nodeOptions(1, {}))) << boot.Output();
    const std::string bootHost = "udp://" + std::string(kSubnet) + "1:" + std::to_string(boot.UdpPort());
    const auto registrarId =
        db_node_test::FirstStartId(registrarFolder.Path(), nodeOptions(4, {"--kad-boot", bootHost}));
    ASSERT_TRUE(registrarId);
    const std::u16string database = db_node_test::SqliteFile(registrarFolder.Path() / "config" / "channels.db");
    const std::u16string domain = platform::Utf8ToUtf16(kDomain);
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, domain, registrarId->value, platform::Time64(), true));
    ASSERT_TRUE(registrar.Start(registrarFolder.Path(),
                                nodeOptions(4, {"--kad-boot", bootHost, "--database", "yes"})))
        << registrar.Output();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(plain[i].node.Start(plain[i].folder.Path(), nodeOptions(5 + i, {"--kad-boot", bootHost})))
            << plain[i].node.Output();
    // What the nodes know of the channel (`hash`) and the domain's registrar, the
    // registrar's queues, then their output.
    std::string hash;
    const auto network = [&] {
        std::vector<std::string> lines;
        for (node_test::TestNode* node : {&registrar, &boot, &plain[0].node, &plain[1].node, &plain[2].node}) {
            std::vector<std::string> answer;
            if (!hash.empty())
                node->Command("index " + hash, &answer);
            lines.insert(lines.end(), answer.begin(), answer.end());
            node->Command("registrars " + std::string(kDomain), &answer);
            lines.insert(lines.end(), answer.begin(), answer.end());
        }
        std::vector<std::string> queues;
        registrar.Command("db-queues", &queues);
        lines.insert(lines.end(), queues.begin(), queues.end());
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        text += "registrar:\n" + registrar.Output() + "\nboot host:\n" + boot.Output();
        for (const Plain& node : plain)
            text += "\nplain node:\n" + node.node.Output();
        return text;
    };
    const auto settings = [&](const TempFolder& folder, const char* host) {
        ZnTestNodeOptions options;
        options.address = std::string(kSubnet) + host;
        options.tcpPeers = false;
        options.kadBootHosts = bootHost;
        options.settings = db_node_test::QuickPasses();
        return WriteTestNodeSettings(folder.Path().string(), options);
    };
    ASSERT_EQ(settings(publisherFolder, "2"), "");
    ASSERT_EQ(settings(watcherFolder, "3"), "");
    program_test::ChildOptions options;
    options.privateNetwork = false;
    options.leakChecks = false;
    program_test::ProgramChild publisher(publisherFolder.Path(), options);
    program_test::ProgramChild watcher(watcherFolder.Path(), options);
    m_copies = {&publisher, &watcher};
    ASSERT_TRUE(publisher.WaitForLine("display opened")) << publisher.Output();
    ASSERT_TRUE(watcher.WaitForLine("display opened")) << watcher.Output();
    if (withTray) {
        EXPECT_TRUE(publisher.WaitForLine("tray icon shown")) << publisher.Output();
        EXPECT_TRUE(watcher.WaitForLine("tray icon shown")) << watcher.Output();
    }
    unsigned long publisherMain = 0, watcherMain = 0;
    ASSERT_TRUE(Until([&] {
        publisherMain = WindowOf(publisher.Pid(), "^Velmora");
        watcherMain = WindowOf(watcher.Pid(), "^Velmora");
        return publisherMain && watcherMain;
    })) << Outputs();
    // Both copies open their channel manager in the middle of the screen: the user
    // moves them apart.
    Xdo("windowmove " + std::to_string(publisherMain) + " 0 0");
    Xdo("windowmove " + std::to_string(watcherMain) + " 384 288");
    ASSERT_TRUE(Until([&] { return Geometry(watcherMain).topLeft() == QPoint(384, 288); }));

    // Publishing: File > Publish > Live Stream (the File menu opens on its first
    // command that works with nothing selected: Search...).
    TurnTo(publisherMain);
    Keep(Shown(publisherMain), "1-publisher");
    Keys("alt+f Down Right Return");
    unsigned long publish = 0;
    ASSERT_TRUE(Until([&] { return (publish = WindowOf(publisher.Pid(), "^Publish Live Stream$")) != 0; })) << Outputs();
    TurnTo(publish);
    const std::string location = "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kDomainBox), kDomain);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kLocationEdit), location);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kNameEdit), kChannelName);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kGenreBox), "News");
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kKeywordsEdit), "journey harbour");
    // "Lock status": the channel starts at once and keeps running.
    const QRect lock = ControlRect("PublishLiveStream", Publish::kLockCheck);
    Click(publish, QPoint(lock.x() + 8, lock.y() + lock.height() / 2));
    Keep(Shown(publish), "2-publish-dialog");
    Click(publish, ControlCentre("PublishLiveStream", kOkButton));
    const auto publishedAt = Clock::now();
    ASSERT_TRUE(Until([&] { return WindowOf(publisher.Pid(), "^Publish Live Stream$") == 0; })) << Outputs();

    // The channel is the channel list's row: the list's first row selected (a click
    // into the list, Down), its link is copied.
    const QPoint intoList(Geometry(publisherMain).width() / 2, Geometry(publisherMain).height() * 3 / 4);
    QString link;
    ASSERT_TRUE(Until([&] {
        TurnTo(publisherMain);
        Click(publisherMain, intoList);
        Keys("Down ctrl+c");
        link = QGuiApplication::clipboard()->text();
        return link.startsWith("vm://", Qt::CaseInsensitive);
    })) << link.toStdString() << "\n" << Outputs();
    Keep(Shown(publisherMain), "3-published");
    CZnParamMessage parsed;
    ZnChannelLinkFields fields;
    ASSERT_TRUE(ParseChannelLink(link.toStdU16String(), parsed) && ExtractChannelLinkFields(parsed, fields))
        << link.toStdString();
    EXPECT_EQ(platform::Utf16ToUtf8(fields.domain), kDomain);
    hash = fields.id.FormatAnsi();

    // The operator approves the channel once the registrar has registered it.
    std::optional<db_node_test::ChannelRow> channel;
    ASSERT_TRUE(Until(EveryHalfSecond([&] {
                          channel = db_node_test::ReadChannel(database, platform::Utf8ToUtf16(kChannelName), domain);
                          return channel.has_value();
                      }),
                      db_node_test::kRegistrationWait))
        << "the channel was not registered\n" << Outputs() << network();
    std::printf("measure: published to registered %ld ms\n", MsSince(publishedAt));
    ASSERT_TRUE(db_node_test::Approve(database, channel->uid));

    // Finding: File > Search..., a word of the name, until the network has it (the
    // Search button comes back once a search has ended: clicked again every two
    // seconds, it starts the next one soon after).
    TurnTo(watcherMain);
    Keys("alt+f Return");
    unsigned long search = 0;
    ASSERT_TRUE(Until([&] { return (search = WindowOf(watcher.Pid(), "^Search$")) != 0; })) << Outputs();
    const QRect results = ControlRect("Search", Search::kResultList);
    TurnTo(search);
    TypeInto(search, ControlCentre("Search", Search::kKeywordBox), "harbour");
    const auto searchFrom = Clock::now();
    ASSERT_TRUE(Until([&] {
        if (ShowsFirstRow(Shown(search), results))
            return true;
        TurnTo(search);
        Click(search, ControlCentre("Search", Search::kSearchButton));
        return Until([&] { return ShowsFirstRow(Shown(search), results); }, std::chrono::seconds(2));
    }, db_node_test::kPassWait)) << Outputs() << network();
    std::printf("measure: search to the channel found %ld ms\n", MsSince(searchFrom));
    Keep(Shown(search), "4-found");

    // Opening: the row opened, a player window comes up in front and paints its
    // buffer bar with the map of the stream arriving from the publisher.
    Click(search, FirstRow(results));
    Click(search, ControlCentre("Search", Search::kOpenButton));
    const auto openedAt = Clock::now();
    unsigned long player = 0;
    ASSERT_TRUE(Until([&] { return (player = WindowOf(watcher.Pid(), "Harbour Journey|^Stream Player$")) != 0; }))
        << Outputs();
    EXPECT_EQ(Xdo("getwindowfocus").substr(0, std::to_string(player).size()), std::to_string(player))
        << "the player opened behind";
    Keep(Shown(player), "5-player-opened");
    const QRect bufferBar = ControlRect("MediaPlayer", kBufferBarId).adjusted(0, 5, 0, -5);
    // The swarm may take a while to deliver the first groups: one held is enough.
    EXPECT_TRUE(Until([&] { return BufferBarPainted(Shown(player), bufferBar, 0); }, std::chrono::seconds(90)))
        << "the buffer bar was not painted with the map\n" << Outputs();
    std::printf("measure: opened to the buffer bar painted %ld ms\n", MsSince(openedAt));
    Keep(Shown(player), "6-buffering");
    const QRect surface = ControlRect("MediaPlayer", kSurfaceId);
    std::string lastWhy;
    EXPECT_TRUE(Until([&] { return ShowsBars(Shown(player), surface, source, &lastWhy); }, std::chrono::seconds(90)))
        << lastWhy << "\n" << Outputs();
    std::printf("measure: opened to the bars shown %ld ms\n", MsSince(openedAt));
    Keep(Shown(player), "7-playing");
    EXPECT_TRUE(Until([&] { return StoredStates(watcherFolder.Path()) == std::vector<uint32_t>{FILE_STATE_RUNNING}; }))
        << Outputs();

    // Closing: Esc closes the player, and the channel stops on the watching copy.
    TurnTo(player);
    Keys("Escape");
    EXPECT_TRUE(Until([&] { return WindowOf(watcher.Pid(), "Harbour Journey|^Stream Player$") == 0; })) << Outputs();
    EXPECT_TRUE(Until([&] { return StoredStates(watcherFolder.Path()) == std::vector<uint32_t>{FILE_STATE_STOPPED}; }))
        << Outputs();
    Keep(GrabScreen(), "8-closed");

    for (program_test::ProgramChild* copy : m_copies)
        copy->Signal(SIGTERM);
    EXPECT_EQ(publisher.WaitForExit(), 0) << publisher.Output();
    EXPECT_EQ(watcher.WaitForExit(), 0) << watcher.Output();
    m_copies.clear();
}

} // namespace
