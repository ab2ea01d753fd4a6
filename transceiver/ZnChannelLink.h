#pragma once
// Channel links: the scheme "VM", "://" and the Base64 text of a serialised
// record {156 = 4, 5 = the file's identity}. The transceiver builds a file's
// publish URL from them and takes a publish URL only when it is one.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Uint128.h"

inline constexpr const char16_t* kChannelLinkScheme = u"VM";

// True when the text, trimmed, begins with the scheme and ":" (any case).
bool IsChannelLink(std::u16string_view text);
// The link of a file: type, hash, name, display name (only when it differs from
// the name), owner and genre (only when not empty).
std::u16string BuildChannelLink(const UINT128& fileHash, int32_t fileType, std::u16string_view name,
                                std::u16string_view owner, std::u16string_view genre,
                                std::u16string_view displayName);
