/*
 * Expands a printf-style format against a list of typed arguments, with one template for UTF-16
 * and UTF-8 output. FormatImpl copies plain text, parses each directive into flags, width,
 * precision, size and conversion, and takes arguments strictly in order. Numbers go to the C
 * library's snprintf through a directive rebuilt from the parsed parts, while characters, text and
 * pointers are converted here and padded by Output::Field. The kind stored in an argument decides
 * whether a conversion may use it; one it cannot use adds nothing to the output.
 */
#include "platform/Format.h"

#include "platform/Utf.h"

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

// Absurd widths from a bad format text must not allocate gigabytes.
constexpr int kMaxWidth = 1 << 20;

enum class Size { Default, Char, Short, Long, LongLong, Ptr, Wide, Narrow };

// A width or precision of -1 means not given, which differs from 0: "%.0s" prints nothing of a
// non-null text, "%s" prints it whole.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    char conv = 0;
};

template <typename CharT>
struct Output {
    std::basic_string<CharT> text;

    // Widens byte by byte without decoding, so it suits only ASCII such as digits and signs; other
    // text goes through ToOutput.
    void AppendAscii(std::string_view s) {
        for (char c : s)
            text.push_back(CharT(static_cast<unsigned char>(c)));
    }
    void Pad(int count, CharT c) {
        if (count > 0)
            text.append(size_t(count), c);
    }
    // Appends a converted piece justified in the field width.
    void Field(const std::basic_string<CharT>& piece, const Directive& directive) {
        // Negative when no width was given or the piece is longer than the field, and Pad then
        // adds nothing. The width counts output units, so in UTF-8 a two-byte letter under "%5s"
        // gets three spaces.
        const int pad = directive.width - int(piece.size());
        const bool left = directive.flags.find('-') != std::string::npos;
        if (!left)
            Pad(pad, CharT(' '));
        text += piece;
        if (left)
            Pad(pad, CharT(' '));
    }
};

// The two ToOutput overloads take narrow and wide text. Their specialisations convert only where
// the encodings differ; text already in the output's encoding is copied unchanged.
template <typename CharT>
std::basic_string<CharT> ToOutput(std::string_view narrow);
template <>
std::string ToOutput<char>(std::string_view narrow) { return std::string(narrow); }
template <>
std::u16string ToOutput<char16_t>(std::string_view narrow) { return Utf8ToUtf16(narrow); }

template <typename CharT>
std::basic_string<CharT> ToOutput(std::u16string_view wide);
template <>
std::string ToOutput<char>(std::u16string_view wide) { return Utf16ToUtf8(wide); }
template <>
std::u16string ToOutput<char16_t>(std::u16string_view wide) { return std::u16string(wide); }

std::string Snprintf(const std::string& directive, auto value) {
    char small[128];
    // snprintf returns the full length even when the buffer cut the text short. Up to 127
    // characters fit here beside the terminator; a longer result is printed again into a string of
    // the exact size. A failed conversion gives the empty text.
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0)
        return {};
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    big.resize(size_t(n));
    return big;
}

// Rebuilds the directive in the C library's spelling, with the caller's length prefix in place of
// the parsed one. Flags "-", width 8, precision 2 and 'f' give "%-8.2f".
std::string PrintfDirective(const Directive& directive, std::string_view length, char conv) {
    std::string s(1, '%');
    s += directive.flags;
    if (directive.width >= 0)
        s += std::to_string(directive.width);
    if (directive.precision >= 0) {
        s += '.';
        s += std::to_string(directive.precision);
    }
    s += length;
    s += conv;
    return s;
}

std::string FormatInteger(const Directive& directive, const FormatArg& arg) {
    // A floating-point argument under an integer conversion loses its fraction, so 3.9 prints as
    // 3.
    uint64_t bits = arg.kind() == FormatArg::Kind::Double ? uint64_t(int64_t(arg.Double())) : arg.Bits();
    const bool isSigned = directive.conv == 'd' || directive.conv == 'i';
    // Windows' sizes: no prefix and "l" are 32-bit, "I64"/"ll"/"I"/"z" are 64-bit here.
    switch (directive.size) {
    // Each case cuts the value to its size and widens it again, by sign or by zeros, so that one
    // "ll" directive can print them all. For example -1 under "%u" becomes 4294967295, and 200
    // under "%hhd" becomes -56.
    case Size::Char: bits = isSigned ? uint64_t(int64_t(int8_t(bits))) : uint8_t(bits); break;
    case Size::Short: bits = isSigned ? uint64_t(int64_t(int16_t(bits))) : uint16_t(bits); break;
    case Size::LongLong:
    case Size::Ptr: break;
    default: bits = isSigned ? uint64_t(int64_t(int32_t(bits))) : uint32_t(bits); break;
    }
    const std::string s = PrintfDirective(directive, "ll", directive.conv);
    return isSigned ? Snprintf(s, (long long)int64_t(bits)) : Snprintf(s, (unsigned long long)bits);
}

template <typename CharT>
void FormatChar(Output<CharT>& out, const Directive& directive, const FormatArg& arg) {
    // In a wide format "%c" is a wide character and "%C"/"%hc" a narrow one; the reverse in a
    // narrow format.
    bool wide = (directive.conv == 'c') == (sizeof(CharT) == 2);
    if (directive.size == Size::Narrow || directive.size == Size::Short)
        wide = false;
    else if (directive.size == Size::Wide || directive.size == Size::Long)
        wide = true;
    std::basic_string<CharT> piece;
    if (wide) {
        const char16_t c = char16_t(arg.Bits());
        piece = ToOutput<CharT>(std::u16string_view(&c, 1));
    } else {
        const char c = char(arg.Bits());
        if constexpr (sizeof(CharT) == 1)
            piece.assign(1, c);
        else
            piece.assign(1, char16_t(static_cast<unsigned char>(c))); // one ANSI unit as Latin-1
    }
    out.Field(piece, directive);
}

// The directive's size plays no part here: the argument's own kind tells how its text is encoded.
template <typename CharT>
void FormatText(Output<CharT>& out, const Directive& directive, const FormatArg& arg) {
    std::basic_string<CharT> piece;
    // Precision is not applied to a null text, so "%.2s" still prints "(null)" in full.
    if (arg.IsNullText()) {
        piece = ToOutput<CharT>(std::string_view("(null)"));
    } else if (arg.kind() == FormatArg::Kind::Narrow) {
        std::string_view s = arg.Narrow();
        // Precision counts units of the argument, bytes here and UTF-16 units below, and cuts
        // before the conversion; the field width is measured on the converted text.
        if (directive.precision >= 0 && size_t(directive.precision) < s.size())
            s = s.substr(0, size_t(directive.precision));
        piece = ToOutput<CharT>(s);
    } else {
        std::u16string_view s = arg.Wide();
        if (directive.precision >= 0 && size_t(directive.precision) < s.size())
            s = s.substr(0, size_t(directive.precision));
        piece = ToOutput<CharT>(s);
    }
    out.Field(piece, directive);
}

template <typename CharT>
void FormatPointer(Output<CharT>& out, const Directive& directive, const FormatArg& arg) {
    // Windows prints a pointer as all of its hexadecimal digits, upper case, no "0x".
    Output<CharT> digits;
    // Zero-filled to 16 digits, so 0x1A2B prints as 0000000000001A2B. Of the directive only the
    // width and the "-" flag still count, through Field.
    digits.AppendAscii(Snprintf("%016llX", (unsigned long long)arg.Bits()));
    out.Field(digits.text, directive);
}

template <typename CharT>
int ReadNumber(std::basic_string_view<CharT> f, size_t& i) {
    int64_t n = 0;
    while (i < f.size() && f[i] >= CharT('0') && f[i] <= CharT('9')) {
        // Limiting the value at each digit, not after the loop, keeps a long run of digits from
        // overflowing. With no digits the result is 0, which is why "%.f" means precision 0.
        n = std::min<int64_t>(n * 10 + (f[i] - CharT('0')), kMaxWidth);
        ++i;
    }
    return int(n);
}

template <typename CharT>
std::basic_string<CharT> FormatImpl(std::basic_string_view<CharT> f, std::span<const FormatArg> args) {
    Output<CharT> out;
    out.text.reserve(f.size() + 16);
    size_t next = 0; // next argument
    // Gives null once the arguments have run out.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
    auto takeInt = [&](int& value) {
        const FormatArg* a = take();
        // A missing or non-integer argument counts as 0. The lower limit also makes it possible to
        // negate a negative width without overflow.
        value = a && a->IsInteger() ? std::clamp(int(int32_t(a->Bits())), -kMaxWidth, kMaxWidth) : 0;
    };

    size_t i = 0;
    while (i < f.size()) {
        const CharT c = f[i];
        if (c != CharT('%')) {
            out.text.push_back(c);
            ++i;
            continue;
        }
        const size_t start = i++;
        if (i >= f.size()) { // a lone "%" at the end stays
            out.text.push_back(c);
            break;
        }
        if (f[i] == CharT('%')) {
            out.text.push_back(c);
            ++i;
            continue;
        }
        Directive directive;
        // The test against 128 keeps out wide characters whose low byte looks like a flag, such as
        // U+0130 with its low byte 0x30, the code of '0'. A repeated flag is kept once.
        while (i < f.size() && std::string_view("-+ #0").find(char(f[i])) != std::string_view::npos && f[i] < 128) {
            if (directive.flags.find(char(f[i])) == std::string::npos)
                directive.flags += char(f[i]);
            ++i;
        }
        if (i < f.size() && f[i] == CharT('*')) {
            ++i;
            takeInt(directive.width);
            // A negative width argument asks for left justification: "%*d" with -6 and 42 prints
            // 42 followed by four spaces.
            if (directive.width < 0) {
                directive.width = -directive.width;
                if (directive.flags.find('-') == std::string::npos)
                    directive.flags += '-';
            }
        } else {
            directive.width = i < f.size() && f[i] >= CharT('0') && f[i] <= CharT('9') ? ReadNumber(f, i) : -1;
        }
        if (i < f.size() && f[i] == CharT('.')) {
            ++i;
            if (i < f.size() && f[i] == CharT('*')) {
                ++i;
                takeInt(directive.precision);
                // A negative precision argument counts as none given.
                if (directive.precision < 0)
                    directive.precision = -1;
            } else {
                directive.precision = ReadNumber(f, i);
            }
        }
        auto rest = [&](std::string_view s) {
            for (size_t k = 0; k < s.size(); ++k)
                if (i + k >= f.size() || f[i + k] != CharT(s[k]))
                    return false;
            return true;
        };
        // Longer prefixes must be tried before their first letters. If 'I' alone were taken first,
        // "%I64d" would see '6' as its conversion and come out as plain text, using no argument.
        if (rest("I64")) { directive.size = Size::LongLong; i += 3; }
        else if (rest("I32")) { directive.size = Size::Long; i += 3; }
        else if (rest("hh")) { directive.size = Size::Char; i += 2; }
        else if (rest("ll")) { directive.size = Size::LongLong; i += 2; }
        else if (i < f.size()) {
            switch (char(f[i] < 128 ? f[i] : 0)) {
            case 'I': case 'z': case 't': case 'j': directive.size = Size::Ptr; ++i; break;
            case 'h': directive.size = Size::Short; ++i; break;
            case 'l': directive.size = Size::Long; ++i; break;
            case 'L': case 'q': directive.size = Size::LongLong; ++i; break;
            case 'w': directive.size = Size::Wide; ++i; break;
            default: break;
            }
        }
        if (i >= f.size()) { // unfinished conversion: keep its text
            out.text.append(f.substr(start));
            break;
        }
        const CharT conv = f[i++];
        // A non-ASCII conversion character becomes 0, which reaches the default case and is copied
        // out as text.
        directive.conv = conv < 128 ? char(conv) : 0;
        // "%hs" and "%hc" are narrow in either format.
        if (directive.size == Size::Short && (directive.conv == 's' || directive.conv == 'S' || directive.conv == 'c' || directive.conv == 'C'))
            directive.size = Size::Narrow;
        switch (directive.conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
            // The argument is used up even when its kind does not fit, so later directives stay in
            // step: "%d %s" with the texts "a" and "b" prints a space and "b".
            const FormatArg* a = take();
            if (a && (a->IsInteger() || a->kind() == FormatArg::Kind::Double))
                out.AppendAscii(FormatInteger(directive, *a));
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            const FormatArg* a = take();
            if (a && (a->kind() == FormatArg::Kind::Double || a->IsInteger())) {
                // Signed values must go through int64_t: the stored bits of -1 read as unsigned
                // would print as about 1.8e19.
                const double v = a->kind() == FormatArg::Kind::Double ? a->Double()
                                 : a->kind() == FormatArg::Kind::Signed ? double(int64_t(a->Bits()))
                                                                        : double(a->Bits());
                out.AppendAscii(Snprintf(PrintfDirective(directive, "", directive.conv), v));
            }
            break;
        }
        case 'c': case 'C': {
            const FormatArg* a = take();
            if (a && a->IsInteger())
                FormatChar(out, directive, *a);
            break;
        }
        case 's': case 'S': {
            const FormatArg* a = take();
            if (a && a->IsText())
                FormatText(out, directive, *a);
            break;
        }
        case 'p': {
            const FormatArg* a = take();
            if (a && a->IsInteger())
                FormatPointer(out, directive, *a);
            break;
        }
        case 'n': // never writes through an argument
            take();
            break;
        default: // not a conversion: keep its text
            out.text.append(f.substr(start, i - start));
            break;
        }
    }
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // text would be copied.
    return std::move(out.text);
}

} // namespace

std::u16string FormatArgs(std::u16string_view format, std::span<const FormatArg> args) {
    return FormatImpl<char16_t>(format, args);
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
    return FormatImpl<char>(format, args);
}

} // namespace platform
