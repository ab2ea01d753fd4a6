#pragma once
// What the local index holds, in bytes: its texts and values, the attributes moved
// to the alias cache file, and a share for every object that carries them. An
// estimate of the memory and node-file bytes that stored records take, for the
// bound on what other nodes may leave.
#include <cstdint>

class CZnKadFileAlias;
class CZnKadFileGroup;
class CZnKadLocalIndex;

// The bytes counted for each object beside its texts and values.
inline constexpr int64_t kKadFileFootprint = 128;
inline constexpr int64_t kKadAliasFootprint = 192;
inline constexpr int64_t kKadValueFootprint = 96;
inline constexpr int64_t kKadSourceFootprint = 192;
inline constexpr int64_t kKadKeywordFootprint = 128;

// One alias: its identity texts, its values or the cache blocks that hold them.
int64_t MeasureAliasFootprint(const CZnKadFileAlias& alias);
// What merging `incoming`'s values into `stored` (MergeFrom) adds to its footprint,
// found on a copy before anything changes: 0 or less when it only refreshes values.
int64_t MeasureMergeGrowth(const CZnKadFileAlias& stored, const CZnKadFileAlias& incoming);
int64_t MeasureFileGroupFootprint(CZnKadFileGroup& files);
// The keyword index, the file index and the alias keyword map.
int64_t MeasureIndexFootprint(CZnKadLocalIndex& index);
