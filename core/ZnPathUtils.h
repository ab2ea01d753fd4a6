#pragma once
// Path text helpers on the program's internal paths: "\" separates folders, ":" ends a
// drive part, and where said "/" counts as a separator too.
#include <string>
#include <string_view>

// Full path of the running program, computed once; empty when the system cannot tell.
const std::u16string& GetModuleFilePath();
// The part after the last "\", "/" or ":"; the whole text when there is none.
std::u16string GetFileNameFromPath(std::u16string_view path);
// Up to and including the last "\" or ":"; empty when there is none.
std::u16string GetFileDirectory(std::u16string_view path);
// Everything after the last "\" or ":" replaced by the name; the name alone without them.
std::u16string ReplaceFileName(std::u16string_view path, std::u16string_view name);
// The text after the last "." of the file name; empty when it has none.
std::u16string GetFileExtension(std::u16string_view path);
// Cut before the last "." when it follows the last "\" or ":".
std::u16string RemoveFileExtension(std::u16string_view path);
// Cut before the last "." unless it is the first character, then ".TMP".
std::u16string MakeTempFilePath(std::u16string_view path);
// Appends "\" to a non-empty path that does not end with "\", "/" or ":".
std::u16string AddTrailingBackslash(std::u16string_view path);
