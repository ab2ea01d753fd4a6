#pragma once
// The web pages a channel's player shows at start-up and while playing. The channel's
// own locations are shown only when the network-wide configuration alias and the
// owner's configuration alias both allow it; otherwise the owner's template (when the
// network-wide configuration allows owner templates) or the network-wide template.
// Every location comes from Kad, so only http and https locations are ever shown.
#include <cstdint>
#include <string>
#include <string_view>

class CZnKadLocalIndex;
class CZnParamMessage;

enum class ZnKadAnnounceKind { Startup, Player };

// Rewrites the file-information message's location of the kind (PARAM_STARTUP_ANNOUNCE_URL or PARAM_PLAYER_ANNOUNCE_URL);
// true when both configuration aliases were found (without them the location is
// cleared).
bool AdjustAnnounceLocation(CZnParamMessage& info, CZnKadLocalIndex& index, ZnKadAnnounceKind kind);
inline bool AdjustStartupAnnounceLocation(CZnParamMessage& info, CZnKadLocalIndex& index)
{
    return AdjustAnnounceLocation(info, index, ZnKadAnnounceKind::Startup);
}
inline bool AdjustPlayerAnnounceLocation(CZnParamMessage& info, CZnKadLocalIndex& index)
{
    return AdjustAnnounceLocation(info, index, ZnKadAnnounceKind::Player);
}

// Replaces "%BUILD_NUMBER%" by the build ("%04d"), and "%FILE_ALIAS_HASH%" and
// "%FILE_HASH%" by PARAM_ALIAS_HASH and PARAM_FILE_HASH of the message as 32 upper-case hexadecimal digits
// when present. False for an empty location, and (text as it then stands) for a zero id.
bool ReplaceAnnouncePlaceholders(std::u16string& location, const CZnParamMessage& info);

// "http://" or "https://" (scheme in any case) followed by a host, no control
// characters or spaces, at most 2048 characters.
bool IsAcceptedAnnounceLocation(std::u16string_view location);
