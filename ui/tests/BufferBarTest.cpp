// The buffer bar as pixels: runs of colours, strips per colour, the frame and
// the share of received blocks.
#include "ui/ZnBufferBar.h"
#include "ui/ZnCellPainter.h"

#include <gtest/gtest.h>

namespace {

uint32_t At(const std::vector<uint32_t>& pixels, int32_t width, int32_t x, int32_t y) {
    return pixels[size_t(y) * size_t(width) + size_t(x)];
}

TEST(BufferBarTest, CharactersHaveTheirColours) {
    const struct {
        char16_t c;
        uint32_t color;
    } cases[] = {
        {u'C', 0xFF8040}, {u'D', 0xFF8040}, {u'E', 0x4080FF}, {u'F', 0x004080}, {u'G', 0x00A000},
        {u'H', 0x00C000}, {u'I', 0x007000}, {u'J', 0xC0C0C0}, {u'K', 0x808080}, {u'O', 0x808080},
        {u'L', 0xFF80C0}, {u'M', 0xFF0080}, {u'N', 0x0000FF}, {u'Q', 0x0000B7}, {u'R', 0x0000B7},
        {u'S', 0xFF8040}, {u'\\', 0xFF0C06}, {u'A', 0x404040}, {u'P', 0x404040}, {u']', 0x404040},
        {u'a', 0x404040}, {u'B', 0x404040},
    };
    for (const auto& item : cases)
        EXPECT_EQ(GetBufferMapCharColor(item.c), item.color) << char(item.c);
}

TEST(BufferBarTest, RunsAndShare) {
    EXPECT_EQ(SplitBufferMapRuns(u"GGCDN"), (std::vector<ZnBufferBarRun>{
                                                {0, 2, 0x00A000}, {2, 4, 0xFF8040}, {4, 5, 0x0000FF}}));
    EXPECT_TRUE(SplitBufferMapRuns(u"").empty());
    EXPECT_EQ(FormatBufferShare(u"GGGG"), u"100.0%");
    EXPECT_EQ(FormatBufferShare(u"GNN"), u"33.3%");
    EXPECT_EQ(FormatBufferShare(u"NNN"), u"");
    EXPECT_EQ(FormatBufferShare(u""), u"");
}

TEST(BufferBarTest, OnlyGDrawsOneBarOfItsColourInsideTheFrame) {
    CZnBufferBarImageCache cache;
    const int32_t w = 40;
    const int32_t h = 12;
    const std::vector<uint32_t> cell = cache.Compose(u"GGGGGGGG", w, h);
    ASSERT_EQ(cell.size(), size_t(w * h));
    EXPECT_EQ(cache.GetStripCount(), 1u);
    // The frame.
    for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(At(cell, w, x, 0), 0x404040u);
        EXPECT_EQ(At(cell, w, x, h - 1), 0x404040u);
    }
    // The body starts at row 3 with the colour itself (0x00A000 is green 0xA0),
    // the top band is lighter, towards white.
    EXPECT_EQ(At(cell, w, 5, 3), 0x00A000u);
    const uint32_t band = At(cell, w, 5, 1);
    EXPECT_GT(band & 0xFF, 0x80u);          // blue well above the colour's 0
    EXPECT_GT((band >> 8) & 0xFF, 0xA0u);   // green lighter than 0xA0
    // The same across the width: one run.
    EXPECT_EQ(At(cell, w, 1, 5), At(cell, w, w - 2, 5));
}

TEST(BufferBarTest, RunsTakeTheirShareOfTheWidthAndStripsFollowTheSize) {
    CZnBufferBarImageCache cache;
    const int32_t w = 40;
    const int32_t h = 10;
    const std::vector<uint32_t> cell = cache.Compose(u"GGNN", w, h);
    EXPECT_EQ(At(cell, w, 10, 3), 0x00A000u);  // green, as 0x00RRGGBB
    EXPECT_EQ(At(cell, w, 30, 3), 0xFF0000u);  // 0x0000FF (BGR) is red
    EXPECT_EQ(At(cell, w, 19, 3), 0x00A000u);
    EXPECT_EQ(At(cell, w, 20, 3), 0xFF0000u);
    EXPECT_EQ(cache.GetStripCount(), 2u);  // the body's first row is the colour itself
    const std::vector<uint32_t> wider = cache.Compose(u"GGNN", 80, h);
    EXPECT_EQ(At(wider, 80, 60, 3), 0xFF0000u);
    EXPECT_TRUE(cache.Compose(u"", w, h).empty());
    EXPECT_TRUE(cache.Compose(u"G", 0, h).empty());
}

// As a list cell: the bar inside a one-pixel margin of the cell's background,
// the share written over it in white; an empty map leaves the background.
TEST(BufferBarTest, PaintedAsACellWithTheShareOnTop) {
    const int32_t w = 200;
    const int32_t h = 20;
    CZnBufferBarImageCache cache;
    const auto paint = [&](const std::u16string& map, bool selected, ZnCellWords& words) {
        std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0x123456);
        EXPECT_TRUE(PaintCell(ZnCellPainter::kBufferBar, pixels, w, h, {0, 0, w, h}, map, {selected, true}, words,
                              &cache));
        return pixels;
    };
    ZnCellWords words;
    const std::vector<uint32_t> full = paint(u"GGGGGGGGGG", false, words);
    EXPECT_EQ(At(full, w, 0, 0), CellBackgroundColor({}));
    EXPECT_EQ(At(full, w, 1, 1), 0x404040u);  // the frame
    EXPECT_EQ(At(full, w, 5, 4), 0x00A000u);  // the body's first row is the colour itself
    EXPECT_EQ(words.text, u"100.0%");
    EXPECT_EQ(words.color, 0xFFFFFFu);
    EXPECT_EQ(words.area.left, 1);
    EXPECT_EQ(words.area.bottom, h - 1);

    const std::vector<uint32_t> none = paint(u"NNNN", true, words);
    EXPECT_TRUE(words.text.empty());  // no block received: no text
    EXPECT_EQ(At(none, w, 0, 0), CellBackgroundColor({true, true}));

    const std::vector<uint32_t> empty = paint(u"", false, words);
    EXPECT_EQ(At(empty, w, 100, 10), CellBackgroundColor({}));
    EXPECT_TRUE(words.text.empty());
}

} // namespace
