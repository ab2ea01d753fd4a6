#include "platform/Utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsAllPlanes) {
    const std::string text = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5"; // A é 中 🎵
    const std::u16string wide = platform::Utf8ToUtf16(text);
    EXPECT_EQ(wide, std::u16string(u"A\u00E9\u4E2D\U0001F3B5"));
    EXPECT_EQ(platform::Utf16ToUtf8(wide), text);
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
    struct Case { std::string in; std::u16string out; };
    const Case cases[] = {
        {"\xC3", u"\uFFFD"},                 // truncated sequence at the end
        {"\xC0\x80", u"\uFFFD"},             // overlong encoding
        {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
        {"a\xFF" "b", u"a\uFFFDb"},          // impossible lead byte
        {"\xE4\xB8" "x", u"\uFFFDx"},        // sequence cut by an ASCII byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(platform::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx"); // lone surrogate
}
