#pragma once
// Upkeep of a file's Kad alias before it is stored in the network: the owner's
// descriptive values, and the measured audience, quality and bit rate, each
// re-published only when it rose or when the stored one has grown old. Also the
// keywords a file is stored under, and the filters that keep what this node owns
// out of the hands of other nodes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ZnStringList.h"

class CZnFtBaseFile;
class CZnKadFileAlias;

// The level at which the owner's (this node's) values are written.
inline constexpr int32_t kAliasOwnerLevel = 32;
// Time to live of a value this node publishes: 30 days.
inline constexpr uint32_t kAliasPublishTtl = 2592000;
// Age given to an audience or quality value lowered while the stream is idle.
inline constexpr uint32_t kAliasIdleAge = 900;

// Seconds after which a stored value not below a new one is re-written: 3600 for
// r <= 0 down to 1800 for r >= 9.
uint32_t AliasRepublishThreshold(int64_t r);

// The owner's text value of an attribute: a changed text restarts its age, an
// unchanged one only has its time to live raised to 30 days. An empty text adds
// nothing new.
bool SetAliasStringAttribute(std::u16string_view text, CZnFtBaseFile* file, int32_t index);
// The owner's number of an attribute: the time to live is raised to at least `ttl`;
// a changed value (or any with `force`) takes `age`. Without a value to change a
// time to live of 0 adds nothing (false).
bool SetAliasIntegerAttribute(CZnFtBaseFile* file, uint32_t value, int32_t index, uint32_t age, uint32_t ttl,
                              bool force);

// The steps of the alias upkeep. "Enough results" is five detail results since
// the file's last reset; "stable" counts from the file's last state change.
void UpdateFileAlias_AudienceAlive(CZnFtBaseFile* file);
void UpdateFileAlias_AudienceIdle(CZnFtBaseFile* file);
// `quality` in thousandths, when the buffer can be measured.
void UpdateFileAlias_QualityAlive(CZnFtBaseFile* file, std::optional<uint32_t> quality);
void UpdateFileAlias_QualityIdle(CZnFtBaseFile* file);
void UpdateFileAlias_Bitrate(CZnFtBaseFile* file, std::optional<uint32_t> bitrate);
// Every value of the alias lives at least 30 days more.
void UpdateFileAlias_RefreshTtl(CZnFtBaseFile* file);

// Removes every value of one attribute; false when there was none.
bool RemoveAliasAttribute(CZnKadFileAlias& alias, int32_t index);
// True when the file's source location must not leave this node: its own
// hide-source setting, or the publisher's hide-source value in its alias.
bool IsFileSourceHidden(const CZnFtBaseFile& file);
// A copy of the file's alias that goes out of this node loses a hidden source.
void StripHiddenSource(const CZnFtBaseFile& file, CZnKadFileAlias& outgoing);
// Merges values learned from the network into the file's alias. For a file this
// node publishes, the source location and the announcement pages stay this
// node's own: other nodes' values of them are dropped.
void MergeLearnedAlias(const CZnFtBaseFile& file, CZnKadFileAlias& alias, const CZnKadFileAlias& learned);

// The keywords of the file's display name, genre, author, publisher and keywords
// (as the file or its alias holds them), each once.
void CollectFileKeywords(const CZnFtBaseFile& file, ZnStringList& keywords);
