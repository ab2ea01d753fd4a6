/*
 * Looks up built-in PNG images by a name made from id and size, and reads an image's dimensions
 * from its header without decoding it.
 */
#include "ui/ZnIcons.h"

#include "resources/ZnResources.h"

#include <string>

namespace {

std::optional<ZnIcon> LoadIcon(int32_t id, int size) {
    // Id 128 in size 16 looks for "icon128-16.png".
    const std::string name = "icon" + std::to_string(id) + "-" + std::to_string(size) + ".png";
    const std::optional<std::string_view> bytes = FindBuiltInResource(name);
    if (!bytes)
        return std::nullopt;
    return ZnIcon{id, *bytes};
}

// The caller must make sure that four bytes exist at `at`. The cast to uint8_t keeps bytes from
// 0x80 up from being sign-extended.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

} // namespace

std::optional<ZnIcon> LoadSmallIcon(int32_t id) { return LoadIcon(id, 16); }

std::optional<ZnIcon> LoadLargeIcon(int32_t id) { return LoadIcon(id, 32); }

bool GetIconSize(const ZnIcon& icon, int32_t& width, int32_t& height) {
    // The signature, then the header chunk: its length (13), "IHDR", width, height.
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // 8 bytes of signature, then 4 each for length, type, width and height.
    constexpr size_t kHeaderEnd = 24;
    const std::string_view png = icon.png;
    // The size test comes first, so the reads after it stay within the bytes.
    if (png.size() < kHeaderEnd || png.substr(0, 8) != kSignature || BigEndian32(png, 8) != 13 ||
        png.substr(12, 4) != "IHDR")
        return false;
    const uint32_t w = BigEndian32(png, 16);
    const uint32_t h = BigEndian32(png, 20);
    if (w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX))
        return false;
    // Written only on success; a failed call leaves the caller's values alone.
    width = int32_t(w);
    height = int32_t(h);
    return true;
}
