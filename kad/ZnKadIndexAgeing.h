#pragma once
// Ageing of stored alias values: ages grow and times to live shrink by the elapsed
// seconds; what runs out goes. Shared by the local index and by search results.
#include <cstdint>

class CZnKadFile;
class CZnKadFileAlias;

// A value keeps at most a year of time to live.
inline constexpr uint32_t kKadMaxValueTtl = 31536000;

// False, nothing changed, while the alias's attributes are in the cache file.
// Expired values are removed, except that an expired registration status stays while
// the alias still has another live value.
bool AgeingFileAlias(CZnKadFileAlias& alias, uint32_t elapsed);
// Sources whose time to live runs out are removed.
bool AgeingFileSources(CZnKadFile& file, uint32_t elapsed);
