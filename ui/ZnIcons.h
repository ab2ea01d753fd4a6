#pragma once
// The program's icons: PNG images compiled in from resources/icons, each in a
// small (16 x 16) and a large (32 x 32) form under its resource id. An icon is
// shared: its bytes belong to the program and live as long as it.
#include <cstdint>
#include <optional>
#include <string_view>

struct ZnIcon {
    int32_t id = 0;
    std::string_view png;  // the image file's bytes
};

// The icon of that id in its 16 x 16 or 32 x 32 form; nullopt when there is none.
std::optional<ZnIcon> LoadSmallIcon(int32_t id);
std::optional<ZnIcon> LoadLargeIcon(int32_t id);
// Width and height from the image's header; false when the bytes are no PNG
// image or too short to hold its header.
bool GetIconSize(const ZnIcon& icon, int32_t& width, int32_t& height);
