/*
 * Turns a file's identity into a line of text and back. Building nests two serialised messages:
 * the inner one holds the fields, the outer one a record kind and the inner bytes, and the outer
 * one is what gets encoded. ParseChannelLink undoes these layers in turn, stops at the first that
 * does not fit, and copies the fields named in one table. ExtractChannelLinkFields then reads the
 * parsed message into a plain struct, so it belongs after a successful parse.
 */
#include "transceiver/ZnChannelLink.h"

#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "transceiver/ZnFtBaseFile.h"

namespace {

// Both written and checked here, so a changed value would make ParseChannelLink refuse links
// already passed on.
constexpr uint32_t kLinkRecordKind = 4;

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsText(const CZnVariant& value) {
    return value.GetType() == ZN_VARIANT_WIDE_STRING || value.GetType() == ZN_VARIANT_ANSI_STRING;
}

// The keys a link may carry and what each must hold.
enum class LinkValue { kNumber, kId, kText };
struct LinkKey {
    int32_t key;
    LinkValue value;
    bool required;
};
// A key that BuildChannelLink starts to write reaches the parsed result only when it is listed
// here too. Display name and genre have to stay optional, because the builder leaves them out in
// some cases.
constexpr LinkKey kLinkKeys[] = {
    {PARAM_FILE_KIND, LinkValue::kNumber, true}, {PARAM_FILE_HASH, LinkValue::kId, true},
    {PARAM_NAME, LinkValue::kText, true},        {PARAM_DISPLAY_NAME, LinkValue::kText, false},
    {PARAM_OWNER_NAME, LinkValue::kText, true},  {PARAM_GENRE, LinkValue::kText, false},
};

bool HasExpectedType(const CZnVariant& value, LinkValue expected) {
    switch (expected) {
    case LinkValue::kNumber: return value.IsNumeric() && !value.IsEmpty();
    case LinkValue::kId: return value.GetType() == ZN_VARIANT_UINT128;
    case LinkValue::kText: return IsText(value);
    }
    return false;
}

} // namespace

bool IsChannelLink(std::u16string_view text) {
    // Only the front is trimmed, since white space at the end cannot change a test of the
    // beginning.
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
    // Nothing is lost by leaving out an equal display name: ExtractChannelLinkFields falls back on
    // the name.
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
    // One line: a link is pasted, listed and passed on as a single line of text.
    return std::u16string(kChannelLinkScheme) + u"://" +
           Base64EncodeToString(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()), true);
}

// The URL is a snapshot of these six fields. After a change to one of them it shows the old
// identity until this runs again.
void RebuildPublishUrl(CZnFtBaseFile& file) {
    file.publishUrl =
        BuildChannelLink(file.fileHash, file.fileType, file.fileName, file.ownerName, file.genre, file.displayName);
}

bool ParseChannelLink(std::u16string_view text, CZnParamMessage& out) {
    out.RemoveAll();
    text = Trim(text);
    // The limit is tested after trimming and before decoding, so an overlong text costs no Base64
    // or message work.
    if (text.size() > kMaxChannelLinkLength) {
        ZN_DEBUG_FLAG("channel link too long");
        return false;
    }
    if (!IsChannelLink(text)) {
        ZN_DEBUG_FLAG("not a channel link");
        return false;
    }
    text.remove_prefix(std::char_traits<char16_t>::length(kChannelLinkScheme) + 1);
    while (!text.empty() && text.front() == u'/')
        text.remove_prefix(1);
    ZnByteBuffer bytes;
    if (!Base64DecodeToBuffer(text, bytes) || bytes.GetUnreadCount() < 1) {
        ZN_DEBUG_FLAG("channel link is not Base64");
        return false;
    }
    CZnParamMessage outer;
    if (CZnParamMessage::Decode(outer, bytes) <= 0) {
        ZN_DEBUG_FLAG("channel link does not decode");
        return false;
    }
    // Presence and type are tested before the value is read, so the kind is taken only from a
    // number and the payload only from binary data.
    if (!outer.HasParam(PARAM_RECORD_KIND) || !outer.HasParam(PARAM_PAYLOAD) ||
        !outer.GetParam(PARAM_RECORD_KIND).IsNumeric() ||
        outer.GetParam(PARAM_RECORD_KIND).GetUInt() != kLinkRecordKind ||
        outer.GetParam(PARAM_PAYLOAD).GetType() != ZN_VARIANT_BINARY) {
        ZN_DEBUG_FLAG("channel link is not a link record");
        return false;
    }
    CZnParamMessage inner;
    if (CZnParamMessage::Decode(inner, outer.GetParamBinary(PARAM_PAYLOAD)) <= 0) {
        ZN_DEBUG_FLAG("channel link's fields do not decode");
        return false;
    }
    for (const LinkKey& linkKey : kLinkKeys) {
        if (!inner.HasParam(linkKey.key)) {
            if (linkKey.required) {
                ZN_DEBUG_FLAG("channel link without a required field");
                return false;
            }
            continue;
        }
        const CZnVariant& value = inner.GetParam(linkKey.key);
        // An optional field may be absent, but one that is present with the wrong type refuses the
        // whole link.
        if (!HasExpectedType(value, linkKey.value)) {
            ZN_DEBUG_FLAG("channel link field of the wrong type");
            out.RemoveAll();
            return false;
        }
        out.SetParam(linkKey.key, value);
    }
    return true;
}

// A missing required field shows as an exception and not as a result of false, so callers have to
// be ready for the throw.
bool ExtractChannelLinkFields(const CZnParamMessage& parsed, ZnChannelLinkFields& fields) {
    fields.kind = parsed.GetParamUInt(PARAM_FILE_KIND, true);
    fields.name = parsed.GetParamString(PARAM_NAME, true);
    fields.domain = parsed.GetParamString(PARAM_OWNER_NAME, true);
    fields.id = parsed.HasParam(PARAM_FILE_HASH) ? parsed.GetParamUInt128(PARAM_FILE_HASH) : UINT128();
    fields.displayName = parsed.GetParamString(PARAM_DISPLAY_NAME);
    if (fields.displayName.empty())
        fields.displayName = fields.name;
    fields.genre = parsed.GetParamString(PARAM_GENRE);
    return true;
}
