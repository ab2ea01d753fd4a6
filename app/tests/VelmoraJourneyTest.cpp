// The user's journey between two copies of the program, each run as users run it
// (a process of its own with its own data folder, its windows on one X display
// with a tray host)
// and driven only from outside, with the keyboard and the mouse (xdotool), at the
// places the dialog layouts give their controls:
// - the publishing copy: File > Publish > Live Stream, the dialog's Source URL (a
//   VLC serving colour bars over MMS over HTTP), Name, Genre and Keywords typed
//   in, "Lock status" ticked (the channel starts and keeps running), OK;
//   then the new row selected and its link copied (Ctrl+C);
// - the watching copy: File > Search..., a word of the channel's name, Search,
//   the row found, Open; its player window comes up in front, paints its
//   buffer bar with the stream's map and shows the bars; Esc closes it and the
//   channel stops on that copy.
// The player's picture is compared with the source's decoded first picture.
// A test node is the network's boot host; another stands in for its registrar:
// given the copied link, it takes the channel in and marks it registered, which
// makes the channel searchable by name at once (the registration passes of a real
// registrar take ten minutes and more). Screenshots of each step are kept in the
// build folder (app/tests/artefacts).
#include "app/tests/ProgramChild.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "player/qt/tests/PlayerPicture.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtFileStore.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogTemplate.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace player_picture;

constexpr char kSubnet[] = "127.0.70.";
constexpr char kChannelName[] = "Harbour Journey";
constexpr int32_t kOkButton = 1;
using Publish = CZnDialogPublishLiveStream;
using Search = CZnDialogSearch;

std::string ArtefactFolder() {
    const std::string folder = std::string(VELMORA_BINARY_DIR) + "/app/tests/artefacts";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string Xdo(const std::string& arguments) { return asftest::Capture("xdotool " + arguments + " 2>/dev/null"); }

// A visible top-level window of the process whose title matches `title` (a
// regular expression); 0 when there is none.
unsigned long WindowOf(pid_t pid, const std::string& title) {
    const std::string found =
        Xdo("search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + title + "'");
    return found.empty() ? 0 : std::strtoul(found.c_str(), nullptr, 10);
}

// Where the window is on the screen (no window manager: the client is the window).
QRect Geometry(unsigned long window) {
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream shell(Xdo("getwindowgeometry --shell " + std::to_string(window)));
    for (std::string line; std::getline(shell, line);) {
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &w);
        std::sscanf(line.c_str(), "HEIGHT=%d", &h);
    }
    return QRect(x, y, w, h);
}

// The user turns to a window: it comes up and takes the keyboard.
void TurnTo(unsigned long window) {
    const std::string id = std::to_string(window);
    Xdo("windowraise " + id);
    Xdo("windowfocus --sync " + id);
}

void Click(unsigned long window, const QPoint& at) {
    Xdo("mousemove --sync --window " + std::to_string(window) + " " + std::to_string(at.x()) + " " +
        std::to_string(at.y()) + " click 1");
}

// Clicks into a field and types (the text holds no quote).
void TypeInto(unsigned long window, const QPoint& at, const std::string& text) {
    Click(window, at);
    Xdo("type --delay 10 '" + text + "'");
}

void Keys(const std::string& keys) { Xdo("key --delay 80 " + keys); }

// The middle of a control of a dialog layout, in its window.
QPoint ControlCentre(const char* dialog, int32_t control) {
    const std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(dialog);
    if (layout)
        for (const ZnControlSpec& spec : layout->controls)
            if (spec.id == control)
                return QPoint(spec.rect.x + spec.rect.width / 2, spec.rect.y + spec.rect.height / 2);
    ADD_FAILURE() << "no control " << control << " in " << dialog;
    return QPoint();
}

QRect ControlRect(const char* dialog, int32_t control) {
    const std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(dialog);
    if (layout)
        for (const ZnControlSpec& spec : layout->controls)
            if (spec.id == control)
                return QRect(spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height);
    ADD_FAILURE() << "no control " << control << " in " << dialog;
    return QRect();
}

QImage Shown(unsigned long window) { return GrabScreen().copy(Geometry(window)); }

// A list shows a first row: dark letters in the band under its header.
bool ShowsFirstRow(const QImage& window, const QRect& list) {
    constexpr int kHeader = 19;
    int ink = 0;
    for (int y = list.y() + kHeader + 2; y < list.y() + kHeader + 16; ++y)
        for (int x = list.x() + 4; x < list.x() + std::min(list.width(), 200); ++x)
            ink += qGray(window.pixel(x, y)) < 110 ? 1 : 0;
    return ink > 20;
}
QPoint FirstRow(const QRect& list) { return QPoint(list.x() + 60, list.y() + 19 + 9); }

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
            QApplication::processEvents(QEventLoop::AllEvents, 100);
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

    // The boot host, and the two copies booting from it.
    TempFolder bootFolder, publisherFolder, watcherFolder;
    node_test::TestNode boot;
    ASSERT_TRUE(boot.Start(bootFolder.Path(), node_test::NodeOptions{std::string(kSubnet) + "1", "udp"})) << boot.Output();
    const std::string bootHost = "udp://" + std::string(kSubnet) + "1:" + std::to_string(boot.UdpPort());
    TempFolder registrarFolder;
    node_test::TestNode registrar;
    ASSERT_TRUE(registrar.Start(registrarFolder.Path(),
                                node_test::NodeOptions{std::string(kSubnet) + "4", "udp", {"--kad-boot", bootHost}}))
        << registrar.Output();
    const auto settings = [&](const TempFolder& folder, const char* host) {
        ZnTestNodeOptions options;
        options.address = std::string(kSubnet) + host;
        options.tcpPeers = false;
        options.kadBootHosts = bootHost;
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
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kLocationEdit), location);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kNameEdit), kChannelName);
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kGenreBox), "News");
    TypeInto(publish, ControlCentre("PublishLiveStream", Publish::kKeywordsEdit), "journey harbour");
    // "Lock status": the channel starts at once and keeps running.
    const QRect lock = ControlRect("PublishLiveStream", Publish::kLockCheck);
    Click(publish, QPoint(lock.x() + 8, lock.y() + lock.height() / 2));
    Keep(Shown(publish), "2-publish-dialog");
    Click(publish, ControlCentre("PublishLiveStream", kOkButton));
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

    // The registrar's stand-in takes the channel in and registers it.
    const auto registered = registrar.AddFile("open " + link.toStdString());
    ASSERT_TRUE(registered) << registrar.Output();
    const std::string number = std::to_string(registered->number);
    ASSERT_TRUE(registrar.Command("start " + number)) << registrar.Output();
    ASSERT_TRUE(registrar.Command("register " + number + " 4") && registrar.Command("running-for " + number + " 300"))
        << registrar.Output();

    // Finding: File > Search..., a word of the name, until the network has it.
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
        return Until([&] { return ShowsFirstRow(Shown(search), results); }, std::chrono::seconds(8));
    }, std::chrono::seconds(90))) << Outputs() << "\nregistrar:\n" << registrar.Output();
    std::printf("measure: search to the channel found %ld ms\n",
                long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - searchFrom).count()));
    Keep(Shown(search), "4-found");

    // Opening: the row opened, a player window comes up in front and paints its
    // buffer bar with the map of the stream arriving from the publisher.
    Click(search, FirstRow(results));
    Click(search, ControlCentre("Search", Search::kOpenButton));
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
    Keep(Shown(player), "6-buffering");
    const QRect surface = ControlRect("MediaPlayer", kSurfaceId);
    std::string lastWhy;
    EXPECT_TRUE(Until([&] { return ShowsBars(Shown(player), surface, source, &lastWhy); }, std::chrono::seconds(90)))
        << lastWhy << "\n" << Outputs();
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
