// Window helpers that need no display: natural order, copied list text, column
// widths, gradients, anchors and text lists.
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageList.h"
#include "ui/ZnGradient.h"
#include "ui/ZnListHelpers.h"
#include "ui/ZnUiText.h"
#include "ui/ZnWindowLayout.h"

#include <gtest/gtest.h>

namespace {

// The result must be exactly -1, 0 or 1. Channel 2 comes before Channel 10 because 2 < 10,
// although '1' sorts before '2' as a character; x9y and x9z tie on 9 and are decided by the next
// letter. The run of nines exceeds 64 bits, so converting it to an integer would overflow.
TEST(CompareNatural, NumbersByValueLettersIgnoringCase) {
    const struct {
        std::u16string a, b;
        int expected;
    } cases[] = {
        {u"Channel 2", u"Channel 10", -1}, {u"Channel 10", u"Channel 2", 1}, {u"ABC", u"abc", 0},
        {u"a", u"b", -1},                  {u"x9y", u"x9z", -1},             {u"", u"a", -1},
        {u"v99999999999999999999999", u"v1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNatural(c.a, c.b), c.expected) << std::string(c.a.begin(), c.a.end());
}

// The flags pair with the rows by position: {true, false, true} leaves out row b. Cells are joined
// by tabs, and each line, the last one included, ends in a newline.
TEST(ListHelpers, CopiedTextHasTheHeaderAndTheSelectedRows) {
    EXPECT_EQ(CopyListAsText({u"Name", u"State"}, {{u"a", u"on"}, {u"b", u"off"}, {u"c", u"on"}}, {true, false, true}),
              u"Name\tState\na\ton\nc\ton\n");
}

TEST(ListHelpers, ColumnWidthsShareTheWidthByWeight) {
    // 20 pixels are taken off first, then a column gets weight * rest / sum: 100 * 400 / 200 = 200
    // and 50 * 400 / 200 = 100.
    EXPECT_EQ(ComputeColumnWidths({100, 50, 50}, 420), (std::vector<int16_t>{200, 100, 100}));
    // 20 pixels or narrower: one pixel shared out.
    EXPECT_EQ(ComputeColumnWidths({1, 1}, 20), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(ComputeColumnWidths({5}, 3), (std::vector<int16_t>{1}));
    // Weights summing to nothing divide by one.
    EXPECT_EQ(ComputeColumnWidths({0, 0}, 120), (std::vector<int16_t>{0, 0}));
}

// The edits are applied in order, each index meaning the list as the edits before it left it.
// Surplus items are deleted from the back, 2 and then 1, so no index shifts; in the third case the
// common item a stays and the rest is replaced from index 1.
TEST(ListHelpers, ComboItemsChangeOnlyWhereTheyDiffer) {
    using Edit = ZnComboEdit;
    using K = ZnComboEdit::Kind;
    const struct {
        std::vector<std::u16string> shown, wanted;
        std::vector<Edit> edits;
    } cases[] = {
        {{u"a", u"b"}, {u"a", u"b"}, {}},
        {{u"a", u"b", u"c"}, {u"a"}, {{K::kDelete, 2, {}}, {K::kDelete, 1, {}}}},
        {{u"a", u"b"}, {u"a", u"x", u"y"}, {{K::kDelete, 1, {}}, {K::kInsert, 1, u"x"}, {K::kInsert, 2, u"y"}}},
        {{}, {u"a"}, {{K::kInsert, 0, u"a"}}},
        {{u"a"}, {}, {{K::kDelete, 0, {}}}},
    };
    for (const auto& test : cases) {
        std::vector<std::u16string> shown = test.shown;
        EXPECT_EQ(SetComboItems(shown, test.wanted.data(), test.wanted.size()), test.edits);
        EXPECT_EQ(shown, test.wanted);
        // Applying the edits to the items as they were gives the wanted ones.
        std::vector<std::u16string> applied = test.shown;
        for (const Edit& edit : test.edits) {
            if (edit.kind == K::kDelete)
                applied.erase(applied.begin() + edit.index);
            else
                applied.insert(applied.begin() + edit.index, edit.text);
        }
        EXPECT_EQ(applied, test.wanted);
    }
}

// The two values compared are row data, not indexes: 80 belongs to row 1, channel 2, and 70 to row
// 0, Channel 10. So 80 against 70 gives -1 ascending and 1 descending. Where a row or a cell
// cannot be found the result is 0, a tie.
TEST(ListHelpers, RowsCompareByTheirDataNaturallyAndBothWays) {
    const std::vector<std::vector<std::u16string>> rows = {{u"Channel 10", u"b"}, {u"channel 2", u"a"}, {u"x"}};
    const std::vector<uint64_t> data = {70, 80, 90};
    EXPECT_EQ(FindItemByData(data, 80), 1);
    EXPECT_EQ(FindItemByData(data, 81), -1);
    const struct {
        uint64_t a, b;
        int32_t column;
        bool ascending;
        int expected;
    } cases[] = {
        {80, 70, 0, true, -1}, {80, 70, 0, false, 1}, {70, 80, 1, true, 1},
        {70, 81, 0, true, 0},  // a row that is gone
        {70, 90, 1, true, 0},  // a row without that column
        {70, 80, -1, true, 0},
    };
    for (const auto& test : cases)
        EXPECT_EQ(CompareItemsByColumn(rows, data, test.a, test.b, test.column, test.ascending), test.expected)
            << test.a << " " << test.b << " " << test.column;
}

// The last argument stands in for a missing key and is not the value to match: a lone 5 passes
// with 0. With a second item lacking the key, 5 is compared with 0 and fails, while a default of 5
// makes both equal.
TEST(ListHelpers, AllListItemsEqualTakesTheDefaultForAMissingKey) {
    ZnParamMessageList list;
    EXPECT_TRUE(AllListItemsEqual(list, PARAM_FILE_NUMBER, 0));
    list.AddTail().SetParamUInt(PARAM_FILE_NUMBER, 5);
    EXPECT_TRUE(AllListItemsEqual(list, PARAM_FILE_NUMBER, 0));
    list.AddTail();  // without the key
    EXPECT_FALSE(AllListItemsEqual(list, PARAM_FILE_NUMBER, 0));
    EXPECT_TRUE(AllListItemsEqual(list, PARAM_FILE_NUMBER, 5));
    list.AddTail().SetParamUInt(PARAM_FILE_NUMBER, 6);
    EXPECT_FALSE(AllListItemsEqual(list, PARAM_FILE_NUMBER, 5));
}

TEST(Gradient, InterpolationAndABilinearFill) {
    EXPECT_EQ(InterpolateColor(0x000000, 0xffffff, 1, 1, 1, 1), 0x7f7f7fu);
    EXPECT_EQ(InterpolateColor(0x102030, 0xffffff, 0, 5, 1, 1), 0x102030u);
    EXPECT_EQ(InterpolateColor(0x102030, 0x405060, 0, 0, 0, 0), 0x102030u);  // no weight: no division by zero
    std::vector<uint32_t> pixels(4 * 4, 0xdeadbe);
    FillGradient(pixels, 4, 4, 0x0000ff, 1, 0x0000ff, 1, 0xff0000, 0xff0000, {0, 0, 4, 4});
    EXPECT_EQ(pixels[0], 0x0000ffu);          // top row: the top colours
    EXPECT_EQ(pixels[3], 0x0000ffu);
    // Index 12 is column 0 of row 3, three quarters of the way down: 255 * 1 / 4 = 63 (0x3f) is
    // left of the top colour's low byte, and 255 * 3 / 4 = 191 (0xbf) has come from the bottom
    // colour's high byte.
    EXPECT_EQ(pixels[12] & 0xff, 0x3fu);      // bottom row: mostly the bottom colour
    EXPECT_EQ(pixels[12] >> 16, 0xbfu);
    EXPECT_EQ(pixels[12], pixels[15]);        // equal sides: a solid row
    // A rectangle outside the buffer is clipped, never written past it.
    FillGradient(pixels, 4, 4, 0, 1, 0, 1, 0, 0, {-10, -10, 100, 100});
    EXPECT_EQ(pixels[15], 0u);
}

// One hex digit of the flags rules one edge. The window grows by 100 and 60; rule 2 moves an edge
// by that, rule 3 by the shift of the centre from (200, 150) to (250, 180): 250 + 50 = 300 and 170
// + 30 = 200. Rule 4 puts an edge on the new centre, which leaves the button no size.
TEST(WindowLayout, AnchorRulesPerEdge) {
    const ZnEdges captured{100, 100, 300, 200};
    const ZnEdges grown{100, 100, 400, 260};  // 100 wider, 60 taller
    const ZnEdges button{250, 170, 290, 190};
    const struct {
        uint32_t flags;
        ZnEdges expected;
    } cases[] = {
        {0x1111, {250, 170, 290, 190}},  // near edges: stays
        {0x2222, {350, 230, 390, 250}},  // far edges: follows the right and bottom
        {0x2121, {250, 170, 390, 250}},  // grows both ways
        {0x3333, {300, 200, 340, 220}},  // keeps its distance to the centre
        {0x4444, {250, 180, 250, 180}},  // on the centre
        {0xf5f5, {250, 170, 290, 190}},  // 5 to 15: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnchorEdges(captured, grown, button, c.flags), c.expected) << std::hex << c.flags;
    const ZnEdges offset{1, 2, 3, 4};
    EXPECT_EQ(AnchorEdges(captured, grown, button, 0x1111, &offset), (ZnEdges{251, 172, 293, 194}));

    CZnWindowLayout layout;
    layout.Capture(captured, {{1, button}, {0, button}, {2, {110, 110, 290, 160}}});
    layout.Refresh(grown);
    EXPECT_FALSE(layout.AnchorControl(3, 0x2222));
    EXPECT_TRUE(layout.AnchorControl(1, 0x2222));
    EXPECT_TRUE(layout.AnchorControl(2, 0x1111));  // stays where it is: not moved
    const auto moves = layout.Apply();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].first, 1);
    EXPECT_EQ(moves[0].second, (ZnEdges{350, 230, 390, 250}));
    // The first Apply used up the move, so a second one without new anchors yields none.
    EXPECT_TRUE(layout.Apply().empty());
}

TEST(UiText, StreamTypesAndTextLists) {
    EXPECT_EQ(FormatStreamType(2), u"Real Stream(RTSP)");
    EXPECT_EQ(FormatStreamType(7), u"7");
    const std::vector<std::u16string> history{u"news", u"", u"\u041a\u0430\u043d\u0430\u043b", u"jazz"};
    const std::u16string encoded = EncodeTextList(history);
    // Each text becomes Base64 of its UTF-8 bytes, and semicolons join the pieces. The empty text
    // leaves no piece, so four texts give three.
    EXPECT_EQ(encoded, u"bmV3cw==;0JrQsNC90LDQuw==;amF6eg==");
    std::vector<std::u16string> decoded;
    DecodeTextList(u";" + encoded + u";;AA==;YWIAY2Q=", decoded);  // empty pieces, a zero byte
    EXPECT_EQ(decoded, (std::vector<std::u16string>{u"news", u"\u041a\u0430\u043d\u0430\u043b", u"jazz", u"ab"}));
    std::vector<std::u16string> texts{u"b", u"A", u"a", u"B"};
    SortTextListNoCase(texts);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"A", u"a", u"b", u"B"}));
    // b is in the list already and is left out; C is added, after which c counts as its duplicate.
    // Pairs such as A and a that were there before stay.
    MergeTextListNoCase(texts, {u"C", u"b", u"c"});
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"A", u"a", u"b", u"B", u"C"}));
}

} // namespace
