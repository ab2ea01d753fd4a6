#pragma once
// Channel links: the scheme "VM", "://" and the Base64 text of a serialised
// record {156 = 4, 5 = the file's identity}. The transceiver builds a file's
// publish URL from them and takes a publish URL only when it is one.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Uint128.h"

class CZnFtBaseFile;
class CZnParamMessage;

inline constexpr const char16_t* kChannelLinkScheme = u"VM";

// True when the text, trimmed, begins with the scheme and ":" (any case).
bool IsChannelLink(std::u16string_view text);
// The link of a file: type, hash, name, display name (only when it differs from
// the name), owner and genre (only when not empty).
std::u16string BuildChannelLink(const UINT128& fileHash, int32_t fileType, std::u16string_view name,
                                std::u16string_view owner, std::u16string_view genre,
                                std::u16string_view displayName);
// Makes the file's publish URL the link of its identity.
void RebuildPublishUrl(CZnFtBaseFile& file);

// The channel's fields of a link text: on success `out` holds exactly the link's
// own keys (kind, id, name, domain, and display name and genre when present), each
// of its expected type; any other key a link carries is dropped, so that a crafted
// link cannot bring reply routing or parked handles into a request. Refuses text
// that is not a link, not Base64, longer than kMaxChannelLinkLength, not a record
// of kind 4 or without kind, id, name or domain.
inline constexpr size_t kMaxChannelLinkLength = 16384;
bool ParseChannelLink(std::u16string_view text, CZnParamMessage& out);

struct ZnChannelLinkFields {
    UINT128 id;
    uint32_t kind = 0;
    std::u16string name;
    std::u16string domain;
    std::u16string displayName;  // the display name when present and not empty, else the name
    std::u16string genre;
};
// Reads the fields of a parsed link; kind, name and domain are required (a missing
// one throws "Invalid parameter"), the id is zero when absent.
bool ExtractChannelLinkFields(const CZnParamMessage& parsed, ZnChannelLinkFields& fields);
