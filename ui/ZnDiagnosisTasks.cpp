/*
 * Produces the printed lines of the diagnosis tasks that need only their arguments, the file
 * system or the C library. The functions share no state and report a failed system call as a line
 * of the result, so a caller can print whatever comes back. ParsePortText stands apart: it returns
 * a number for a request instead of lines.
 */
#include "ui/ZnDiagnosisTasks.h"

#include "core/Uint128.h"
#include "core/ZnCustomContainerObject.h"
#include "core/ZnObject.h"
#include "core/ZnTextId.h"
#include "core/ZnVariant.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAttribute.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadFileSubAttributeGroup.h"
#include "kad/ZnKadObjectCacheHelperObject.h"
#include "platform/Format.h"
#include "platform/Utf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::u16string Text(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Takes the error number by value, so nothing done while the line is built can change it through
// errno.
std::u16string ErrorLine(const char* function, int error) {
    return Text(platform::Format("%s got error %d, %s", function, error, std::strerror(error)));
}

template <class T>
std::u16string SizeLine(const char* name) {
    // The size is given in decimal and hex: 16 bytes end in "==16(0x10)".
    return Text(platform::Format("sizeof(%s)==%d(0x%x)", name, int(sizeof(T)), unsigned(sizeof(T))));
}

} // namespace

ZnLines FileAttributeLines(std::u16string_view path) {
    const std::string native = Utf8(path);
    struct stat linkInfo {};
    // lstat looks at the path itself, so a symbolic link is seen as a link before it is followed.
    if (::lstat(native.c_str(), &linkInfo) != 0)
        return {ErrorLine("GetFileAttributes", errno)};
    struct stat info = linkInfo;
    // For a link that resolves, info now describes the target: directory, device, read-only and
    // sparse are the target's, while link and hidden come from the path given. After a failed stat
    // the link's own data is put back, as info can't be relied on.
    if (S_ISLNK(linkInfo.st_mode) && ::stat(native.c_str(), &info) != 0)
        info = linkInfo;  // a dangling link is still a link
    const size_t slash = native.find_last_of('/');
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // Hidden means a leading dot: ".cfg" counts, "." and ".." do not.
    const bool hidden = name.size() > 1 && name[0] == '.' && name != "..";
    const bool directory = S_ISDIR(info.st_mode);
    const bool device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
    // Looks for a write bit for owner, group or others, not at whether this process may write.
    const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const bool link = S_ISLNK(linkInfo.st_mode);
    // st_blocks counts units of 512 bytes. A file of 1048576 bytes with 8 blocks has 4096 bytes on
    // disk and counts as sparse.
    const bool sparse = S_ISREG(info.st_mode) && info.st_blocks * 512 < info.st_size;
    // Stands for a plain file with none of the other attributes, so it is not listed next to them.
    const bool normal = S_ISREG(info.st_mode) && !hidden && !readOnly && !link && !sparse;
    // The order of the entries is the order of the output. Those set to false have no source here
    // and are not printed.
    const struct {
        bool set;
        const char16_t* name;
    } attributes[] = {
        {false, u"FILE_ATTRIBUTE_ARCHIVE"},   {false, u"FILE_ATTRIBUTE_COMPRESSED"},
        {device, u"FILE_ATTRIBUTE_DEVICE"},   {directory, u"FILE_ATTRIBUTE_DIRECTORY"},
        {false, u"FILE_ATTRIBUTE_ENCRYPTED"}, {hidden, u"FILE_ATTRIBUTE_HIDDEN"},
        {normal, u"FILE_ATTRIBUTE_NORMAL"},   {false, u"FILE_ATTRIBUTE_NOT_CONTENT_INDEXED"},
        {false, u"FILE_ATTRIBUTE_OFFLINE"},   {readOnly, u"FILE_ATTRIBUTE_READONLY"},
        {link, u"FILE_ATTRIBUTE_REPARSE_POINT"}, {sparse, u"FILE_ATTRIBUTE_SPARSE_FILE"},
        {false, u"FILE_ATTRIBUTE_SYSTEM"},    {false, u"FILE_ATTRIBUTE_TEMPORARY"},
        {false, u"FILE_ATTRIBUTE_VIRTUAL"},
    };
    ZnLines lines{u"Attributes:"};
    for (const auto& attribute : attributes)
        if (attribute.set)
            lines.push_back(attribute.name);
    return lines;
}

ZnLines CurrentDirectoryLines() {
    std::string folder(4096, '\0');
    // A path that does not fit in the buffer fails too and comes back as the error line.
    if (!::getcwd(folder.data(), folder.size()))
        return {ErrorLine("GetCurrentDirectory", errno)};
    // getcwd writes a terminated string into the buffer; without the cut the text would keep all
    // 4096 characters, mostly zeros.
    folder.resize(std::strlen(folder.c_str()));
    ZnLines lines{u"Current Directory: " + Text(folder)};
    for (std::u16string& line : FileAttributeLines(Text(folder)))
        lines.push_back(std::move(line));
    return lines;
}

ZnLines ExecutablePathLines(std::u16string_view programPath, std::u16string_view home) {
    std::u16string unexpanded(programPath);
    // The prefix has to end at a folder boundary. With home "/home/u", "/home/u/app" becomes
    // "$HOME/app", but "/home/u2/app" stays as it is. An empty home leaves the path unchanged.
    if (!home.empty() && programPath.substr(0, home.size()) == home &&
        (programPath.size() == home.size() || programPath[home.size()] == u'/'))
        unexpanded = u"$HOME" + std::u16string(programPath.substr(home.size()));
    return {u"Executale Path: " + std::u16string(programPath), u"UnExpanded Executale Path: " + unexpanded};
}

ZnLines Md5Lines(std::u16string_view text) {
    UINT128 id;
    // The text goes in as given, without lower-casing, so "A" and "a" are different inputs.
    ComputeStringId(id, text);
    return {u"Original Text: " + std::u16string(text), u"Encoded Text: " + id.Format()};
}

ZnLines TextToNumericLines(std::u16string_view text) {
    const std::string native = Utf8(text);
    const std::string shown = native;
    ZnLines lines;
    // The conversions set errno only on an error and do not clear it, so it is reset before each
    // one and saved right after, before formatting can touch it.
    errno = 0;
    const long long asLong = std::strtoll(native.c_str(), nullptr, 10);
    int error = errno;
    // Out of the int range: the nearest limit and ERANGE, as the C runtime's _tstoi.
    const int asInt = asLong > INT32_MAX ? INT32_MAX : asLong < INT32_MIN ? INT32_MIN : int(asLong);
    // "3000000000" fits in 64 bits, so strtoll reports no error and ERANGE is set here: the int
    // line shows 2147483647, while the 64-bit line below shows the full number and errno 0.
    if (asLong > INT32_MAX || asLong < INT32_MIN)
        error = ERANGE;
    lines.push_back(Text(platform::Format("_tstoi(\"%s\") got %d, errno=%d", shown.c_str(), asInt, error)));
    errno = 0;
    const long long asInt64 = std::strtoll(native.c_str(), nullptr, 10);
    error = errno;
    lines.push_back(Text(platform::Format("_tstoi64(\"%s\") got %I64d, errno=%d", shown.c_str(), asInt64, error)));
    errno = 0;
    // Reads fractions and exponents as well: "1.5e3" gives 1500.000000 here, while the integer
    // conversions above stop at the point and give 1.
    const double asDouble = std::strtod(native.c_str(), nullptr);
    error = errno;
    lines.push_back(Text(platform::Format("_tstof(\"%s\") got %lf, errno=%d", shown.c_str(), asDouble, error)));
    return lines;
}

// Type and printed name are given separately and must be kept in step by hand; int64_t is printed
// as "__int64".
ZnLines SizeOfObjectsLines() {
    return {SizeLine<char>("char"),
            SizeLine<short>("short"),
            SizeLine<int>("int"),
            SizeLine<long>("long"),
            SizeLine<long long>("long long"),
            SizeLine<int64_t>("__int64"),
            SizeLine<float>("float"),
            SizeLine<double>("double"),
            SizeLine<CZnVariant>("CZnVariant"),
            SizeLine<CZnObject>("CZnObject"),
            SizeLine<CZnCustomObject>("CZnCustomObject"),
            SizeLine<CZnCustomContainerObject>("CZnCustomContainerObject"),
            SizeLine<CZnKadFile>("CZnKadFile"),
            SizeLine<CZnKadFileAlias>("CZnKadFileAlias"),
            SizeLine<CZnKadFileAliasGroup>("CZnKadFileAliasGroup"),
            SizeLine<CZnKadFileAttribute>("CZnKadFileAttribute"),
            SizeLine<CZnKadFileAttributeGroup>("CZnKadFileAttributeGroup"),
            SizeLine<CZnKadFileSubAttribute>("CZnKadFileSubAttribute"),
            SizeLine<CZnKadFileSubAttributeGroup>("CZnKadFileSubAttributeGroup"),
            SizeLine<CZnKadObjectCacheHelperObject>("CZnKadObjectCacheHelperObject")};
}

// Reads the list line by line and prints what can be taken from the locale's name. "de_DE.UTF-8
// UTF-8" gives language de, country DE and name de-DE.
ZnLines LocaleLines(std::string_view supportedList) {
    ZnLines lines;
    uint32_t index = 0;
    while (!supportedList.empty()) {
        const size_t end = std::min(supportedList.find('\n'), supportedList.size());
        std::string_view line = supportedList.substr(0, end);
        supportedList.remove_prefix(std::min(end + 1, supportedList.size()));
        const std::string_view name = line.substr(0, line.find(' '));
        // Blank lines and comments use up no index, so the printed ids run without gaps. They are
        // in hex: the tenth locale is A.
        if (name.empty() || name.front() == '#')
            continue;
        // "ll_CC.charset@modifier": the language and the country.
        const std::string_view base = name.substr(0, name.find_first_of(".@"));
        // Without an underscore the whole base is the language, the country stays empty, and the
        // combined name is the language alone.
        const size_t underscore = base.find('_');
        // Copied into strings because %s needs a terminated text, which a view into the list is
        // not.
        const std::string language(base.substr(0, underscore));
        const std::string country(underscore == std::string_view::npos ? std::string_view() : base.substr(underscore + 1));
        const std::string sname = country.empty() ? language : language + "-" + country;
        lines.push_back(Text(platform::Format(
            "Locale ID:%X, LOCALE_SISO639LANGNAME:%s, LOCALE_SISO3166CTRYNAME:%s, LOCALE_SNAME: %s, "
            "LOCALE_SLANGUAGE: %s, LOCALE_SENGLANGUAGE:%s, LOCALE_SABBREVLANGNAME:%s, LOCALE_SNATIVELANGNAME:%s, "
            "LOCALE_SCOUNTRY: %s, LOCALE_SABBREVCTRYNAME: %s,LOCALE_ICOUNTRY: %s ",
            ++index, language.c_str(), country.c_str(), sname.c_str(), std::string(name).c_str(), "", "", "", "",
            "", "")));
    }
    return lines;
}

// Skips blanks, takes one optional sign, then reads digits up to the first other character: "
// +80x" gives 80, "abc" gives 0 and "-5" gives -5. There is no check against the highest port
// number.
int32_t ParsePortText(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Tested after each digit, so value can't grow far enough to overflow its 64 bits, and the
        // cast below always fits.
        if (value > INT32_MAX)
            return 0;  // beyond any port: refused like a non-number
    }
    return int32_t(negative ? -value : value);
}
