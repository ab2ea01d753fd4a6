#pragma once
// What values from the network may take in a registrar's channel database. A
// merge takes values at levels 16 to 47 from any node of the network, kept whole;
// a channel's share of them is bounded, and so is the share of all channels
// together (a setting), so that strangers cannot fill the operator's database.
// The same measure serves the database's merge and the Kad store of a node that
// keeps a database, which answers "not stored" to a record that could never fit.
#include <cstdint>

class CZnKadFileAlias;
class CZnKadFileSubAttribute;
class CZnVariant;

// The levels a database merge inserts and overwrites: the network's band.
inline constexpr int32_t kDbNetworkLowestLevel = 16;
inline constexpr int32_t kDbNetworkHighestLevel = 47;

// A row of tb_file_attr counts this much besides the text it holds.
inline constexpr int64_t kDbNetworkRowSize = 32;

// The most the network values of one channel may take. The largest honest record
// is a publisher's with its channel link at its longest (16,384 characters) and
// every other text as long as its summary column allows: about 24,800 with its
// rows; this is over two and a half times that.
inline constexpr int64_t kDbMaxNetworkSizePerChannel = 65536;

inline bool IsDbNetworkLevel(int32_t level) {
    return level >= kDbNetworkLowestLevel && level <= kDbNetworkHighestLevel;
}

// The size of a value as a row keeps it: the UTF-16 units of its text (numbers of up
// to 32 bits have none, other numbers their decimal text, bytes two hex digits
// each), and the row.
int64_t DbNetworkValueSize(const CZnVariant& value);
// The sizes of the alias's values at the network's levels.
int64_t DbNetworkSize(const CZnKadFileAlias& alias);

// Whether the values of a Kad store record (`incoming`), merged into `stored` (the
// alias the index holds of that channel, or null), leave no more at the network's
// levels than one channel's share. A node that keeps a channel database answers a
// store that would go over it "not stored": its database would never take those
// values.
bool FitsDbChannelShare(const CZnKadFileAlias* stored, const CZnKadFileAlias& incoming);
// Whether this node keeps a channel database (the setting that turns it on).
bool KeepsChannelDatabase();
