#include "transceiver/ZnChannelLink.h"

#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"

namespace {

constexpr uint32_t kLinkRecordKind = 4;

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

} // namespace

bool IsChannelLink(std::u16string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    return StartsWithNoCase(text, std::u16string(kChannelLinkScheme) + u":");
}

std::u16string BuildChannelLink(const UINT128& fileHash, int32_t fileType, std::u16string_view name,
                                std::u16string_view owner, std::u16string_view genre,
                                std::u16string_view displayName) {
    CZnParamMessage inner;
    inner.SetParamUInt(PARAM_FILE_KIND, static_cast<uint32_t>(fileType));
    inner.SetParamUInt128(PARAM_FILE_HASH, fileHash);
    inner.SetParamString(PARAM_NAME, name);
    if (displayName != name)
        inner.SetParamString(PARAM_DISPLAY_NAME, displayName);
    inner.SetParamString(PARAM_OWNER_NAME, owner);
    if (!genre.empty())
        inner.SetParamString(PARAM_GENRE, genre);
    ZnByteBuffer innerBytes;
    CZnParamMessage::Encode(inner, innerBytes);
    CZnParamMessage outer;
    outer.SetParamUInt(PARAM_RECORD_KIND, kLinkRecordKind);
    outer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, innerBytes);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(outer, bytes);
    return std::u16string(kChannelLinkScheme) + u"://" +
           Base64Encode(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()));
}
