// What the channel manager shows of a channel: icons, column texts, order and
// the filter, each from a file information message as the transceiver lists it.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"
#include "ui/ZnChannelRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A reading with its age, which a record carries as two separate parameters. The limit between
// fresh and stale is not the same everywhere: at 86400 the quality text still counts as fresh,
// while the icon and the sort order already treat it as stale.
struct Aged {
    uint32_t value;
    uint32_t age;
};

// Builds the smallest record the tests share. An omitted reading leaves both its value and its age
// out of the message, so "no value" stays distinct from a value of zero.
CZnParamMessage Channel(std::optional<Aged> quality = std::nullopt, std::optional<Aged> audience = std::nullopt) {
    CZnParamMessage record;
    record.SetParamUInt(PARAM_FILE_NUMBER, 1);
    record.SetParamString(PARAM_DISPLAY_NAME, u"Jazz One");
    record.SetParamString(PARAM_GENRE, u"Jazz");
    if (quality) {
        record.SetParamUInt(PARAM_QUALITY, quality->value);
        record.SetParamUInt(PARAM_QUALITY_AGE, quality->age);
    }
    if (audience) {
        record.SetParamUInt(PARAM_AUDIENCE_COUNT, audience->value);
        record.SetParamUInt(PARAM_AUDIENCE_AGE, audience->age);
    }
    return record;
}

// Cuts each UTF-16 unit down to one char, so it is right for ASCII only, which is all these tests
// pass in.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class ChannelRecordTest : public ::testing::Test {
protected:
    // The expected words, such as "Stopped" and "Paused", are looked up in the string table, so it
    // has to be filled before a test body runs.
    void SetUp() override { LoadBuiltInStringTable(GetAppProfile()); }
};

TEST_F(ChannelRecordTest, QualityAndAudienceTextsMarkStaleValues) {
    const struct {
        Aged quality;
        // Quality is given in tenths and rounded: 995 is 99.5 and shows 100, 554 is 55.4 and shows
        // 55. A stale value gets a minus in front, except when it rounds to 0, as 4 does.
        const char* expected;
    } qualities[] = {{{995, 10}, "100"}, {{995, 86400}, "100"}, {{995, 86401}, "-100"},
                     {{4, 10}, "0"},     {{4, 86401}, "0"},     {{554, 0}, "55"}};
    for (const auto& c : qualities)
        EXPECT_EQ(Narrow(ChannelColumnText(Channel(c.quality), kChannelColumnQuality)), c.expected)
            << c.quality.value << "/" << c.quality.age;
    const struct {
        Aged audience;
        // The audience figure is a magnitude, equal to the count of binary digits: 300 lies
        // between 256 and 511 and gives 9, 3 gives 2, 4 gives 3. Zero stays 0, and age 90000 adds
        // the minus.
        const char* expected;
    } audiences[] = {{{300, 5}, "9"}, {{1, 5}, "1"}, {{0, 5}, "0"}, {{3, 5}, "2"}, {{4, 90000}, "-3"}};
    for (const auto& c : audiences)
        EXPECT_EQ(Narrow(ChannelColumnText(Channel(std::nullopt, c.audience), kChannelColumnAudience)), c.expected)
            << c.audience.value;
    // A value without its age is not shown.
    CZnParamMessage halfQuality = Channel();
    halfQuality.SetParamUInt(PARAM_QUALITY, 900);
    EXPECT_EQ(ChannelColumnText(halfQuality, kChannelColumnQuality), u"");
}

TEST_F(ChannelRecordTest, ProgressShowsTheMapOfARunningFileElseItsState) {
    CZnParamMessage record = Channel();
    // One record is changed step by step from here on, so each expectation depends on every
    // parameter set before it, and the order of the steps matters.
    record.SetParamUInt(PARAM_FILE_STATE, 10);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Stopped");
    record.SetParamUInt(PARAM_FILE_STATE, 20);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Running");
    // A running file whose source refused it names the answer.
    record.SetParamString(PARAM_FILE_STATE_TEXT, u"404 Not Found");
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"404 Not Found");
    // The refusal text is still in the record, but a stopped file shows its state instead.
    record.SetParamUInt(PARAM_FILE_STATE, 10);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Stopped");
    record.SetParamUInt(PARAM_FILE_STATE, 20);
    // One whose source sends nothing readable says so in short; a refusal since goes first.
    record.SetParamUInt(PARAM_SOURCE_UNREADABLE, 1);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"404 Not Found");
    // An empty state text counts as no refusal, which lets the unreadable mark come through.
    record.SetParamString(PARAM_FILE_STATE_TEXT, u"");
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Unreadable");
    EXPECT_EQ(SourceAnswerText(record), u"Source sends no stream this program can read");
    // A mark of zero means the same as no mark at all.
    record.SetParamUInt(PARAM_SOURCE_UNREADABLE, 0);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Running");
    // The map is printed as two hex digits per byte: G is 0x47 and H is 0x48, hence 474748.
    record.SetParamBinary(PARAM_BUFFER_MAP, "GGH", 3);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"474748");
    // The map stays in the record, yet a state other than running hides it.
    record.SetParamUInt(PARAM_FILE_STATE, 15);
    EXPECT_EQ(ChannelColumnText(record, kChannelColumnProgress), u"Paused");
}

TEST_F(ChannelRecordTest, BitrateIsCompactAndEmptyForZero) {
    const struct {
        uint32_t bitrate;
        // Units step by 1024, with a decimal only where needed: 9728 / 1024 is 9.5K, 40960 / 1024
        // is 40K, and 9961472 / 1048576 is 9.5M. Below 1024 the plain number is shown.
        const char* expected;
    } cases[] = {{0, ""}, {512, "512"}, {9728, "9.5K"}, {40960, "40K"}, {9961472, "9.5M"}};
    for (const auto& c : cases) {
        CZnParamMessage record = Channel();
        record.SetParamUInt(PARAM_BITRATE, c.bitrate);
        EXPECT_EQ(Narrow(ChannelColumnText(record, kChannelColumnBitrate)), c.expected);
    }
    // A missing bitrate reads like a bitrate of zero.
    EXPECT_EQ(ChannelColumnText(Channel(), kChannelColumnBitrate), u"");
}

TEST_F(ChannelRecordTest, RequiredTextsThrowWhenMissing) {
    CZnParamMessage record;
    record.SetParamUInt(PARAM_FILE_NUMBER, 3);
    bool threw = false;
    try {
        // The name is a required text, so asking for it in a record without one throws rather than
        // returning an empty string.
        ChannelColumnText(record, kChannelColumnName);
    } catch (CZnSimpleException* error) {
        threw = true;
        // The exception is thrown as a pointer, so whoever catches it must delete it. That is why
        // the test catches by hand and keeps a flag.
        delete error;
    }
    EXPECT_TRUE(threw);
    // The publisher is optional: its absence gives an empty text and no exception.
    EXPECT_EQ(ChannelColumnText(Channel(), kChannelColumnPublisher), u"");
}

TEST_F(ChannelRecordTest, IconByOwnershipLockAndSignal) {
    const struct {
        uint32_t owned, kind, locked;
        std::optional<Aged> quality;
        // The index is a sum: 1 if locked, 2 if owned, 4 without a good signal. Owned, locked and
        // stale gives 2 + 1 + 4 = 7. A missing quality, a low one (200) and an old one (age 86400)
        // all count as no good signal. Kind 2 gets no icon, shown as -1.
        int32_t expected;
    } cases[] = {
        {0, 1, 0, Aged{900, 10}, 0},    {0, 1, 1, Aged{900, 10}, 1},   {1, 1, 0, Aged{900, 10}, 2},
        {1, 1, 1, Aged{900, 10}, 3},    {0, 1, 0, std::nullopt, 4},    {0, 1, 1, Aged{200, 10}, 5},
        {1, 1, 0, Aged{900, 86400}, 6}, {1, 1, 1, Aged{900, 90000}, 7}, {1, 2, 0, Aged{900, 10}, -1},
    };
    for (const auto& c : cases) {
        CZnParamMessage record = Channel(c.quality);
        record.SetParamUInt(PARAM_OWNED, c.owned);
        record.SetParamUInt(PARAM_FILE_KIND, c.kind);
        record.SetParamUInt(PARAM_LOCKED, c.locked);
        EXPECT_EQ(GetFileIconIndex(record), c.expected) << c.owned << c.kind << c.locked;
    }
}

TEST_F(ChannelRecordTest, NumericColumnsOrderByClassThenValue) {
    const CZnParamMessage none = Channel();
    // Its value is the highest of all here, so only the class comparison can put it below the
    // fresh 100.
    const CZnParamMessage staleHigh = Channel(Aged{990, 86400});
    const CZnParamMessage freshLow = Channel(Aged{100, 5});
    const CZnParamMessage freshHigh = Channel(Aged{900, 5});
    EXPECT_LT(CompareChannelRecords(&none, &staleHigh, kChannelColumnQuality), 0);
    EXPECT_LT(CompareChannelRecords(&staleHigh, &freshLow, kChannelColumnQuality), 0);
    EXPECT_LT(CompareChannelRecords(&freshLow, &freshHigh, kChannelColumnQuality), 0);
    // A null record ranks with one that has no value, so the two tie instead of failing.
    EXPECT_EQ(CompareChannelRecords(nullptr, &none, kChannelColumnQuality), 0);

    CZnParamMessage running = Channel();
    running.SetParamUInt(PARAM_FILE_STATE, 20);
    running.SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 40);
    // The copy keeps the running state, so the fill percentage alone decides between the two.
    CZnParamMessage fuller = running;
    fuller.SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 80);
    CZnParamMessage stopped = Channel();
    stopped.SetParamUInt(PARAM_FILE_STATE, 10);
    EXPECT_GT(CompareChannelRecords(&running, &stopped, kChannelColumnProgress), 0);
    EXPECT_LT(CompareChannelRecords(&running, &fuller, kChannelColumnProgress), 0);
    EXPECT_GT(CompareChannelRecords(&running, nullptr, kChannelColumnProgress), 0);
    // Both records carry the name "Jazz One", so they tie here despite their different progress.
    EXPECT_EQ(CompareChannelRecords(&running, &stopped, kChannelColumnName), 0);  // text columns compare texts
}

TEST_F(ChannelRecordTest, FilterByGenreKeyAndText) {
    const auto channel = [](const char16_t* name, const char16_t* genre, const char16_t* description) {
        CZnParamMessage record;
        record.SetParamString(PARAM_DISPLAY_NAME, name);
        record.SetParamString(PARAM_GENRE, genre);
        record.SetParamString(PARAM_DESCRIPTION, description);
        // The keywords are the same in every record, so a search for "football" can be met by them
        // alone, not by name, genre or description.
        record.SetParamString(PARAM_KEYWORDS, u"live;football");
        return record;
    };
    const struct {
        CZnParamMessage record;
        bool genreFilter;
        const char16_t* key;
        const char16_t* text;
        // The genre must equal the key as a whole, ignoring case: "SPORTS" passes, while "Sports
        // Extra" is hidden although its name contains "cup". The text may then be found in name,
        // description or keywords. Without the genre filter the genre is ignored, and an empty
        // text hides nothing.
        bool hidden;
    } cases[] = {
        {channel(u"Cup Final", u"SPORTS", u""), true, u"sports", u"", false},
        {channel(u"Cup Final", u"Sports Extra", u""), true, u"sports", u"cup", true},
        {channel(u"Cup Final", u"Sports", u""), true, u"sports", u"cup", false},
        {channel(u"League", u"Sports", u"the cup round"), true, u"sports", u"cup", false},
        {channel(u"League", u"Sports", u""), true, u"sports", u"cup", true},
        {channel(u"League", u"Sports", u""), false, u"", u"football", false},
        {channel(u"League", u"News", u""), false, u"", u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelHiddenByFilter(c.record, c.genreFilter, c.key, c.text), c.hidden)
            << Narrow(c.record.GetParamString(PARAM_DISPLAY_NAME)) << " " << Narrow(c.text);
}

TEST_F(ChannelRecordTest, SortDirections) {
    EXPECT_TRUE(ColumnNaturallyAscending(kChannelColumnName));
    EXPECT_FALSE(ColumnNaturallyAscending(kChannelColumnBitrate));
    // The natural direction and the direction of a first click are separate answers: bitrate is
    // not naturally ascending, yet a click on its header starts ascending.
    EXPECT_TRUE(HeaderClickStartsAscending(kChannelColumnBitrate));
    EXPECT_FALSE(HeaderClickStartsAscending(kChannelColumnProgress));
    EXPECT_EQ(TrimWhiteSpace(u"  cup \t"), u"cup");
}

} // namespace
