// The program's icons from its resources, and the size read from an icon's image.
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnIcons.h"
#include "ui/ZnWindowMirror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each id must yield a small icon of 16 by 16 and a large one of 32 by 32, the sizes being read
// from the image data and not from the id. An icon newly shown by the program needs its id in this
// list.
TEST(Icons, EveryIconTheProgramShowsComesInBothSizes) {
    // The tray's states and menu, the command bar, the lists' rows, the dialogs' buttons.
    for (int32_t id : {128, 306, 314, 229, 255, 268, 283, 284, 285, 286, 287, 299, 278, 279, 280, 281, 309, 310, 311,
                       312, 313, 228, 230, 234}) {
        SCOPED_TRACE(id);
        const std::optional<ZnIcon> small = LoadSmallIcon(id);
        const std::optional<ZnIcon> large = LoadLargeIcon(id);
        // Asserted, because both optionals are dereferenced below.
        ASSERT_TRUE(small && large);
        EXPECT_EQ(small->id, id);
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(GetIconSize(*small, width, height));
        EXPECT_EQ(width, 16);
        EXPECT_EQ(height, 16);
        ASSERT_TRUE(GetIconSize(*large, width, height));
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 32);
    }
    // An id without an icon gives an empty optional, and so does a negative one.
    EXPECT_FALSE(LoadSmallIcon(7));
    EXPECT_FALSE(LoadLargeIcon(-1));
}

// A PNG starts with 8 signature bytes, 4 of length, the chunk type at offset 12, the width at 16
// and the height at 20. Size reading therefore needs 24 bytes; the cases cut or replace one of
// these parts.
TEST(Icons, ASizeOnlyFromAWholePngHeader) {
    const std::string png = std::string(LoadLargeIcon(128)->png);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case refused[] = {
        {"empty", ""},
        {"cut inside the header", png.substr(0, 23)},
        {"not a PNG signature", "GIF89a" + png.substr(6)},
        {"another first chunk", png.substr(0, 12) + "IDAT" + png.substr(16)},
        {"a zero width", png.substr(0, 16) + std::string(4, '\0') + png.substr(20)},
        {"a width beyond any image", png.substr(0, 16) + "\xff\xff\xff\xff" + png.substr(20)},
    };
    for (const Case& c : refused) {
        // A value no icon has, so it shows that a refusal leaves the caller's width as it was.
        int32_t width = -5;
        int32_t height = -5;
        EXPECT_FALSE(GetIconSize(ZnIcon{1, c.bytes}, width, height)) << c.what;
        EXPECT_EQ(width, -5) << c.what;
    }
    int32_t width = 0;
    int32_t height = 0;
    EXPECT_TRUE(GetIconSize(ZnIcon{1, std::string_view(png).substr(0, 24)}, width, height));  // the header is enough
    EXPECT_EQ(width, 32);
}

// Calls the mirror directly on the test's thread with a made-up handle, as no input is involved.
// Control 0 is the window, 1 the button. Going from 229 to 0 is a change like any other and is
// sent.
TEST(Icons, AWindowsIconIsSentOnlyWhenItChanges) {
    CZnFakeDisplayBackend display;
    CZnWindowMirror mirror(display, 0x51);
    mirror.Create(u"Connections", ZnRect{}, {{1, ZnControlKind::kButton, {}, u"Search"}});
    mirror.SetIcon(0, 299);
    mirror.SetIcon(0, 299);
    mirror.SetIcon(1, 229);
    mirror.SetIcon(1, 0);
    std::vector<std::pair<int32_t, int32_t>> icons;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kSetIcon)
            icons.emplace_back(command.control, command.icon);
    EXPECT_EQ(icons, (std::vector<std::pair<int32_t, int32_t>>{{0, 299}, {1, 229}, {1, 0}}));
}

} // namespace
