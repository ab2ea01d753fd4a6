// The buffer bar: the colours of the buffer map, when the bar is drawn at all,
// and what it paints while buffering and while playing.
#include "player/ZnBufferBar.h"
#include "ui/ZnBufferBar.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "player/ZnPlayerStage.h"
#include "transceiver/ZnFtBufferMap.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The width makes the expected columns whole numbers: 30 seconds of buffer span 120 columns at 4 a
// second, and the 8 letters of the playing test take 15 columns each.
constexpr int32_t kWidth = 120;
constexpr int32_t kHeight = 30;
const ZnPixelRect kClient{0, 0, kWidth, kHeight};
constexpr int32_t kMiddle = 15;  // the middle row of the area (5 to 25)

// A file's information as the transceiver puts it: the map through its own encoder.
CZnParamMessage RunningDetail(const std::string& letters, int32_t percent, int32_t bufferedSeconds) {
    CZnParamMessage detail;
    // The spec is given only for a channel in state 20. The stopped case below starts from this
    // same detail and overwrites the state with 10.
    detail.SetParamUInt(PARAM_FILE_STATE, 20);
    ZnFtBufferMap map;
    map.letters = letters;
    map.percent = percent;
    map.held = int32_t(letters.size());
    map.bufferedSeconds = bufferedSeconds;
    PutBufferMapParams(map, detail);
    return detail;
}

TEST(BufferBar, DrawnOnlyForARunningChannelWithAMapAndItsFill) {
    EXPECT_FALSE(BufferBarSpecOf(nullptr, 0));
    CZnParamMessage detail = RunningDetail("GGH", 67, 2);
    const std::optional<ZnBufferBarSpec> playing = BufferBarSpecOf(&detail, CZnPlayerStage::STAGE_STATE_PLAYING);
    ASSERT_TRUE(playing);
    EXPECT_TRUE(playing->playing);
    EXPECT_EQ(playing->map, u"GGH");
    EXPECT_EQ(playing->fillPercent, 67u);
    EXPECT_EQ(playing->bufferedSeconds, 2u);
    // The stage decides only the playing flag here: the same detail still yields a spec while
    // announcing, but one that is painted as buffering.
    EXPECT_FALSE(BufferBarSpecOf(&detail, CZnPlayerStage::STAGE_STATE_ANNOUNCING)->playing);

    CZnParamMessage empty = RunningDetail("", 0, 0);
    EXPECT_FALSE(BufferBarSpecOf(&empty, 0));
    CZnParamMessage stopped = RunningDetail("G", 100, 1);
    stopped.SetParamUInt(PARAM_FILE_STATE, 10);
    EXPECT_FALSE(BufferBarSpecOf(&stopped, 0));
    // This detail is filled by hand because RunningDetail also puts the percentage. A map without
    // its fill must give no spec.
    CZnParamMessage noFill;
    noFill.SetParamUInt(PARAM_FILE_STATE, 20);
    noFill.SetParamBinary(PARAM_BUFFER_MAP, "GGH", 3);
    EXPECT_FALSE(BufferBarSpecOf(&noFill, 0));
}

TEST(BufferBar, WhileBufferingTheFilledPartGrowsToThirtySecondsAndIsLabelled) {
    struct Case {
        uint32_t seconds;
        int32_t filledTo;  // first column of the empty part
        std::u16string label;
    };
    // 15 seconds fill 15 * 120 / 30 = 60 columns and read 50%. 29 seconds fill 116 columns, and
    // 96.67 is cut to 96% rather than rounded up. 45 seconds are capped at the full width and
    // 100%.
    const Case cases[] = {{0, 0, u"0%"}, {15, 60, u"50%"}, {29, 116, u"96%"}, {30, 120, u"100%"}, {45, 120, u"100%"}};
    for (const Case& c : cases) {
        // Each case paints into a fresh white buffer, so colour from a longer fill cannot satisfy
        // a later check.
        std::vector<uint32_t> pixels(size_t(kWidth * kHeight), 0xFFFFFF);
        ZnBufferBarSpec spec;
        spec.map = u"G";
        spec.bufferedSeconds = c.seconds;
        EXPECT_EQ(PaintBufferBar(pixels, kWidth, kHeight, kClient, spec), c.label);
        // With nothing filled, the index would fall on the last pixel of the row above, so the
        // check is left out for 0 seconds.
        if (c.filledTo > 0) {
            EXPECT_EQ(pixels[size_t(kMiddle * kWidth + c.filledTo - 1)], SwapRedBlue(0x00A000)) << c.seconds;
        }
        // A full bar has no empty column. Index 120 would be the first pixel of the next row.
        if (c.filledTo < kWidth) {
            EXPECT_NE(pixels[size_t(kMiddle * kWidth + c.filledTo)], SwapRedBlue(0x00A000)) << c.seconds;
        }
        // 5 pixels stay untouched at the top and the bottom.
        EXPECT_EQ(pixels[size_t(2 * kWidth + 60)], 0xFFFFFFu);
        EXPECT_EQ(pixels[size_t(27 * kWidth + 60)], 0xFFFFFFu);
    }
}

TEST(BufferBar, WhilePlayingTheMapIsDrawnAsRunsOfColour) {
    std::vector<uint32_t> pixels(size_t(kWidth * kHeight), 0xFFFFFF);
    ZnBufferBarSpec spec;
    spec.playing = true;
    spec.map = u"GGGGNNAA";  // runs of 60, 30 and 30 pixels
    spec.fillPercent = 75;
    // While playing, the label is the fill percentage handed over in the spec, not one worked out
    // from the buffered seconds.
    EXPECT_EQ(PaintBufferBar(pixels, kWidth, kHeight, kClient, spec), u"75%");
    const uint32_t* row = &pixels[size_t(kMiddle * kWidth)];
    EXPECT_EQ(row[0], SwapRedBlue(0x00A000));
    EXPECT_EQ(row[59], SwapRedBlue(0x00A000));
    // The first blue column is 60, straight after the four G letters at 15 columns each. Checking
    // both ends of each run catches a boundary that is off by one.
    EXPECT_EQ(row[60], SwapRedBlue(0x0000FF));
    EXPECT_EQ(row[89], SwapRedBlue(0x0000FF));
    EXPECT_EQ(row[90], SwapRedBlue(0x404040));
    EXPECT_EQ(row[119], SwapRedBlue(0x404040));
    // The top row is the strips' common top colour.
    EXPECT_EQ(pixels[size_t(5 * kWidth + 10)], pixels[size_t(5 * kWidth + 100)]);
}

TEST(BufferBar, AnAreaWithoutRoomPaintsNothing) {
    std::vector<uint32_t> pixels(size_t(kWidth * kHeight), 0xFFFFFF);
    ZnBufferBarSpec spec;
    spec.map = u"G";
    // The 5 untouched rows at the top and the bottom use up a height of 10, which leaves no row
    // for the strip.
    EXPECT_EQ(PaintBufferBar(pixels, kWidth, kHeight, ZnPixelRect{0, 0, kWidth, 10}, spec), u"");
    EXPECT_EQ(PaintBufferBar(pixels, kWidth, kHeight, ZnPixelRect{10, 0, 10, kHeight}, spec), u"");
    // The whole buffer is compared, since an empty label alone would not reveal stray painting.
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0xFFFFFFu);
}

} // namespace

namespace {

TEST(BufferBar, TheDisplayCommandCarriesTheSpecAndMalformedOnesAreRefused) {
    ZnBufferBarSpec spec;
    spec.playing = true;
    spec.map = u"GHN";
    spec.fillPercent = 67;
    spec.bufferedSeconds = 12;
    const std::optional<ZnBufferBarSpec> back = BufferBarSpecFromArgs(BufferBarArgs(spec));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->playing);
    EXPECT_EQ(back->map, u"GHN");
    EXPECT_EQ(back->fillPercent, 67u);
    EXPECT_EQ(back->bufferedSeconds, 12u);
    // The refused forms are no arguments, a lone command word, another command word, an empty
    // number, a negative number, and 99999999999, which is beyond the 4294967295 that 32 bits can
    // hold.
    const std::vector<std::vector<std::u16string>> malformed = {
        {},
        {kBufferBarCommand},
        {u"other", u"1", u"G", u"1", u"1"},
        {kBufferBarCommand, u"1", u"G", u"", u"1"},
        {kBufferBarCommand, u"1", u"G", u"-1", u"1"},
        {kBufferBarCommand, u"1", u"G", u"1", u"99999999999"},
    };
    for (const auto& args : malformed)
        EXPECT_FALSE(BufferBarSpecFromArgs(args)) << args.size();
}

} // namespace
