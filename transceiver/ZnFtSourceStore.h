#pragma once
// How often a running channel stores this node as one of its sources in the Kad
// index, and how long each stored record must live so that source searches find
// it until the next store has landed.
#include <cstdint>

// Seconds between two stores of this node as a source: 120 while the channel has
// fewer than 50 peer servents, 600 from then on.
int64_t SourceStoreInterval(int32_t peerServents);

// The least lifetime this node announces for itself (or a peer) as a source. The
// storing node takes 120 s off a record and a searcher drops records with less
// than 120 s left, so a record lives 240 s shorter for searches than announced;
// a store also takes up to two minutes to reach its nodes. A record announced
// with less would vanish from searches before the next store replaced it.
uint32_t SourceTtlFloor(int32_t peerServents);
