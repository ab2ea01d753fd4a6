#pragma once
// Web pages open in the user's own browser: the address goes to "xdg-open" as
// its one argument, never through a shell, and only an http or https address
// with a host and without blanks or control characters is handed on.
#include <cstddef>
#include <string_view>

inline constexpr size_t kMaxBrowsableUrlChars = 2048;

bool IsBrowsableUrl(std::u16string_view url);
// False when the address is refused or the opener cannot be started; the opener
// is reaped when it ends.
bool OpenUrlInBrowser(std::u16string_view url);
