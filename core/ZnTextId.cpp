#include "core/ZnTextId.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "platform/Utf.h"

bool ComputeMd5Id(UINT128& out, const void* data, int32_t length)
{
    CryptoPP::Weak::MD5 md5;
    uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), length > 0 ? static_cast<size_t>(length) : 0);
    out = UINT128::FromBigEndianBytes(digest);
    return true;
}

bool ComputeStringId(UINT128& out, std::u16string_view text)
{
    const std::string utf8 = platform::Utf16ToUtf8(text);
    return ComputeMd5Id(out, utf8.data(), static_cast<int32_t>(utf8.size()));
}

bool ComputePrefixedStringId(UINT128& out, std::u16string_view prefix, std::u16string_view text)
{
    std::u16string whole(prefix);
    whole += text;
    return ComputeStringId(out, whole);
}

bool ComputeKeywordId(UINT128& out, std::u16string_view keyword)
{
    return ComputePrefixedStringId(out, u"kw:", LowerCaseForId(keyword));
}

bool ComputeConfigId(UINT128& out, std::u16string_view name)
{
    return ComputePrefixedStringId(out, u"cfg:", LowerCaseForId(name));
}

bool ComputeCompositeId(UINT128& out, const UINT128& id, std::u16string_view a, std::u16string_view b)
{
    uint8_t bytes[48];
    UINT128 part;
    id.ToBigEndianBytes(bytes);
    ComputeStringId(part, LowerCaseForId(a));
    part.ToBigEndianBytes(bytes + 16);
    ComputeStringId(part, LowerCaseForId(b));
    part.ToBigEndianBytes(bytes + 32);
    return ComputeMd5Id(out, bytes, sizeof bytes);
}

namespace {

bool Between(char16_t c, char16_t first, char16_t last)
{
    return c >= first && c <= last;
}

// Blocks where capitals and small letters alternate: the capital has the parity given.
char16_t PairedLower(char16_t c, bool capitalIsEven)
{
    return ((c % 2 == 0) == capitalIsEven) ? static_cast<char16_t>(c + 1) : c;
}

} // namespace

char16_t LowerCaseForId(char16_t c)
{
    if (c < 0x80)
        return Between(c, u'A', u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (Between(c, 0x00C0, 0x00DE))
        return c == 0x00D7 ? c : static_cast<char16_t>(c + 32);
    if (Between(c, 0x0100, 0x017F)) {
        if (c == 0x0130)
            return u'i';
        if (c == 0x0178)
            return 0x00FF;
        if (Between(c, 0x0139, 0x0148) || Between(c, 0x0179, 0x017E))
            return PairedLower(c, false);
        if (c == 0x0131 || c == 0x0138 || c == 0x0149 || c == 0x017F)
            return c;
        return PairedLower(c, true);
    }
    if (Between(c, 0x0370, 0x03FF)) {
        if (c == 0x0386)
            return 0x03AC;
        if (Between(c, 0x0388, 0x038A))
            return static_cast<char16_t>(c + 37);
        if (c == 0x038C)
            return 0x03CC;
        if (Between(c, 0x038E, 0x038F))
            return static_cast<char16_t>(c + 63);
        if (Between(c, 0x0391, 0x03AB) && c != 0x03A2)
            return static_cast<char16_t>(c + 32);
        return c;
    }
    if (Between(c, 0x0400, 0x052F)) {
        if (c <= 0x040F)
            return static_cast<char16_t>(c + 80);
        if (c <= 0x042F)
            return static_cast<char16_t>(c + 32);
        if (Between(c, 0x0460, 0x0481) || Between(c, 0x048A, 0x04BF) || Between(c, 0x04D0, 0x052F))
            return PairedLower(c, true);
        if (c == 0x04C0)
            return 0x04CF;
        if (Between(c, 0x04C1, 0x04CE))
            return PairedLower(c, false);
        return c;
    }
    if (Between(c, 0xFF21, 0xFF3A))
        return static_cast<char16_t>(c + 32);
    return c;
}

std::u16string LowerCaseForId(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = LowerCaseForId(c);
    return out;
}

bool WideToUtf8(std::u16string_view text, std::string& out)
{
    out = platform::Utf16ToUtf8(text);
    return true;
}

bool Utf8ToWide(std::string_view text, std::u16string& out)
{
    out = platform::Utf8ToUtf16(text);
    return true;
}
