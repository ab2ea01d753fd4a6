#pragma once
// URL text helpers for media links. Texts come from outside (playlists, channel links,
// servers' redirects): every function stays inside its text and accepts any input.
#include <cstdint>
#include <string>
#include <string_view>

// Trims control characters at both ends and accepts the text when no control character or
// space is left, it is at most 1024 characters, and its scheme is one of mmst, rtspt, mmsu,
// rtspu, rtsp, mms or http (any case); the trimmed text goes to `url`.
bool ParseMediaUrl(std::u16string_view text, std::u16string& url);
// True when the text has no "://".
bool IsRelativeUrl(std::u16string_view url);
// A reference starting with "/" replaces the base's path; any other replaces what follows
// the base's last "/" (or follows the host when the base has no path). False when the base
// has no "://".
bool ResolveRelativeUrl(std::u16string& url, std::u16string_view reference, std::u16string_view base);
// The text before "://" replaced by the scheme; "scheme://" put in front when there is none.
std::u16string ReplaceUrlScheme(std::u16string_view url, std::u16string_view scheme);
// What follows the first "/" after the first "//"; stays empty when that rest has no "/" or
// begins with it. Always true.
bool GetUrlPathAfterHost(std::u16string_view url, std::u16string& path);
std::u16string AddLeadingSlash(std::u16string_view text);
std::u16string AddTrailingSlash(std::u16string_view text);
// Characters from 256 up become "%uXXXX".
std::u16string EscapeWideCharsForUrl(std::u16string_view text);
// A port text of 1 to 5 digits naming 1 to 65535; `port` is left alone otherwise.
bool ParseUrlPort(std::u16string_view text, int32_t& port);
// The value of "timeout=" in a ";"-separated parameter text (name case-sensitive).
bool GetTimeoutParameter(std::u16string_view parameters, std::u16string& value);
