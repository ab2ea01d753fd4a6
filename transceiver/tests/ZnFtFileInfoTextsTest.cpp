/*
 * Checks which text is shown for a file when its own fields and the attributes learned from Kad
 * both offer one. Each test fills a live stream file and the alias kept for it, builds a
 * ZnFtFileTexts over the file and asks for values by key. Two more rules are covered: announcement
 * locations pass only with a web scheme, and numeric attributes count as present only when they
 * hold a number.
 */
#include "transceiver/ZnFtFileInfoTexts.h"

#include <gtest/gtest.h>

#include "core/ZnParamKeys.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Utf.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

void SetText(CZnFtBaseFile& file, int32_t index, const char16_t* text) {
    // The text goes into the alias that belongs to the file, so the file must outlive the call.
    // The age of 5 is far below the time to live of 3600.
    CZnFileTransceiverThread::GetFileAlias(&file)->AddSubAttribute(index, 32, 0, 5, 3600,
                                                                   CZnVariant(std::u16string(text)));
}

TEST(ZnFtFileInfoTexts, OwnFieldsFirstThenWhatKadLearned) {
    CZnFtFile_WmsLiveStream file;
    file.fileName = u"name";
    file.genre = u"Own genre";
    SetText(file, ZN_ALIAS_ATTR_GENRE, u"Kad genre");
    SetText(file, ZN_ALIAS_ATTR_AUTHOR, u"Kad author");
    SetText(file, ZN_ALIAS_ATTR_NAME, u"Kad name");
    const ZnFtFileTexts texts(file);
    struct Case {
        int32_t key;
        const char* text;
    };
    for (const Case& c : {Case{PARAM_GENRE, "Own genre"}, Case{PARAM_AUTHOR, "Kad author"},
                          Case{PARAM_COPYRIGHT, ""}, Case{PARAM_NAME, "Kad name"},
                          Case{PARAM_DISPLAY_NAME, "Kad name"}})
        EXPECT_EQ(U8(texts.Text(c.key)), c.text) << c.key;
    file.displayName = u"Shown";
    // Builds a new object after the change, so the check doesn't depend on when the texts are read
    // from the file.
    EXPECT_EQ(U8(ZnFtFileTexts(file).DisplayName()), "Shown");
}

TEST(ZnFtFileInfoTexts, AnnouncementLocationsFromKadMustBeWebAddresses) {
    struct Case {
        const char16_t* url;
        const char* shown;
    };
    for (const Case& c : {Case{u"http://example.org/a", "http://example.org/a"},
                          Case{u"HTTPS://example.org/b", "HTTPS://example.org/b"},
                          Case{u"file:///etc/passwd", ""}, Case{u"javascript:alert(1)", ""},
                          Case{u"mms://example.org/c", ""}, Case{u"", ""}}) {
        CZnFtFile_WmsLiveStream file;
        SetText(file, ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL, c.url);
        SetText(file, ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL, c.url);
        const ZnFtFileTexts texts(file);
        EXPECT_EQ(U8(texts.Text(PARAM_STARTUP_ANNOUNCE_URL)), c.shown);
        EXPECT_EQ(U8(texts.Text(PARAM_PLAYER_ANNOUNCE_URL)), c.shown);
    }
}

TEST(ZnFtFileInfoTexts, NumericAttributesCarryAgeAndTimeToLive) {
    CZnFtFile_WmsLiveStream file;
    CZnFileTransceiverThread::GetFileAlias(&file)->AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 32, 0, 7, 900,
                                                                   CZnVariant(std::u16string(u"text")));
    // The attribute exists and its age is within its time to live, but a string value must not be
    // read as a count.
    EXPECT_FALSE(ZnFtFileTexts(file).Attribute(ZN_ALIAS_ATTR_AUDIENCE).present); // not a number
    CZnVariant count;
    count.SetUInt(42);
    CZnFileTransceiverThread::GetFileAlias(&file)->AddSubAttribute(ZN_ALIAS_ATTR_QUALITY, 32, 0, 7, 900, count);
    const ZnFtAliasValue quality = ZnFtFileTexts(file).Attribute(ZN_ALIAS_ATTR_QUALITY);
    EXPECT_TRUE(quality.present);
    EXPECT_EQ(quality.value, 42u);
    EXPECT_EQ(quality.age, 7u);
    EXPECT_EQ(quality.timeToLive, 900u);
}

} // namespace
