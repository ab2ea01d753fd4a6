/*
 * Turns a bucket tree into text by walking it depth first, after a summary line whose counts are
 * gathered in a separate pass. The lower child comes before the upper one, so leaves appear in
 * order of rising distance. Lines are appended, and what the list already held stays.
 */
#include "kad/ZnKadBucketTree.h"

#include "kad/ZnKadBucket.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadSummary.h"
#include "platform/Format.h"

namespace {

void AppendBucket(const CZnKadBucket& bucket, ZnStringList& lines) {
    // Two spaces per level: a bucket at depth 3 is indented by six, its contacts by eight.
    const std::u16string indent(size_t(bucket.Depth) * 2, u' ');
    std::u16string line = indent + platform::Format(u"[%d:%d] %s", bucket.Depth, bucket.Index,
                                                    bucket.LowestDistance.Format());
    if (bucket.IsLeaf())
        line += platform::Format(u" (%d contacts)", bucket.Contacts.GetCount());
    lines.AddTail(std::move(line));
    // This loop is not limited to leaves, so contacts held by an inner bucket would show up too,
    // though without a count on its line.
    for (CZnObject* child = bucket.Contacts.GetFirstChild(); child; child = bucket.Contacts.GetNextChild(child)) {
        const ZnKadContactInfo& info = static_cast<const CZnKadContact*>(child)->GetContactInfo();
        lines.AddTail(indent + platform::Format(u"  %s ttl %u age %u", info.contactId.Format(), info.timeToLive,
                                                info.age));
    }
    for (int32_t i = 0; i < bucket.GetCount(); ++i)
        AppendBucket(*bucket.GetChild(i), lines);
}

} // namespace

void AppendKadBucketTree(const CZnKadBucket& root, ZnStringList& lines) {
    ZnKadBucketStatis statis;
    StatisBucket(root, statis);
    lines.AddTail(platform::Format(u"Kad Buckets: %d buckets, %d leaves, %d contacts", statis.buckets, statis.leaves,
                                   statis.contacts));
    AppendBucket(root, lines);
}
