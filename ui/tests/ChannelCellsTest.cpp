// The channel manager's painted cells without a display: buffer-map runs, the
// cached strips, the level bars' pixels and the cell texts the display decodes.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "ui/ZnBufferBar.h"
#include "ui/ZnChannelCells.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pixels are stored row by row from the top; the caller must keep x and y inside the image, as
// nothing is checked here.
uint32_t At(const std::vector<uint32_t>& pixels, int32_t width, int32_t x, int32_t y) {
    return pixels[size_t(y) * size_t(width) + size_t(x)];
}

// Each channel within `tolerance` of the expected one.
bool Near(uint32_t pixel, uint32_t expected, uint32_t tolerance) {
    // Compares the three low bytes one at a time; the top byte is ignored.
    for (int shift : {0, 8, 16}) {
        const int32_t a = int32_t(pixel >> shift & 0xff);
        const int32_t b = int32_t(expected >> shift & 0xff);
        // The smaller value is subtracted from the larger, so the cast to unsigned cannot wrap.
        if (uint32_t(a > b ? a - b : b - a) > tolerance)
            return false;
    }
    return true;
}

// The second argument runs from 0, the colour unchanged, to 255, pure white. At 100 a channel of 0
// becomes 255 * 100 / 255 = 100, which is 0x64, and a channel of 0xFF stays as it is.
TEST(ChannelCells, BlendsTowardsWhite) {
    EXPECT_EQ(BlendWithWhite(0x000000, 255), 0xFFFFFFu);
    EXPECT_EQ(BlendWithWhite(0x00A000, 0), 0x00A000u);
    EXPECT_EQ(BlendWithWhite(0x0000FF, 100), 0x6464FFu);
}

TEST(ChannelCells, RunsMeetWithoutGapsAndEndAtTheRightEdge) {
    // One N followed by two G's, repeated: 120 blocks on 118 pixels. A block gets slightly less
    // than one pixel, so a run of a single N can round to no width at all.
    std::string map(120, 'G');
    for (size_t i = 0; i < map.size(); i += 3)
        map[i] = 'N';
    const std::vector<ZnBufferMapRun> runs = BufferMapRuns(map, 118);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().left, 0);
    EXPECT_EQ(runs.back().right, 118);
    // The right edge is exclusive, so equal neighbours mean neither a gap nor an overlap. Empty
    // runs stay in the list and keep this chain unbroken.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].left, runs[i - 1].right);
    // Some runs are narrower than a pixel and do not show.
    size_t empty = 0;
    for (const ZnBufferMapRun& run : runs)
        empty += run.right == run.left ? 1 : 0;
    EXPECT_GT(empty, 0u);

    // Equal blocks merge into one run, which reaches the full width.
    const std::vector<ZnBufferMapRun> one = BufferMapRuns(std::string(120, 'H'), 118);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].right, 118);
}

// GetBuildCount adds up over the life of the cache, so the test reads it after each paint to tell
// a reused strip from a new one.
TEST(ChannelCells, ProgressBarCopiesCachedStripsAndRebuildsThemOnResize) {
    CZnBarStripCache cache;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(PaintProgressBar(pixels, 40, 20, "GGGGNNNN", cache));
    // One strip per colour, not per block: eight blocks in two colours make two.
    EXPECT_EQ(cache.GetBuildCount(), 2u);
    EXPECT_EQ(At(pixels, 40, 0, 0), 0x404040u);    // frame
    EXPECT_EQ(At(pixels, 40, 39, 19), 0x404040u);
    EXPECT_EQ(At(pixels, 40, 10, 6), 0x00A000u);   // green run, pure colour at row 6
    EXPECT_EQ(At(pixels, 40, 30, 6), 0xFF0000u);   // 'N' is 0x0000FF as COLORREF: red
    EXPECT_EQ(At(pixels, 40, 10, 1), At(pixels, 40, 12, 1));  // one colour across a run
    // Near the top the colour is blended strongly with white: at 216 the green 0x00A000 becomes
    // about 0xD8F0D8. The tolerance of 12 leaves room for the gradient's own steps.
    EXPECT_TRUE(Near(At(pixels, 40, 10, 1), SwapRedBlue(BlendWithWhite(0x00A000, 216)), 12));
    ASSERT_TRUE(PaintProgressBar(pixels, 40, 20, "NNNNGGGG", cache));
    EXPECT_EQ(cache.GetBuildCount(), 2u);  // same size: strips reused
    // Just one colour is painted at the new width, so the count rises by one, from 2 to 3.
    ASSERT_TRUE(PaintProgressBar(pixels, 50, 20, "GGGG", cache));
    EXPECT_EQ(cache.GetBuildCount(), 3u);  // new size: built again
    EXPECT_FALSE(PaintProgressBar(pixels, 0, 20, "GG", cache));
    EXPECT_FALSE(PaintProgressBar(pixels, 40, 20, "", cache));
}

// The arguments after the size are the level, its maximum, the stale flag and the background.
TEST(ChannelCells, LevelBarsColourTheLevelAndGreyTheRest) {
    std::vector<uint32_t> pixels;
    const uint32_t background = 0xFFFFFF;
    // Level 55 of 100 on 100 pixels ends near x = 55, so x = 1 is inside the coloured part and x =
    // 70 outside. With a height of 28 the frame's top line is at row 28 - 11 = 17.
    ASSERT_TRUE(PaintLevelBar(pixels, 100, 28, 55, 100, false, background));
    EXPECT_EQ(At(pixels, 100, 50, 5), background);           // room for the word
    EXPECT_TRUE(Near(At(pixels, 100, 1, 20), 0x00FF00, 8));  // fresh bar starts green
    EXPECT_EQ(At(pixels, 100, 70, 20), 0x404040u);          // past the level: dark grey
    EXPECT_EQ(At(pixels, 100, 50, 17), 0x404040u);          // frame's top line at bottom - 11
    ASSERT_TRUE(PaintLevelBar(pixels, 100, 28, 40, 100, true, background));
    EXPECT_TRUE(Near(At(pixels, 100, 1, 20), 0x606060, 8));  // stale: grey pair
    ASSERT_TRUE(PaintLevelBar(pixels, 100, 28, 0, 10, false, background));
    EXPECT_EQ(At(pixels, 100, 1, 20), 0x404040u);           // level 0: all grey
    EXPECT_FALSE(PaintLevelBar(pixels, 0, 28, 5, 10, false, background));
}

TEST(ChannelCells, CellTextsEncodeAndDecode) {
    LoadBuiltInStringTable(GetAppProfile());
    // The map holds a 0x02 character on purpose. The encoded form uses that same value as its
    // separator, so the round trip shows that such a map survives.
    const ZnPaintedCell progress = ProgressCell(true, true, "GG\x02H", true, 67);
    ASSERT_EQ(progress.kind, ZnPaintedCell::Kind::kProgress);
    EXPECT_EQ(progress.text, u"67%");
    ZnPaintedCell decoded;
    ASSERT_TRUE(DecodePaintedCell(EncodePaintedCell(progress), decoded));
    EXPECT_EQ(decoded, progress);
    // Either flag being false gives a cell of kind kNone, whatever the map and percentage are.
    EXPECT_EQ(ProgressCell(false, true, "GG", true, 5).kind, ZnPaintedCell::Kind::kNone);
    EXPECT_EQ(ProgressCell(true, true, "GG", false, 5).kind, ZnPaintedCell::Kind::kNone);

    const struct {
        ZnPaintedCell::Kind kind;
        const char16_t* text;
        int32_t value;
        const char16_t* word;
    } levels[] = {
        {ZnPaintedCell::Kind::kQuality, u"100", 100, u"Perfect"}, {ZnPaintedCell::Kind::kQuality, u"55", 55, u"Normal"},
        {ZnPaintedCell::Kind::kQuality, u"-40", -40, u"Bad"},     {ZnPaintedCell::Kind::kQuality, u"0", 0, u"No Signal"},
        {ZnPaintedCell::Kind::kAudience, u"9", 9, u"Many"},       {ZnPaintedCell::Kind::kAudience, u"0", 0, u"Few"},
        {ZnPaintedCell::Kind::kAudience, u"-40", -9, u"Many"},
    };
    // Quality keeps its sign, so -40 stays -40 and reads "Bad", while the same text as an audience
    // is limited to -9 and reads "Many". Each cell must also come back equal from its encoded
    // text.
    for (const auto& c : levels) {
        const ZnPaintedCell cell = LevelCell(c.kind, c.text);
        EXPECT_EQ(cell.value, c.value);
        EXPECT_EQ(cell.text, c.word);
        ASSERT_TRUE(DecodePaintedCell(EncodePaintedCell(cell), decoded));
        EXPECT_EQ(decoded, cell);
    }
    // Text that is empty or does not start as a number gives no painted cell.
    EXPECT_EQ(LevelCell(ZnPaintedCell::Kind::kQuality, u"").kind, ZnPaintedCell::Kind::kNone);
    EXPECT_EQ(LevelCell(ZnPaintedCell::Kind::kQuality, u"x1").kind, ZnPaintedCell::Kind::kNone);
    // Among the refused texts are a plain name, the opening mark alone, a kind letter with no
    // number and a number too large for 32 bits. An ordinary cell text is therefore not mistaken
    // for a painted one.
    for (const char16_t* text : {u"Jazz", u"\x01", u"\x01Z1\x02\x02", u"\x01P1\x02zz\x02", u"\x01P1\x02abc\x02",
                                 u"\x01Q\x02\x02", u"\x01P99999999999\x02\x02"})
        EXPECT_FALSE(DecodePaintedCell(text, decoded));
}

} // namespace
