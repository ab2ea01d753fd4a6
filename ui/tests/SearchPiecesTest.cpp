// The search dialog's rows and history, the publish dialog's checks, and the
// display pieces they use, without a window.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "platform/Utf.h"
#include "ui/ZnChineseVariants.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnSearchGauge.h"
#include "ui/ZnSearchHistory.h"
#include "ui/ZnSearchResultRow.h"
#include "ui/ZnUiText.h"
#include "ui/ZnWindowMirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Stores one number with the given age in seconds. A failed ASSERT_TRUE in a helper marks the test
// as failed but returns from the helper only, so the test goes on.
void SetInt(CZnKadFileAlias& alias, int32_t attribute, int64_t value, uint32_t age) {
    CZnVariant variant;
    variant.SetInt64(value);
    ASSERT_TRUE(alias.AddSubAttribute(attribute, 1, 0, age, 3600, variant));
}

void SetText(CZnKadFileAlias& alias, int32_t attribute, const char16_t* text, uint32_t age = 60) {
    CZnVariant variant;
    variant.SetString(text);
    ASSERT_TRUE(alias.AddSubAttribute(attribute, 1, 0, age, 3600, variant));
}

// Makes the alias one that search rows are built for: type 1 fills the cells, while another type
// such as 3 leaves them empty. The file name set here is what the name column falls back to.
CZnKadFileAlias& Channel(CZnKadFileAlias& alias, int32_t type = 1) {
    alias.fileType = type;
    alias.fileName = u"file name";
    alias.ownerName = u"owner";
    return alias;
}

TEST(SearchResultRow, QualityAndAudienceShowNegatedOnceStale) {
    struct Case {
        int64_t quality;
        uint32_t qualityAge;
        int64_t audience;
        uint32_t audienceAge;
        std::u16string qualityText;
        std::u16string audienceText;
    };
    // Quality is in thousandths and shown as a rounded percentage: 955 gives 96. Audience is shown
    // as its number of binary digits: 5 is 101, so 3, and 40 is 101000, so 6. Either one gets a
    // minus sign when older than 86400 seconds; the second case has one value on that limit and
    // the other a second past it.
    const Case cases[] = {
        {955, 100000, 5, 100, u"-96", u"3"},  // stale quality, fresh audience of 5 (3 bits)
        {955, 86400, 40, 86401, u"96", u"-6"},  // a day old still shows as fresh
        {0, 10, 0, 10, u"0", u"0"},
        {1000, 10, 1, 10, u"100", u"1"},
    };
    for (const Case& c : cases) {
        CZnKadFileAlias alias;
        Channel(alias);
        SetInt(alias, FILE_ATTR_QUALITY, c.quality, c.qualityAge);
        SetInt(alias, FILE_ATTR_AUDIENCE_NUM, c.audience, c.audienceAge);
        const ZnSearchResultRow row = MakeSearchResultRow(alias, 7);
        EXPECT_EQ(row.index, 7u);
        // The streamed values name the failing case, as all cases share these lines.
        EXPECT_EQ(row.cells[kSearchColumnQuality], c.qualityText) << c.quality << "/" << c.qualityAge;
        EXPECT_EQ(row.cells[kSearchColumnAudience], c.audienceText) << c.audience << "/" << c.audienceAge;
    }
}

TEST(SearchResultRow, NamesFallBackAndOtherTypesStayEmpty) {
    // With both a name and a name alias present, the alias wins the name column.
    CZnKadFileAlias named;
    Channel(named);
    SetText(named, FILE_ATTR_NAME, u"Jazz Radio");
    SetText(named, FILE_ATTR_NAME_ALIAS, u"Jazz");
    SetText(named, FILE_ATTR_GENRE, u"Radio");
    SetInt(named, FILE_ATTR_BITRATE, 0, 30);
    ZnSearchResultRow row = MakeSearchResultRow(named, 1);
    EXPECT_EQ(row.cells[kSearchColumnName], u"Jazz");
    EXPECT_EQ(row.cells[kSearchColumnGenre], u"Radio");
    EXPECT_EQ(row.cells[kSearchColumnBitrate], u"");  // no text for 0
    EXPECT_EQ(row.cells[kSearchColumnQuality], u"");  // missing
    // With no quality attribute the icon is 1, the same one that weak or old values get in the
    // icon test.
    EXPECT_EQ(row.icon, 1);

    // No name attributes at all, so the alias's own file name is shown.
    CZnKadFileAlias bare;
    Channel(bare);
    EXPECT_EQ(MakeSearchResultRow(bare, 2).cells[kSearchColumnName], u"file name");

    // The name attribute is set on purpose: the row has to stay empty because of the type, not for
    // lack of data.
    CZnKadFileAlias movie;
    Channel(movie, 3);
    SetText(movie, FILE_ATTR_NAME, u"A movie");
    const ZnSearchResultRow empty = MakeSearchResultRow(movie, 3);
    EXPECT_TRUE(std::all_of(empty.cells.begin(), empty.cells.end(), [](const auto& cell) { return cell.empty(); }));
}

TEST(SearchResultRow, IconsFollowQualityAudienceAndAge) {
    struct Case {
        int64_t quality;
        int64_t audience;
        uint32_t age;
        int32_t icon;
    };
    // Icon 2 is met by quality 600 with audience 32 while the quality is younger than 7200
    // seconds; icon 0 by quality 500 with audience 1 below 28800 seconds; the rest get 1.
    // Neighbouring cases sit on both sides of a limit: 600 and 599, 7199 and 7200, 500 and 499,
    // 28799 and 28800. The last case shows that high quality without audience is not enough.
    const Case cases[] = {
        {600, 32, 7199, 2}, {600, 32, 7200, 0}, {599, 32, 100, 0}, {500, 1, 28799, 0},
        {500, 1, 28800, 1}, {499, 100, 10, 1}, {900, 0, 10, 1},
    };
    for (const Case& c : cases) {
        CZnKadFileAlias alias;
        Channel(alias);
        SetInt(alias, FILE_ATTR_QUALITY, c.quality, c.age);
        // The audience stays fresh at 10 seconds, so the age in each case tests the quality alone.
        SetInt(alias, FILE_ATTR_AUDIENCE_NUM, c.audience, 10);
        EXPECT_EQ(MakeSearchResultRow(alias, 1).icon, c.icon) << c.quality << " " << c.audience << " " << c.age;
    }
}

TEST(SearchResultRow, QualitySortsFreshBeforeStaleBeforeMissingGreaterFirst) {
    // (quality, age), -1 for none; the expected order with flag 0.
    const std::vector<std::pair<int64_t, uint32_t>> values = {{300, 10}, {-1, 0}, {900, 86400}, {800, 10}, {950, 90000}};
    std::vector<ZnSearchResultRow> rows;
    uint32_t index = 0;
    for (const auto& [quality, age] : values) {
        CZnKadFileAlias alias;
        Channel(alias);
        // A negative quality means the attribute is left out, which gives the row with a missing
        // value.
        if (quality >= 0)
            SetInt(alias, FILE_ATTR_QUALITY, quality, age);
        // Indexes start at 1 in the order of the values, so the expected lists below name rows by
        // their position there.
        rows.push_back(MakeSearchResultRow(alias, ++index));
    }
    // Sorts a copy, so each call starts from the same order and the results do not depend on
    // earlier calls.
    const auto order = [&](int32_t column, int32_t flag) {
        std::vector<ZnSearchResultRow> sorted = rows;
        // The sort has to be stable: rows that compare as equal keep their order, which the name
        // column check relies on. The comparison gives a three-way result, and below zero means
        // that a comes first.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
            return CompareSearchResultRows(a, b, column, flag) < 0;
        });
        std::vector<uint32_t> indexes;
        for (const auto& row : sorted)
            indexes.push_back(row.index);
        return indexes;
    };
    // 86400 s shows positive yet sorts among the stale values.
    EXPECT_EQ(order(kSearchColumnQuality, 0), (std::vector<uint32_t>{4, 1, 5, 3, 2}));
    // Flag 1 turns the whole order round, groups included: the missing value comes first, then
    // stale 900 and 950, then fresh 300 and 800.
    EXPECT_EQ(order(kSearchColumnQuality, 1), (std::vector<uint32_t>{2, 3, 5, 1, 4}));
    EXPECT_EQ(order(kSearchColumnName, 1), (std::vector<uint32_t>{1, 2, 3, 4, 5}));  // equal texts keep their order
}

// Gives each test its own profile, with the presets in a string table and the settings in an ini
// file below a temporary folder, so nothing is shared with the global profile or between tests.
class SearchHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The empty entry between the two semicolons must not become a preset: the tests expect
        // General, News and Sports.
        ASSERT_TRUE(LoadStringTableText(profile, "10003\tGeneral;News;;Sports\n"));
        profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        profile.SetIniFolder(Wide(folder.File("config")));
        profile.SetIniFileName(u"settings.ini");
    }
    // Reads the file itself, not the profile, so a test can check what really reached the disk.
    std::string Stored() const { return ReadBytes(folder.File("config/settings.ini")); }

    // Declared before the profile, so it is destroyed after it.
    TempFolder folder;
    ZnAppProfile profile;
};

TEST_F(SearchHistoryTest, SearchedTextsMergeIntoTheSavedHistoryOncePerText) {
    // A first history object writes the file; the second one below shares only the profile with it
    // and has to load what was saved.
    CZnSearchHistory other(profile);
    other.Load();
    other.NoteSearched(u"Jazz");
    other.NoteSearched(u"\u65b0\u95fb");
    other.Save();

    CZnSearchHistory history(profile);
    history.Load();
    EXPECT_EQ(history.GetPresets(), (std::vector<std::u16string>{u"General", u"News", u"Sports"}));
    EXPECT_EQ(history.GetSaved(), (std::vector<std::u16string>{u"Jazz", u"\u65b0\u95fb"}));
    // Matches the saved "Jazz" without regard to case. The old entry goes and the new spelling is
    // added at the end, so the list stays in order of last use, newest last.
    history.NoteSearched(u"JAZZ");
    history.Save();
    EXPECT_EQ(history.GetSaved(), (std::vector<std::u16string>{u"\u65b0\u95fb", u"JAZZ"}));
    // The list is stored encoded and as UTF-8, so the expected bytes are built the same way before
    // searching the file.
    EXPECT_NE(Stored().find(platform::Utf16ToUtf8(EncodeTextList({u"\u65b0\u95fb", u"JAZZ"}))), std::string::npos);
    EXPECT_TRUE(history.IsPreset(u"sports"));
    // Presets, the hot channels entry and saved texts are sorted together into one list; the clear
    // entry stays last whatever its text.
    EXPECT_EQ(history.KeywordBoxItems(u"Hot Channels (Top 100)", u"<Clear History Items...>"),
              (std::vector<std::u16string>{u"General", u"Hot Channels (Top 100)", u"JAZZ", u"News", u"Sports",
                                           u"\u65b0\u95fb", u"<Clear History Items...>"}));

    // Clearing reaches the stored settings by itself: no Save is called before the second object
    // loads an empty history.
    history.Clear();
    CZnSearchHistory reloaded(profile);
    reloaded.Load();
    EXPECT_TRUE(reloaded.GetSaved().empty());
}

TEST_F(SearchHistoryTest, KeepsTheNewestHundredAndLeavesAnUnchangedValueAlone) {
    CZnSearchHistory history(profile);
    history.Load();
    // Five more than are kept: texts 0 to 4 drop out, which leaves 5 to 104, exactly 100.
    for (int i = 0; i < 105; ++i)
        history.NoteSearched(Wide("text " + std::to_string(i)));
    history.Save();
    ASSERT_EQ(history.GetSaved().size(), CZnSearchHistory::kMaxSaved);
    EXPECT_EQ(history.GetSaved().front(), u"text 5");
    EXPECT_EQ(history.GetSaved().back(), u"text 104");

    // Saving the same texts again writes nothing: the file keeps its time.
    const auto written = std::filesystem::last_write_time(folder.File("config/settings.ini"));
    // Moves the file time back an hour, since a rewrite right after the first save could get the
    // same time and go unnoticed.
    std::filesystem::last_write_time(folder.File("config/settings.ini"), written - std::chrono::hours(1));
    history.Save();
    EXPECT_EQ(std::filesystem::last_write_time(folder.File("config/settings.ini")), written - std::chrono::hours(1));
}

// Fields that pass each check, so a case below fails only through what it changes. Keywords and
// homepage keep their defaults, as they are optional.
ZnPublishFields ValidFields() {
    ZnPublishFields fields;
    fields.domain = u"example";
    fields.location = u"mms://127.0.0.1:1755/live";
    fields.name = u"Jazz";
    fields.genre = u"Radio";
    return fields;
}

TEST(PublishFields, EachFieldsFirstFailedCheckIsShownWithItsLimit) {
    LoadBuiltInStringTable(GetAppProfile());
    struct Case {
        std::function<void(ZnPublishFields&)> change;
        std::u16string message;  // empty: accepted; several fields' messages joined by " | "
    };
    const auto text = [](size_t n) { return std::u16string(n, u'x'); };
    // Length limits are tested in pairs, at the limit and one past it: a name of 128 characters
    // passes, one of 129 does not. The overlong location is no address either, yet only its length
    // is reported, so the length check comes before the address checks. For the port, 0 and 99999
    // both fall outside 1 to 65535, and an address without a port is accepted. The user part and
    // the bracketed IPv6 host must not be mistaken for the port, and the scheme is matched without
    // regard to case.
    const Case cases[] = {
        {[](ZnPublishFields&) {}, u""},
        {[&](ZnPublishFields& f) { f.name = text(128); }, u""},
        {[&](ZnPublishFields& f) { f.name = text(129); },
         u"Name is too long. Please specify no more than 128 characters."},
        {[&](ZnPublishFields& f) { f.genre = text(32); }, u""},
        {[&](ZnPublishFields& f) { f.genre = text(33); },
         u"Genre is too long. Please specify no more than 32 characters."},
        {[&](ZnPublishFields& f) { f.keywords = text(255); }, u""},
        {[&](ZnPublishFields& f) { f.keywords = text(256); },
         u"Keywords are too long. Please specify no more than 255 characters."},
        {[&](ZnPublishFields& f) { f.location = text(32769); },
         u"Location is too long. Please specify no more than 32768 characters."},
        // Every field in error is named at once, each with its first failed check.
        {[](ZnPublishFields& f) { f.location.clear(); f.name.clear(); }, u"Invalid Location. | Name is required."},
        {[&](ZnPublishFields& f) { f.name.clear(); f.genre = text(33); f.homepage = text(256); },
         u"Name is required. | Genre is too long. Please specify no more than 32 characters. | "
         u"Publisher homepage is too long. Please specify no more than 255 characters."},
        {[](ZnPublishFields& f) { f.genre.clear(); }, u"Genre is required."},
        {[](ZnPublishFields& f) { f.typeChoice = 1; f.domain.clear(); }, u"Invalid type. | Domain is required."},
        {[](ZnPublishFields& f) { f.domain.clear(); }, u"Domain is required."},
        {[&](ZnPublishFields& f) { f.domain = text(129); },
         u"Domain is too long. Please specify no more than 128 characters."},
        {[&](ZnPublishFields& f) { f.homepage = text(256); },
         u"Publisher homepage is too long. Please specify no more than 255 characters."},
        // The source must be an address a media-server client can reach.
        {[](ZnPublishFields& f) { f.location = u"not a url"; },
         u"Source URL is not a media server's address. Please specify one such as mms://host:port/path."},
        {[](ZnPublishFields& f) { f.location = u"mms:///live"; },
         u"Source URL is not a media server's address. Please specify one such as mms://host:port/path."},
        {[](ZnPublishFields& f) { f.location = u"mms://127.0.0.1:99999/live"; },
         u"Source URL's port must be a number from 1 to 65535."},
        {[](ZnPublishFields& f) { f.location = u"rtsp://user@[::1]:0"; },
         u"Source URL's port must be a number from 1 to 65535."},
        {[](ZnPublishFields& f) { f.location = u"ftp://127.0.0.1/live"; },
         u"Source URL must begin with mms://, mmst://, rtsp://, rtspt:// or http://."},
        {[](ZnPublishFields& f) { f.location = u"http://[::1]:8080/live.asf"; }, u""},
        {[](ZnPublishFields& f) { f.location = u"RTSP://media.example/live"; }, u""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so changes do not add up.
        ZnPublishFields fields = ValidFields();
        c.change(fields);
        std::u16string said;
        // Joins the messages in the order they are returned, so the order of the problems is
        // checked along with their texts.
        for (const ZnPublishFieldProblem& problem : ValidatePublishFields(fields))
            said += (said.empty() ? u"" : u" | ") + problem.message;
        EXPECT_EQ(said, c.message) << platform::Utf16ToUtf8(c.message);
    }
    // Each problem names the field it is about.
    ZnPublishFields fields = ValidFields();
    // 65536 is the first port above the range. With genre and domain emptied as well, three
    // problems are expected, each carrying the id of its control.
    fields.location = u"mms://127.0.0.1:65536/";
    fields.genre.clear();
    fields.domain.clear();
    std::vector<int32_t> controls;
    for (const ZnPublishFieldProblem& problem : ValidatePublishFields(fields))
        controls.push_back(problem.control);
    EXPECT_EQ(controls, (std::vector<int32_t>{CZnDialogPublishLiveStream::kLocationEdit,
                                              CZnDialogPublishLiveStream::kGenreBox,
                                              CZnDialogPublishLiveStream::kDomainBox}));
}

TEST(PublishFields, TheRequestStartsALockedChannel) {
    ZnPublishFields fields = ValidFields();
    // The window handle 42 travels as a 64-bit parameter, and the domain field becomes the owner
    // name.
    std::unique_ptr<CZnParamMessage> request = MakePublishRequest(fields, 42);
    EXPECT_EQ(request->GetParamUInt64(PARAM_REPLY_WINDOW), 42u);
    EXPECT_EQ(request->GetParamUInt(PARAM_FILE_KIND), 1u);
    EXPECT_EQ(request->GetParamString(PARAM_SOURCE_URL), fields.location);
    EXPECT_EQ(request->GetParamString(PARAM_OWNER_NAME), u"example");
    EXPECT_TRUE(request->HasParam(PARAM_DESCRIPTION));  // empty optional fields go as empty texts
    EXPECT_FALSE(request->HasParam(PARAM_FILE_COMMAND));
    // Locking adds the file command, which is absent from an unlocked request.
    fields.locked = true;
    request = MakePublishRequest(fields, 42);
    EXPECT_EQ(request->GetParamUInt(PARAM_LOCKED), 1u);
    EXPECT_EQ(request->GetParamUInt(PARAM_FILE_COMMAND), 2u);
}

TEST(DialogPieces, TheNewTemplatesAndControlKindsLoad) {
    // The counts must be updated when a control is added to or removed from one of these
    // templates.
    const struct {
        const char* name;
        size_t controls;
    } templates[] = {{"Search", 10}, {"OpenLiveStream", 5}, {"PublishLiveStream", 26}};
    for (const auto& t : templates) {
        const std::optional<ZnDialogTemplate> loaded = LoadDialogTemplate(t.name);
        // Stops here when the template does not load, as the next line reads through the optional.
        ASSERT_TRUE(loaded) << t.name;
        EXPECT_EQ(loaded->controls.size(), t.controls) << t.name;
    }
    const std::optional<ZnDialogTemplate> parsed = ParseDialogText(
        "dialog T 100 100 T\ncombo 1 0 0 1 1\ndroplist 2 0 0 1 1\ncheck 3 0 0 1 1 On\nprogress 4 0 0 1 1\n"
        "multiedit 5 0 0 1 1\nend\n",
        "T");
    ASSERT_TRUE(parsed);
    // Controls must come out in the order of their lines, so the kinds can be compared as a list.
    std::vector<ZnControlKind> kinds;
    for (const ZnControlSpec& control : parsed->controls)
        kinds.push_back(control.kind);
    EXPECT_EQ(kinds, (std::vector<ZnControlKind>{ZnControlKind::kCombo, ZnControlKind::kDropList, ZnControlKind::kCheck,
                                                 ZnControlKind::kProgress, ZnControlKind::kMultiEdit}));
}

TEST(DialogPieces, TheMirrorSendsOnlyChangesAndTakesInInput) {
    // The fake display records each command, so a call that sends nothing shows up as a missing
    // entry in the list below.
    CZnFakeDisplayBackend display;
    CZnWindowMirror mirror(display, 5);
    mirror.Create(u"T", {0, 0, 100, 100}, {{3, ZnControlKind::kList, {0, 0, 10, 10}, u"A"}});
    mirror.SetItems(1, {u"a", u"b"});
    // The same items again send no command.
    mirror.SetItems(1, {u"a", u"b"});
    mirror.SetValue(2, 0);  // the default
    // Both value calls send a command: the first value set for a control goes out even if it is 0,
    // and 1 then differs from it.
    mirror.SetValue(2, 1);
    // Controls count as shown from the start, so showing this one sends nothing; of the two hide
    // calls, only the first is a change.
    mirror.ShowControl(4, true);  // shown already
    mirror.ShowControl(4, false);
    mirror.ShowControl(4, false);
    // Two rows, so 0 and 1 are the valid indexes for the selection below.
    mirror.SetRows(3, {{u"x"}, {u"y"}});
    std::vector<ZnDisplayCommand::Kind> kinds;
    for (const ZnDisplayCommand& command : display.Commands())
        kinds.push_back(command.kind);
    using Kind = ZnDisplayCommand::Kind;
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kCreateWindow, Kind::kSetItems, Kind::kSetValue, Kind::kSetValue,
                                        Kind::kHideControl, Kind::kSetRows}));
    EXPECT_FALSE(mirror.IsControlShown(4));

    // A selection is kept only for rows the list has.
    mirror.NoteInput({ZnDisplayInput::Kind::kSelection, 3, {}, 0, {1, 2, -1}, {}});
    // Of the reported rows 1, 2 and -1, only 1 exists in a list of two.
    EXPECT_EQ(mirror.GetSelection(3), std::vector<int32_t>{1});
    // Input is kept even for a control that was neither created nor given a text before.
    mirror.NoteInput({ZnDisplayInput::Kind::kText, 7, u"typed", 0, {}, {}});
    EXPECT_EQ(mirror.GetText(7), u"typed");
    mirror.NoteInput({ZnDisplayInput::Kind::kValue, 2, {}, 0, {}, {}});
    // The value was 1 from the call above, so 0 shows that the input replaced it.
    EXPECT_EQ(mirror.GetValue(2), 0);
    // Control id 0 is the window itself; its new place is read back under the same id.
    mirror.NoteInput({ZnDisplayInput::Kind::kResize, 0, {}, 0, {}, {0, 0, 300, 200}});
    EXPECT_EQ(mirror.GetPlace(0).width, 300);
}

} // namespace

namespace {

TEST(ChineseVariants, EachScriptFoldsIntoTheOtherCharacterByCharacter) {
    struct Case {
        std::u16string text;
        std::u16string simplified;
        std::u16string traditional;
    };
    // Each text is folded both ways. A text already in the target script must come back unchanged,
    // so the first two cases test one real conversion and one that does nothing.
    const Case cases[] = {
        {u"\u56fd\u4f1a", u"\u56fd\u4f1a", u"\u570b\u6703"},          // 国会 -> 國會
        {u"\u8aaa\u5b78", u"\u8bf4\u5b66", u"\u8aaa\u5b78"},          // 說學 -> 说学
        {u"Jazz FM 24", u"Jazz FM 24", u"Jazz FM 24"},                 // no Chinese: unchanged
        {u"\u4e2d\u6587 news", u"\u4e2d\u6587 news", u"\u4e2d\u6587 news"},  // 中文 has one form
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoldChineseVariants(c.text, ZnChineseFold::kToSimplified), c.simplified);
        EXPECT_EQ(FoldChineseVariants(c.text, ZnChineseFold::kToTraditional), c.traditional);
    }
}

} // namespace

namespace {

TEST(SearchGauge, WordsFollowTheValueAndItsLimits) {
    struct Case {
        int64_t value;
        bool quality;
        int32_t word;
    };
    // The sign, which marks a stale value, does not change the word: -96 and 96 give the same one.
    // The quality cases fit 10377 plus a tenth of the value, rounded down: 5 gives 10377, 96 gives
    // 10386 and 100 gives 10387. Values above 100 are held there, as 450 shows. Audience values
    // use words of their own.
    const Case cases[] = {{-96, true, 10386}, {96, true, 10386}, {5, true, 10377}, {100, true, 10387},
                          {450, true, 10387}, {3, false, 10391}, {-3, false, 10391}, {40, false, 10397}};
    for (const Case& c : cases)
        EXPECT_EQ(GaugeWordId({c.value, c.quality}), c.word) << c.value;
}

TEST(SearchGauge, TheFilledPartShowsTheValueInGreenOrInGreyWhenStale) {
    // At 100 pixels wide, one pixel across stands for one percent, so the sample points can be
    // read as values.
    constexpr int32_t width = 100;
    constexpr int32_t height = 30;
    // The buffer starts as zeros and is painted afresh for each call, so no colour is left over
    // from an earlier one.
    const auto paint = [&](int64_t value, bool selected) {
        std::vector<uint32_t> pixels(size_t(width * height), 0);
        PaintSearchGauge(pixels, width, height, {0, 0, width, height}, {value, true, selected, true});
        return pixels;
    };
    // Pixels are stored row by row from the top.
    const auto at = [&](const std::vector<uint32_t>& pixels, int x, int y) { return pixels[size_t(y * width + x)]; };
    // Colours hold red, green and blue from the high byte to the low one. A small tolerance is
    // left because the fill need not be one exact colour.
    const auto green = [](uint32_t c) { return ((c >> 8) & 0xff) > 200 && (c & 0xff) < 64; };
    const auto greyish = [](uint32_t c) {
        const int r = int(c >> 16 & 0xff), g = int(c >> 8 & 0xff), b = int(c & 0xff);
        return std::abs(r - g) < 8 && std::abs(g - b) < 8;
    };

    // A fresh 60 fills the bar up to about x = 60, so x = 5 lies inside the fill and x = 80
    // outside it.
    const std::vector<uint32_t> fresh = paint(60, false);
    EXPECT_EQ(at(fresh, 50, 5), kGaugeWindowColor);  // above the bar
    EXPECT_TRUE(green(at(fresh, 5, 25)));             // the filled part's start
    EXPECT_EQ(at(fresh, 80, 25), kGaugeFrameColor);   // beyond 60 of 100
    EXPECT_EQ(at(fresh, 50, 19), kGaugeFrameColor);   // the frame's top line
    EXPECT_EQ(at(fresh, 0, 25), kGaugeFrameColor);

    // A negative value is a stale one: the bar is filled in grey instead of green. The row is also
    // selected, so the area above the bar takes the highlight colour.
    const std::vector<uint32_t> stale = paint(-60, true);
    EXPECT_EQ(at(stale, 50, 5), kGaugeHighlightColor);
    EXPECT_TRUE(greyish(at(stale, 5, 25)));
    // A grey frame would pass the grey check too, so this makes sure that the bar was really
    // filled.
    EXPECT_NE(at(stale, 5, 25), kGaugeFrameColor);
}

} // namespace
