// The player window as a user meets it, on a private X server: VLC serves solid
// colour bars over MMS over HTTP; a test node publishes them as a channel and
// stores it in Kad (a second node only boots Kad); the program itself runs with
// the display, booting Kad from that node, and is handed the channel's link as
// `velmora vm://...` would. It passes when the program's player window shows the
// bars as the source has them and paints its buffer bar. Screenshots are kept in
// the build folder (player/qt/tests/artefacts); the time from the hand-over to
// the first picture and the program's CPU while playing are printed.
#include "app/tests/ProgramChild.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/tests/TempFolder.h"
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

constexpr char kChannel[] = "Colour_Bars";
constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 240;
constexpr int kBars = 4;
constexpr int32_t kSurfaceId = 40001;
constexpr int32_t kBufferBarId = 1096;

std::string ArtefactFolder() {
    const std::string folder = std::string(VELMORA_BINARY_DIR) + "/player/qt/tests/artefacts";
    std::filesystem::create_directories(folder);
    return folder;
}

// Two minutes of four solid bars (red, green, blue, white) with a tone, as ASF.
std::string MakeBarsFile() {
    const std::string path = asftest::TempDir() + "/bars.asf";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "'color=c=red:s=80x240:r=25[a];color=c=lime:s=80x240:r=25[b];color=c=blue:s=80x240:r=25[c];"
        "color=c=white:s=80x240:r=25[d];[a][b][c][d]hstack=inputs=4[out0]' "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 120 -map 0:v -map 1:a -c:v wmv2 -b:v 400k -g 25 "
        "-c:a wmav2 -b:a 64k -ac 2 -f asf '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// The source's first picture as the decoder gives it, RGB rows.
std::vector<uint8_t> SourcePicture(const std::string& file) {
    const std::string raw = asftest::TempDir() + "/bars.rgb";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + file +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes = asftest::ReadFileBytes(raw);
    return bytes.size() == size_t(kSourceWidth * kSourceHeight * 3) ? bytes : std::vector<uint8_t>{};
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

QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32); }

bool Near(QRgb shown, const uint8_t* source, int tolerance) {
    return std::abs(qRed(shown) - source[0]) <= tolerance && std::abs(qGreen(shown) - source[1]) <= tolerance &&
           std::abs(qBlue(shown) - source[2]) <= tolerance;
}

// The picture of the window's media surface shows the source's bars: the middle of
// each bar, where the source's picture lands when fitted into the surface.
bool ShowsBars(const QImage& window, const QRect& surface, const std::vector<uint8_t>& source, std::string* why) {
    const double scale = std::min(double(surface.width()) / kSourceWidth, double(surface.height()) / kSourceHeight);
    const double left = surface.x() + (surface.width() - kSourceWidth * scale) / 2;
    const double top = surface.y() + (surface.height() - kSourceHeight * scale) / 2;
    for (int bar = 0; bar < kBars; ++bar)
        for (int row : {kSourceHeight / 4, kSourceHeight / 2, kSourceHeight * 3 / 4}) {
            const int sx = bar * (kSourceWidth / kBars) + kSourceWidth / kBars / 2;
            const uint8_t* expected = &source[size_t((row * kSourceWidth + sx) * 3)];
            const QRgb shown = window.pixel(int(left + (sx + 0.5) * scale), int(top + (row + 0.5) * scale));
            if (!Near(shown, expected, 40)) {
                if (why) {
                    char text[160];
                    std::snprintf(text, sizeof text, "bar %d row %d: shown %02x%02x%02x, source %02x%02x%02x", bar, row,
                                  qRed(shown), qGreen(shown), qBlue(shown), expected[0], expected[1], expected[2]);
                    *why = text;
                }
                return false;
            }
        }
    return true;
}

// The buffer bar is painted with the buffer map: its middle row is drawn across
// (an unpainted bar is black) and a good part of it is the green of the packet
// groups held (the map also spans the positions still to come).
bool BufferBarPainted(const QImage& window, const QRect& bar) {
    const int y = bar.y() + bar.height() / 2;
    int green = 0, drawn = 0;
    for (int x = bar.x(); x < bar.x() + bar.width(); ++x) {
        const QRgb p = window.pixel(x, y);
        green += qGreen(p) >= 60 && qGreen(p) > qRed(p) + 30 && qGreen(p) > qBlue(p) + 30 ? 1 : 0;
        drawn += qRed(p) + qGreen(p) + qBlue(p) > 60 ? 1 : 0;
    }
    return green * 10 >= bar.width() && drawn * 10 >= bar.width() * 9;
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

bool WaitForKad(TestNode& node) {
    return node
        .WaitFor([](const std::string& line) {
            const auto rest = node_test::After(line, "kad state ");
            const long state = rest ? std::strtol(rest->c_str(), nullptr, 10) : 0;
            return state >= 2 && state <= 11;
        })
        .has_value();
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
    ASSERT_TRUE(WaitForKad(a)) << a.Output();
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
    // Mesa's software OpenGL driver is unloaded at the program's end, and what it
    // keeps till then shows as leaks of an unknown module: the program's own
    // leaks are checked by the tests that run it without OpenGL.
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    const std::string keptLeakOptions = leakOptions ? leakOptions : "";
    setenv("LSAN_OPTIONS", (keptLeakOptions.empty() ? "" : keptLeakOptions + ":") .append("detect_leaks=0").c_str(), 1);
    program_test::ProgramChild program(folderP.Path(), options);
    if (leakOptions)
        setenv("LSAN_OPTIONS", keptLeakOptions.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
    ASSERT_TRUE(program.WaitForLine("running")) << program.Output();
    ASSERT_TRUE(program.WaitForLine("display opened")) << program.Output();

    // The publisher holds more than the half minute a player waits for.
    ASSERT_TRUE(a.WaitForCount("file " + na + " groups ", 35)) << a.Output() << "\nVLC:\n" << vlc.GetLog();

    const auto handedAt = Clock::now();
    options.arguments = {published->link};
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
