#pragma once
// The small markup helpers with which media playlists (ASX) are read. Playlists come from
// media servers: every helper stays inside its text. Tags and names match ignoring case;
// what is copied out keeps its own letter case.
#include "core/ZnStringUtils.h"

#include <string>
#include <string_view>

// The text between the first `begin` and the next `end` after it; false when either is missing.
bool ExtractBetweenNoCase(std::u16string& out, std::u16string_view text, std::u16string_view begin,
                          std::u16string_view end);
// From the last `open` at or before the anchor through the first `close` after it.
bool ExtractElementContaining(std::u16string& element, std::u16string_view text, std::u16string_view open,
                              std::u16string_view anchor, std::u16string_view close);
// Appends, for each "<REF", the text between it and the next "/>"; returns how many.
int ParseAsxRefEntries(ZnStringList& list, std::u16string_view text);
// The value of the named attribute in an attribute text (name=value, name="value", bare name).
bool GetAttributeValue(std::u16string_view attributes, std::u16string& value, std::u16string_view name);
