#pragma once
// printf-style formatting with the Windows conversions the program's format texts use:
//   "%I64d" "%I64u" "%I64x" (64-bit), "%I32d", "%Id" (pointer-sized), "%ld" (32-bit, as
//   Windows' long), "%lld", "%hd", "%lf" (double), "%p" (16 upper-case hex digits),
//   "%s"/"%c" in a wide format are wide text and "%S"/"%C" narrow text, the other way round
//   in a narrow format; "%hs"/"%ls"/"%ws" name the width explicitly.
// Arguments are type-checked values, not a va_list: a string argument is converted to the
// output's encoding whatever its width, so a mismatched "%s" never reads wild memory.
// A missing argument or one of the wrong kind formats as the empty text.
// Wide output is UTF-16, narrow output UTF-8.
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Narrow, Wide, Pointer };

    template <std::integral T>
    FormatArg(T v) // NOLINT: implicit by design
        : m_kind(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
          m_bits(std::is_signed_v<T> ? uint64_t(int64_t(v)) : uint64_t(v)) {}
    template <typename E>
        requires std::is_enum_v<E>
    FormatArg(E v) : FormatArg(std::underlying_type_t<E>(v)) {}
    FormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
    FormatArg(float v) : m_kind(Kind::Double), m_double(v) {}
    FormatArg(const char* s) : m_kind(Kind::Narrow), m_narrow(s ? s : ""), m_null(!s) {}
    FormatArg(std::string_view s) : m_kind(Kind::Narrow), m_narrow(s) {}
    FormatArg(const std::string& s) : m_kind(Kind::Narrow), m_narrow(s) {}
    FormatArg(const char16_t* s) : m_kind(Kind::Wide), m_wide(s ? s : u""), m_null(!s) {}
    FormatArg(std::u16string_view s) : m_kind(Kind::Wide), m_wide(s) {}
    FormatArg(const std::u16string& s) : m_kind(Kind::Wide), m_wide(s) {}
    FormatArg(const void* p) : m_kind(Kind::Pointer), m_bits(reinterpret_cast<uintptr_t>(p)) {}

    Kind kind() const { return m_kind; }
    bool IsInteger() const { return m_kind == Kind::Signed || m_kind == Kind::Unsigned || m_kind == Kind::Pointer; }
    bool IsText() const { return m_kind == Kind::Narrow || m_kind == Kind::Wide; }
    uint64_t Bits() const { return m_bits; }
    double Double() const { return m_double; }
    std::string_view Narrow() const { return m_narrow; }
    std::u16string_view Wide() const { return m_wide; }
    bool IsNullText() const { return m_null; }

private:
    Kind m_kind;
    uint64_t m_bits = 0;
    double m_double = 0;
    std::string_view m_narrow;
    std::u16string_view m_wide;
    bool m_null = false;
};

std::u16string FormatArgs(std::u16string_view format, std::span<const FormatArg> args);
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// Wide format, UTF-16 result.
template <typename... A>
std::u16string Format(std::u16string_view format, const A&... args) {
    const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
    return FormatArgs(format, std::span<const FormatArg>(list));
}

// Narrow format, UTF-8 result.
template <typename... A>
std::string Format(std::string_view format, const A&... args) {
    const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
    return FormatArgs(format, std::span<const FormatArg>(list));
}

} // namespace platform
