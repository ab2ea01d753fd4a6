/*
 * Every id here comes out of ComputeMd5Id: a text is turned into UTF-8, its bytes are hashed and
 * the digest is read as a big-endian number. The keyword and config ids lower-case the text and
 * put a fixed prefix before it; the composite id hashes three 16-byte blocks instead of a text.
 */
#include "core/ZnTextId.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "core/ZnCaseFolding.h"
#include "platform/Utf.h"

bool ComputeMd5Id(UINT128& out, const void* data, int32_t length)
{
    CryptoPP::Weak::MD5 md5;
    uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    // A zero or negative length hashes no bytes, so it yields the digest of empty input rather
    // than a huge size_t.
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
    // Blocks at offsets 0, 16 and 32. Hashing a and b separately keeps "ab" with "c" distinct from
    // "a" with "bc", which plain joining would merge.
    uint8_t bytes[48];
    UINT128 part;
    id.ToBigEndianBytes(bytes);
    ComputeStringId(part, LowerCaseForId(a));
    part.ToBigEndianBytes(bytes + 16);
    ComputeStringId(part, LowerCaseForId(b));
    part.ToBigEndianBytes(bytes + 32);
    return ComputeMd5Id(out, bytes, sizeof bytes);
}

char16_t LowerCaseForId(char16_t c)
{
    return ZnToLowerChar(c);
}

std::u16string LowerCaseForId(std::u16string_view text)
{
    return ZnToLower(text);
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
