#pragma once
// What a web server's answer for a media source points at: an ASX playlist's
// references, a Windows Media reference file's entries, a body that is one media
// URL, or the media URL of a page embedding the player object or an inline frame.
// Relative URLs are resolved against the base (the source URL sent as http).
#include <string>
#include <string_view>
#include <vector>

// At most this many URLs are taken from one answer.
constexpr size_t kMaxResolvedSources = 64;

// `contentType` as the server named it (any case); `body` already decoded to text.
// Returns the new sources in order, empty when the answer points at nothing.
std::vector<std::u16string> ResolveSourcePage(std::u16string_view contentType, std::u16string_view body,
                                              std::u16string_view base);
