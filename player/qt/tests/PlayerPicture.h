#pragma once
// The colour bars that the player window tests play: an ASF file of four solid
// bars made by ffmpeg, its first picture as the decoder gives it, and whether a
// window's picture shows them and paints its buffer bar, read from the screen.
#include "transceiver/tests/AsfTestFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace player_picture {

constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 240;
constexpr int kBars = 4;
constexpr int32_t kSurfaceId = 40001;
constexpr int32_t kBufferBarId = 1096;

// The clock strip of bars made with one: along the top, kClockBits blocks on black,
// block i white when bit i of the whole seconds of the source's time is set.
constexpr int kClockBits = 10;
constexpr int kClockBlock = kSourceWidth / kClockBits;
constexpr int kClockHeight = 24;

inline std::string ClockStripFilters() {
    std::string filters = ",drawbox=x=0:y=0:w=" + std::to_string(kSourceWidth) + ":h=" +
                          std::to_string(kClockHeight) + ":color=black:t=fill";
    for (int bit = 0; bit < kClockBits; ++bit) {
        // Bit i of floor(t), written without commas: floor(t/2^i) - 2 floor(t/2^(i+1)).
        const std::string low = std::to_string(1 << bit), high = std::to_string(2 << bit);
        filters += ",drawbox=x=" + std::to_string(bit * kClockBlock) + ":y=0:w=" +
                   std::to_string(kClockBlock) + ":h=" + std::to_string(kClockHeight) +
                   ":color=white:t=fill:enable=floor(t/" + low + ")-2*floor(t/" + high + ")";
    }
    return filters;
}

// Four solid bars (red, green, blue, white) with a tone, as ASF (two minutes unless
// told otherwise), with the source's clock along the top when asked.
inline std::string MakeBarsFile(int seconds = 120, bool clock = false) {
    const std::string path = asftest::TempDir() + "/bars.asf";
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "'color=c=red:s=80x240:r=25[a];color=c=lime:s=80x240:r=25[b];color=c=blue:s=80x240:r=25[c];"
        "color=c=white:s=80x240:r=25[d];[a][b][c][d]hstack=inputs=4" + (clock ? ClockStripFilters() : std::string()) +
        "[out0]' "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) + " -map 0:v -map 1:a -c:v wmv2 -b:v 400k -g 25 "
        "-c:a wmav2 -b:a 64k -ac 2 -f asf '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// The source's first picture as the decoder gives it, RGB rows.
inline std::vector<uint8_t> SourcePicture(const std::string& file) {
    const std::string raw = asftest::TempDir() + "/bars.rgb";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + file +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes = asftest::ReadFileBytes(raw);
    return bytes.size() == size_t(kSourceWidth * kSourceHeight * 3) ? bytes : std::vector<uint8_t>{};
}

inline QImage GrabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32); }

inline bool Near(QRgb shown, const uint8_t* source, int tolerance) {
    return std::abs(qRed(shown) - source[0]) <= tolerance && std::abs(qGreen(shown) - source[1]) <= tolerance &&
           std::abs(qBlue(shown) - source[2]) <= tolerance;
}

// The picture of the window's media surface shows the source's bars: the middle of
// each bar, where the source's picture lands when fitted into the surface.
inline bool ShowsBars(const QImage& window, const QRect& surface, const std::vector<uint8_t>& source, std::string* why) {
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

// Where a point of the source's picture lands on the screen, fitted into the surface.
inline QPoint SourcePoint(const QRect& surface, double sx, double sy) {
    const double scale = std::min(double(surface.width()) / kSourceWidth, double(surface.height()) / kSourceHeight);
    const double left = surface.x() + (surface.width() - kSourceWidth * scale) / 2;
    const double top = surface.y() + (surface.height() - kSourceHeight * scale) / 2;
    return QPoint(int(left + sx * scale), int(top + sy * scale));
}

// The seconds of the source's clock strip shown on the screen; false unless every
// block is plainly black or white (no picture, or one in passing).
inline bool ReadClock(const QImage& window, const QRect& surface, int* seconds) {
    int value = 0;
    for (int bit = 0; bit < kClockBits; ++bit) {
        const QRgb p = window.pixel(SourcePoint(surface, (bit + 0.5) * kClockBlock, kClockHeight / 2.0));
        const int level = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
        if (level > 60 && level < 195)
            return false;
        value |= level >= 195 ? 1 << bit : 0;
    }
    *seconds = value;
    return true;
}

// The buffer bar is painted with the buffer map: its middle row is drawn across
// (an unpainted bar is black) and at least `heldPercent` of it (one column at
// least) is the green of the packet groups held (the map also spans the
// positions still to come).
inline bool BufferBarPainted(const QImage& window, const QRect& bar, int heldPercent = 10) {
    const int y = bar.y() + bar.height() / 2;
    int green = 0, drawn = 0;
    for (int x = bar.x(); x < bar.x() + bar.width(); ++x) {
        const QRgb p = window.pixel(x, y);
        green += qGreen(p) >= 60 && qGreen(p) > qRed(p) + 30 && qGreen(p) > qBlue(p) + 30 ? 1 : 0;
        drawn += qRed(p) + qGreen(p) + qBlue(p) > 60 ? 1 : 0;
    }
    return green > 0 && green * 100 >= bar.width() * heldPercent && drawn * 10 >= bar.width() * 9;
}

} // namespace player_picture
