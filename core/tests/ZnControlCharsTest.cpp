/*
 * Checks the escaping of control characters, backslashes and outer spaces as printable text, and
 * the way back. Regular cases run in both directions; loosely written input is only unescaped.
 */
#include "core/ZnControlChars.h"

#include <gtest/gtest.h>

// Spaces are escaped at the ends, not inside the text.
TEST(ControlChars, EscapesAndRoundTrips) {
    struct Case { std::u16string plain, escaped; };
    const Case cases[] = {
        {u" \x1B ", u"\\_\\x1B\\_"},
        {u"a\tb\nc\\d", u"a\\tb\\nc\\\\d"},
        {u"\a\b\v\f\r", u"\\a\\b\\v\\f\\r"},
        {u"\x01z", u"\\x01z"},
        {u"in side", u"in side"},
        {u" ", u"\\_"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControlChars(c.plain), c.escaped);
        EXPECT_EQ(UnescapeControlChars(c.escaped), c.plain);
    }
}

TEST(ControlChars, UnescapesLooseForms) {
    struct Case { std::u16string escaped, plain; };
    const Case cases[] = {
        {u"\\x4", u"\x04"},            // one hex digit
        {u"\\x41B", u"AB"},            // at most two
        {u"\\xg", u"xg"},              // "\x" before a non-digit gives "x"
        {u"\\x", u"x"},
        {u"ab\\0cd", u"ab"},           // "\0" ends the text
        {u"ab\\", u"ab"},              // so does a trailing backslash
        {u"\\q\\\"", u"q\""},
    };
    // One direction only: escaping U+0004 would give two hex digits, not the single one read here.
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeControlChars(c.escaped), c.plain);
}
