#pragma once
// How a registrar's channel database takes what Kad holds. Every value there came
// from some node of the network, and any node may store any level: a level of the
// database's own (its operator's values at 16 to 47, the registration status at
// 48) given by the network would let a stranger overwrite what the operator wrote.
// So the database takes no level from the network: of the values Kad holds for an
// attribute it takes the freshest live one at the network's level, below all of
// its own, and never a registration status.
#include <cstdint>

class CZnKadFileAlias;

// The level of the values a channel database took from the network.
inline constexpr int32_t kDbNetworkLevel = 15;

// Adds to `to` the attributes of `from` as the database takes them from the
// network (the identity is left alone).
void CopyNetworkValues(CZnKadFileAlias& to, const CZnKadFileAlias& from);
