#pragma once
// The program names files with backslashes ("config\kncache.dat"); the file system
// wants slashes. Converted once, where a path meets a system call.
#include <string>
#include <string_view>

#include "platform/Utf.h"

inline std::string ZnToSystemPath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

inline std::string ZnToSystemPath(std::u16string_view path)
{
    return ZnToSystemPath(platform::Utf16ToUtf8(path));
}
