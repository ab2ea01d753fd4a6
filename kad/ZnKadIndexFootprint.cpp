/*
 * Adds up an estimated size from the bottom: values into aliases, aliases and sources into file
 * groups, and file groups into the whole index. Each object adds a fixed share beside its texts,
 * so many small records still count. The lookups pass create as false, so measuring adds no
 * groups.
 */
#include "kad/ZnKadIndexFootprint.h"

#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasWalk.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadObjectCacheHelperObject.h"

namespace {

// UTF-16 text counts two bytes a unit, so a name of four units is 8 bytes.
int64_t TextBytes(const std::u16string& text) { return int64_t(text.size()) * 2; }

int64_t ValueBytes(const CZnVariant& value) {
    switch (value.GetType()) {
    case ZN_VARIANT_WIDE_STRING: return TextBytes(value.GetString());
    case ZN_VARIANT_ANSI_STRING: return int64_t(value.GetAnsiString().size());
    default:
        // A value with a buffer counts its unread bytes; other types that reach this point count a
        // flat 16.
        if (const ZnByteBuffer* buffer = value.RawBuffer())
            return buffer->GetUnreadCount();
        return 16;
    }
}

} // namespace

// With a name of 4 units, an owner of 3 and one wide text value of 10, an alias in memory measures
// 192 + 8 + 6 + 96 + 20 = 322.
int64_t MeasureAliasFootprint(const CZnKadFileAlias& alias) {
    int64_t bytes = kKadAliasFootprint + TextBytes(alias.fileName) + TextBytes(alias.ownerName);
    // Attributes in the cache file count by the blocks that hold them.
    if (const CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::Of(alias))
        for (int32_t i = 0; state->isCached && i < state->cacheBlocks.GetCount(); ++i)
            bytes += state->cacheBlocks[i].end - state->cacheBlocks[i].begin;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub))
        bytes += kKadValueFootprint + ValueBytes(sub->value);
    return bytes;
}

int64_t MeasureMergeGrowth(const CZnKadFileAlias& stored, const CZnKadFileAlias& incoming) {
    CZnKadFileAlias trial;
    trial.MergeFrom(stored, true, true);
    // The starting size is taken from the trial, not from the stored alias, so anything the first
    // merge does not carry over is missing from both measurements and cancels out.
    const int64_t before = MeasureAliasFootprint(trial);
    trial.MergeFrom(incoming, false, true);
    return MeasureAliasFootprint(trial) - before;
}

int64_t MeasureFileGroupFootprint(CZnKadFileGroup& files) {
    int64_t bytes = 0;
    for (CZnObject* child = files.GetFirstChild(); child; child = files.GetNextChild(child)) {
        bytes += kKadFileFootprint;
        if (CZnKadFileSourceGroup* sources = static_cast<CZnKadFile*>(child)->GetSourceGroup(false))
            bytes += kKadSourceFootprint * sources->GetCount();
    }
    ForEachAlias(files, [&](CZnKadFileAlias& alias) { bytes += MeasureAliasFootprint(alias); });
    return bytes;
}

// Files under a keyword are objects apart from those in the file index, so an alias listed under
// three keywords is counted for each copy.
int64_t MeasureIndexFootprint(CZnKadLocalIndex& index) {
    int64_t bytes = MeasureFileGroupFootprint(index.GetFileIndex()) + MeasureFileGroupFootprint(index.GetAliasKeywordMap());
    CZnKadKeywordGroup& keywords = index.GetKeywordIndex();
    for (CZnObject* child = keywords.GetFirstChild(); child; child = keywords.GetNextChild(child)) {
        auto* keyword = static_cast<CZnKadKeyword*>(child);
        bytes += kKadKeywordFootprint + TextBytes(keyword->keywordText);
        if (CZnKadFileGroup* files = keyword->GetFileGroup(false))
            bytes += MeasureFileGroupFootprint(*files);
    }
    return bytes;
}
