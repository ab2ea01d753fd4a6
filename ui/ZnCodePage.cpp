/*
 * Converts between code page bytes and UTF-16 by naming the code page for iconv and running both
 * directions through one loop, Convert. The UTF-16 side passes through iconv as little-endian
 * bytes, which the two public converters pack and unpack by hand. Each direction gives Convert its
 * own handler, which appends a replacement and says how much input to step over. No descriptor
 * outlives the call that opened it.
 */
#include "ui/ZnCodePage.h"

#include <cerrno>
#include <iconv.h>

namespace {

// The byte order is named outright, so iconv neither expects nor writes a byte order mark, and the
// packing loops give the same result on any machine.
constexpr char kWide[] = "UTF-16LE";
constexpr char16_t kReplacement = 0xFFFD;

// One conversion descriptor for the life of a call (iconv state is per descriptor).
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok())
            iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time.
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as -1, not as a null pointer.
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Maps the number to a name without asking iconv whether it exists; CodePageCharset does that. An
// empty result means there is no byte encoding for the number.
std::string NameOf(int32_t codePage) {
    switch (codePage) {
    case 0:
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 1200:
    case 1201:
    case 12000:
    case 12001: return {};  // UTF-16 and UTF-32 are not byte code pages
    default: break;
    }
    // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
    if (codePage >= 28591 && codePage <= 28605)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    // Zero was answered in the switch, so this turns away negative numbers.
    if (codePage <= 0)
        return {};
    return "CP" + std::to_string(codePage);
}

// Runs iconv over the whole input; `onBad` is told how many input bytes the
// sequence at the failure point spans and what to append instead.
template <class OnBad>
std::string Convert(const IconvHandle& cd, std::string_view input, OnBad onBad) {
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, size_t(outPtr - buffer));
        // E2BIG only means that the buffer is full: its content has been appended, and the next
        // round goes on from where iconv left the input.
        if (result != size_t(-1) || errno == E2BIG)
            continue;
        // The handler must return between 1 and inLeft bytes. With 0 the loop would meet the same
        // bytes again without end, with more inLeft would wrap around. EINVAL marks a sequence cut
        // off by the end of the input.
        const size_t skip = onBad(std::string_view(in, inLeft), errno == EINVAL, out);
        in += skip;
        inLeft -= skip;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);  // a stateful encoding's closing shift
    out.append(buffer, size_t(outPtr - buffer));
    return out;
}

} // namespace

std::string CodePageCharset(int32_t codePage) {
    std::string name = NameOf(codePage);
    if (name.empty())
        return {};
    // Opening a descriptor is the test for whether iconv knows the name here. It tries the
    // direction from the code page to UTF-16, so the converters still check their own descriptor.
    const IconvHandle probe(kWide, name.c_str());
    return probe.ok() ? name : std::string();
}

bool IsKnownCodePage(int32_t codePage) { return !CodePageCharset(codePage).empty(); }

std::u16string CodePageToUtf16(std::string_view bytes, int32_t codePage) {
    std::string name = CodePageCharset(codePage);
    if (name.empty())
        name = "UTF-8";
    const IconvHandle cd(kWide, name.c_str());
    if (!cd.ok())
        return {};
    // The output is UTF-16LE bytes, so U+FFFD goes in as FD, then FF. An undefined byte is skipped
    // alone and decoding resumes at the next one; a sequence cut off at the end becomes one
    // replacement for all that is left.
    const std::string wide = Convert(cd, bytes, [](std::string_view rest, bool cutOff, std::string& out) {
        out.push_back(char(kReplacement & 0xff));
        out.push_back(char(kReplacement >> 8));
        return cutOff ? rest.size() : size_t(1);
    });
    std::u16string text(wide.size() / 2, u'\0');
    // The low byte comes first: AC 20 becomes 0x20AC. Going through uint8_t keeps a negative char
    // from filling the upper bits.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(uint8_t(wide[2 * i]) | (uint8_t(wide[2 * i + 1]) << 8));
    return text;
}

std::string Utf16ToCodePage(std::u16string_view text, int32_t codePage) {
    std::string name = CodePageCharset(codePage);
    if (name.empty())
        name = "UTF-8";
    const IconvHandle cd(name.c_str(), kWide);
    if (!cd.ok())
        return {};
    std::string wide(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        wide[2 * i] = char(text[i] & 0xff);
        wide[2 * i + 1] = char(text[i] >> 8);
    }
    return Convert(cd, wide, [](std::string_view rest, bool cutOff, std::string& out) {
        out.push_back('?');
        // A text that ends in a high surrogate gets here as cut off: one '?' stands for it and the
        // loop ends.
        if (cutOff || rest.size() < 2)
            return rest.size();
        // A surrogate pair stands for one character and is replaced as one.
        const unsigned unit = uint8_t(rest[0]) | (uint8_t(rest[1]) << 8);
        // D83D DE00 is skipped as four bytes and gives one '?'. A surrogate without its partner
        // falls through and is skipped as two bytes.
        if (unit >= 0xD800 && unit < 0xDC00 && rest.size() >= 4) {
            const unsigned next = uint8_t(rest[2]) | (uint8_t(rest[3]) << 8);
            if (next >= 0xDC00 && next < 0xE000)
                return size_t(4);
        }
        return size_t(2);
    });
}
