#pragma once
// The routing table as a tree for the diagnosis dialog's "Dump Kad Buckets": a
// summary line, then one line per bucket indented by its depth (its depth and index,
// its lowest distance, and for a leaf its number of contacts), each leaf followed by
// one line per contact (id, time to live, age).
#include "core/ZnStringList.h"

class CZnKadBucket;

void AppendKadBucketTree(const CZnKadBucket& root, ZnStringList& lines);
