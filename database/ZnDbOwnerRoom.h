#pragma once
// Room for an owner's live channel when the owner has its bound of channels. Owner
// names are anyone's to claim: a stranger's channels stored under an owner's name
// could fill the bound and keep the owner's own channels out for good. A channel
// that plays now therefore takes the place of the oldest channel of that owner that
// was never approved and has not been seen live for a while; approved and live
// channels, and channels that hold a value the operator wrote (at level 48 or above),
// are never displaced.
#include <cstdint>
#include <string_view>

class CZnKadFileAlias;
class ZnDbConnection;

// A channel counts as live when its audience or quality was reported within this
// many seconds. A publisher stores its channel's details every two minutes, and the
// nodes and passes between it and the database add a few more.
inline constexpr int64_t kDbLiveSeconds = 900;

// Whether the alias, as Kad hands it over, was reported live within kDbLiveSeconds.
bool IsLiveChannel(const CZnKadFileAlias& alias);

// Deletes the oldest channel of `owner` (ignoring case; configuration records
// aside) that is not approved, whose fd_active_time is unset or older than
// kDbLiveSeconds and that holds no operator's value, with its attribute rows. 1
// when one was deleted, 0 when none qualifies, -1 when a statement failed.
int32_t MakeRoomForLiveChannel(ZnDbConnection& db, std::u16string_view owner, int64_t now);
