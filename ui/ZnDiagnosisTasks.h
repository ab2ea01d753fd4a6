#pragma once
// The text-only tasks of the diagnosis dialog: each returns the lines it prints.
#include <string>
#include <string_view>
#include <vector>

using ZnLines = std::vector<std::u16string>;

// "Attributes:" and one line per attribute the path has, in the fixed order of
// the attribute names; the failure line "GetFileAttributes got error %d, %s"
// when the path cannot be read.
ZnLines FileAttributeLines(std::u16string_view path);
// "Current Directory: %s" and the attribute lines of that folder.
ZnLines CurrentDirectoryLines();
// The program file's path, and the same with the home folder written as "$HOME".
ZnLines ExecutablePathLines(std::u16string_view programPath, std::u16string_view home);
// "Original Text: %s" and "Encoded Text: %s" (the text's 16-byte identifier).
ZnLines Md5Lines(std::u16string_view text);
// The text read as int, 64-bit int and double, each with the error number.
ZnLines TextToNumericLines(std::u16string_view text);
// "sizeof(%s)==%d(0x%x)" for the basic types and the common object classes.
ZnLines SizeOfObjectsLines();
// One line per locale listed in `supportedList` (the C library's list of
// supported locales, "name charset" a line).
ZnLines LocaleLines(std::string_view supportedList);
// The port of the bootstrap task: the leading decimal digits, 0 when there are none.
int32_t ParsePortText(std::u16string_view text);
