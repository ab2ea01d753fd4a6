// The player window as a user meets it, on a private X server: VLC serves solid
// colour bars over MMS over HTTP; a test node publishes them as a channel and
// stores it in Kad (a second node only boots Kad); the program itself runs with
// the display, booting Kad from that node, and is handed the channel's link as
// `velmora vm://...` would. It passes when the program's player window shows the
// bars as the source has them and paints its buffer bar. Screenshots are kept in
// the build folder (player/qt/tests/artefacts); the time from the hand-over to
// the first picture and the program's CPU while playing are printed.
#include "app/tests/ProgramChild.h"
#include "app/tests/NodeKad.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/tests/TempFolder.h"
#include "player/qt/tests/PlayerPicture.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnDialogTemplate.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using node_test::NodeOptions;
using node_test::TestNode;
using Clock = std::chrono::steady_clock;
using namespace player_picture;

constexpr char kChannel[] = "Colour_Bars";

std::string ArtefactFolder() {
    const std::string folder = std::string(VELMORA_BINARY_DIR) + "/player/qt/tests/artefacts";
    std::filesystem::create_directories(folder);
    return folder;
}

// Where a top-level window titled `title` is on the screen, from the X server's
// window tree (no window manager: no frame, the client is the window).
std::optional<QRect> FindWindow(const std::string& title) {
    const std::string tree = asftest::Capture("xwininfo -root -tree 2>/dev/null");
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + title + "\"") == std::string::npos)
            continue;
        int w = 0, h = 0, x = 0, y = 0, ax = 0, ay = 0;
        const size_t geometry = line.rfind(")");
        if (geometry == std::string::npos ||
            std::sscanf(line.c_str() + geometry + 1, " %dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax, &ay) != 6)
            continue;
        if (w > 100 && h > 100)
            return QRect(ax, ay, w, h);
    }
    return std::nullopt;
}

// CPU seconds of the process and of its threads by name, from /proc.
std::map<std::string, double> CpuSeconds(pid_t pid) {
    std::map<std::string, double> seconds;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field)
            fields.push_back(field);
        if (fields.size() < 13)
            continue;
        const double used = (std::stod(fields[11]) + std::stod(fields[12])) / tick;  // utime, stime
        seconds[name] += used;
        seconds["(all)"] += used;
    }
    return seconds;
}

class PlayerWindowAcceptance : public QtPlayerDisplay {};

TEST_F(PlayerWindowAcceptance, AChannelHandedOverAsALinkPlaysInThePlayerWindowWithItsBufferBar) {
    if (access("/usr/bin/xwininfo", X_OK) != 0)
        GTEST_SKIP() << "needs xwininfo (x11-utils)";
    ASF_REQUIRE_FFMPEG();
    const std::string file = MakeBarsFile();
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> source = SourcePicture(file);
    ASSERT_FALSE(source.empty());
    asftest::VlcTestServer vlc;
    std::string why;
    const auto started = vlc.StartMmsh(file, "live", why);
    if (started == asftest::VlcTestServer::Start::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(started, asftest::VlcTestServer::Start::Serving) << why;

    const std::string subnet = "127.0.13.";
    TempFolder folderK, folderA, folderP;
    TestNode k, a;
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "udp"})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}})) << a.Output();
    ASSERT_TRUE(node_test::WaitForKad(a)) << a.Output();
    const auto published =
        a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live " + kChannel + " bars.example");
    ASSERT_TRUE(published) << a.Output();
    const std::string na = std::to_string(published->number);
    ASSERT_TRUE(a.Command("start " + na)) << a.Output();
    ASSERT_TRUE(a.WaitForLine("file " + na + " state STATE_RUNNING")) << a.Output();
    ASSERT_TRUE(a.Command("register " + na + " 4") && a.Command("running-for " + na + " 300")) << a.Output();

    // The program: its listeners on its own loopback address, Kad booting from K.
    ZnTestNodeOptions settings;
    settings.address = subnet + "3";
    settings.udpPeers = true;
    settings.tcpPeers = false;
    settings.kadBootHosts = boot;
    ASSERT_EQ(WriteTestNodeSettings(folderP.Path().string(), settings), "");
    program_test::ChildOptions options;
    options.privateNetwork = false;
    options.leakChecks = false;
    program_test::ProgramChild program(folderP.Path(), options);
    ASSERT_TRUE(program.WaitForLine("running")) << program.Output();
    ASSERT_TRUE(program.WaitForLine("display opened")) << program.Output();

    // The publisher holds more than the half minute a player waits for.
    ASSERT_TRUE(a.WaitForCount("file " + na + " groups ", 35)) << a.Output() << "\nVLC:\n" << vlc.GetLog();

    const auto handedAt = Clock::now();
    options.arguments = {published->link};
    options.leakChecks = true;
    program_test::ProgramChild handOver(folderP.Path(), options);
    ASSERT_EQ(handOver.WaitForExit(), 0) << handOver.Output();
    EXPECT_NE(handOver.Stdout().find("handed over to the running copy"), std::string::npos) << handOver.Output();

    const std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("MediaPlayer");
    ASSERT_TRUE(layout);
    QRect surface, bufferBar;
    for (const ZnControlSpec& control : layout->controls) {
        const QRect rect(control.rect.x, control.rect.y, control.rect.width, control.rect.height);
        if (control.id == kSurfaceId)
            surface = rect;
        else if (control.id == kBufferBarId)
            bufferBar = rect.adjusted(0, 5, 0, -5);
    }

    std::optional<QRect> window;
    std::optional<Clock::time_point> windowAt, pictureAt;
    QImage screen;
    std::string lastWhy = "no player window";
    const auto deadline = handedAt + std::chrono::seconds(150);
    while (Clock::now() < deadline && !pictureAt) {
        QApplication::processEvents(QEventLoop::AllEvents, 200);
        window = FindWindow(kChannel);
        if (!window)
            window = FindWindow("Stream Player");
        if (!window)
            continue;
        if (!windowAt)
            windowAt = Clock::now();
        screen = GrabScreen();
        const QImage shown = screen.copy(*window);
        if (ShowsBars(shown, surface, source, &lastWhy))
            pictureAt = Clock::now();
    }
    const std::string artefacts = ArtefactFolder();
    if (window)
        screen.copy(*window).save(QString::fromStdString(artefacts + "/player-first-picture.png"));
    screen.save(QString::fromStdString(artefacts + "/screen-first-picture.png"));
    ASSERT_TRUE(pictureAt) << lastWhy << "\n" << program.Output() << "\nA:\n" << a.Output();
    const auto ms = [&](Clock::time_point at) {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(at - handedAt).count());
    };
    std::printf("measure: hand-over to player window %ld ms, to first picture of the bars %ld ms\n", ms(*windowAt),
                ms(*pictureAt));

    // Playing: the picture stays, the buffer bar shows the map; the program's CPU
    // over ten seconds of it.
    const auto before = CpuSeconds(program.Pid());
    const auto measuredFrom = Clock::now();
    bool painted = false;
    while (Clock::now() < measuredFrom + std::chrono::seconds(10)) {
        QApplication::processEvents(QEventLoop::AllEvents, 200);
        screen = GrabScreen();
        painted |= BufferBarPainted(screen.copy(*window), bufferBar);
    }
    const auto after = CpuSeconds(program.Pid());
    const double wall = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
    for (const auto& [name, used] : after) {
        const double share = (used - (before.count(name) ? before.at(name) : 0.0)) / wall * 100;
        if (share >= 0.5 || name == "(all)")
            std::printf("measure: CPU while playing, %s: %.1f %%\n", name.c_str(), share);
    }
    const QImage playing = screen.copy(*window);
    playing.save(QString::fromStdString(artefacts + "/player-playing.png"));
    EXPECT_TRUE(ShowsBars(playing, surface, source, &lastWhy)) << lastWhy;
    EXPECT_TRUE(painted) << "the buffer bar was not painted with the map";

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
}

} // namespace
