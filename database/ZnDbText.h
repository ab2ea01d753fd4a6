#pragma once
// Texts as the channel database can keep them. A driver ends a text at its first
// NUL, stores a lone surrogate as U+FFFD, and a column has a size (which SQLite does
// not enforce and PostgreSQL refuses to exceed): a text written otherwise comes back
// different, or not at all. Descriptive texts are therefore cleaned before they are
// written or compared; names, which identify a channel, are never altered: one
// that cannot be kept as it is is refused.
#include <cstddef>
#include <string>
#include <string_view>

// The text with its NULs removed, each lone surrogate replaced by U+FFFD, and cut
// to at most `maxUnits` UTF-16 units without splitting a surrogate pair.
std::u16string CleanDbText(std::u16string_view text, size_t maxUnits);

// Whether a name can be kept as it is: no NUL, no lone surrogate, at most `maxUnits`
// UTF-16 units.
bool IsStorableDbName(std::u16string_view name, size_t maxUnits);
