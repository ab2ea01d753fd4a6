/*
 * Builds the Kad part of the statistics summary by reading the inputs and passing label and value
 * pairs to two callbacks. AppendKadSummary sets the order of the rows: the local node and its
 * neighbors, object counts of the file and keyword indexes, the session managers, address lists
 * and message counters. Labels come from the string table by id, and the last two groups step
 * through consecutive ids, so their order in the code has to match the table. The bucket count is
 * a separate recursive walk that adds to a caller's totals.
 */
#include "kad/ZnKadSummary.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnStringUtils.h"
#include "kad/ZnKadAddressListText.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadBucket.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttribute.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadKeywordGroup.h"

namespace {

// Ids of the labels in the string table; the built-in texts are in strings.txt.
enum : int32_t {
    // The ids below count up from here to 10622 for the connections label, so a name inserted in
    // the middle would shift every later label to another string.
    kLocalId = 10600,
    kNeighbors,
    kLocalAge,
    kLocalTtl,
    kFiles,
    kFileAliases,
    kAttributes,
    kSubAttributes,
    kFileSources,
    kKeywords,
    kKeywordFiles,
    kKeywordFileAliases,
    kKeywordFileAttributes,
    kKeywordFileSubAttributes,
    kManagerBoot,
    kManagerPassive,
    kManagerSearch,
    kManagerSearchDetail,
    kManagerSearchSource,
    kManagerStoreKeywords,
    kManagerUserSearch,
    kSessions,
    kConnections,
    kAddUp = 10059, // shared with the comm pool's rows
    kFirstAddressList = 10630, // eighteen, in the order of the contact record
    kFirstMessageCounter = 10650, // eighteen
};

std::u16string Label(int32_t id) { return GetLocalizedString(id); }

// The class selects what is counted and `levels` is handed on as the depth, so callers must know
// how deep a class lies below the container they pass.
int32_t CountBelow(CZnContainerObject& container, const ZnRuntimeClass* cls, int32_t levels)
{
    return container.CountMatching(cls, false, false, true, levels);
}

// The id advances for an empty list too, which keeps the following lists under their own labels.
template <class T>
void AddressRow(const ZnKadSummaryRows& rows, int32_t& id, const ZnArray<T>& list)
{
    rows.text(Label(id++), FormatAddressList(list));
}

} // namespace

// Adds to `statis` without clearing it, so the caller starts from a fresh one. Contacts are taken
// from every bucket, not just from leaves; a root with two childless children counts as three
// buckets.
void StatisBucket(const CZnKadBucket& bucket, ZnKadBucketStatis& statis)
{
    statis.contacts += bucket.Contacts.GetCount();
    ++statis.buckets;
    if (bucket.Index == 0)
        ++statis.indexZero;
    for (int32_t i = 0; i < bucket.GetCount(); ++i)
        StatisBucket(*bucket.GetChild(i), statis);
    if (bucket.IsLeaf())
        ++statis.leaves;
}

std::u16string FormatAddUp(int64_t current, uint64_t total)
{
    return FormatPlaceholders(Label(kAddUp), FormatByteSize(current, FORMAT_SIZE_EXACT),
                              FormatByteSize(static_cast<int64_t>(total), FORMAT_SIZE_EXACT));
}

void AppendKadSessionManagerSummary(const ZnKadSummaryRows& rows, CZnKadSessionManager& manager,
                                    std::u16string_view label)
{
    // The total decides, not the current count: a manager whose sessions have all ended still gets
    // its row, with 0 beside the total. It is a text row for the same reason, as a value row would
    // be left out for 0.
    if (manager.totalSessions > 0) {
        const int32_t sessions = CountBelow(manager, CZnKadBaseSession::GetThisClass(), 2);
        rows.text(FormatPlaceholders(Label(kSessions), label), FormatAddUp(sessions, manager.totalSessions));
    }
    if (manager.totalConnections > 0) {
        const int32_t connections = CountBelow(manager, CZnKadBaseConnection::GetThisClass(), 5);
        rows.text(FormatPlaceholders(Label(kConnections), label), FormatAddUp(connections, manager.totalConnections));
    }
}

void AppendKadSummary(const ZnKadSummaryRows& rows, const ZnKadSummaryInputs& in)
{
    // The local contact, the root bucket and both indexes are used without a test, so they must be
    // set. Only the message counters may be null.
    const ZnKadContactInfo& local = *in.local;
    if (!UINT128::IsZero(local.contactId))
        rows.text(Label(kLocalId), local.contactId.Format());
    ZnKadBucketStatis statis;
    StatisBucket(*in.root, statis);
    rows.value(Label(kNeighbors), statis.contacts);
    if (local.age > 0)
        rows.text(Label(kLocalAge), FormatDuration(local.age));
    if (local.timeToLive > 0)
        rows.text(Label(kLocalTtl), FormatDuration(local.timeToLive));

    // Levels go up in twos because a group object lies between an object and its children: files
    // are at 1 in the file index, their alias groups at 2, the aliases at 3. In the keyword index
    // the keyword and its file group come on top, so the same classes lie two levels deeper, files
    // at 3 and aliases at 5.
    const struct {
        int32_t label;
        const ZnRuntimeClass* cls;
        int32_t levels;
    } fileRows[] = {
        {kFiles, CZnKadFile::GetThisClass(), 1},
        {kFileAliases, CZnKadFileAlias::GetThisClass(), 3},
        {kAttributes, CZnKadFileAttribute::GetThisClass(), 5},
        {kSubAttributes, CZnKadFileSubAttribute::GetThisClass(), 7},
        {kFileSources, CZnKadContact::GetThisClass(), 3},
    },
      keywordRows[] = {
          {kKeywords, CZnKadKeyword::GetThisClass(), 1},
          {kKeywordFiles, CZnKadFile::GetThisClass(), 3},
          {kKeywordFileAliases, CZnKadFileAlias::GetThisClass(), 5},
          {kKeywordFileAttributes, CZnKadFileAttribute::GetThisClass(), 7},
          {kKeywordFileSubAttributes, CZnKadFileSubAttribute::GetThisClass(), 9},
      };
    for (const auto& row : fileRows)
        rows.value(Label(row.label), CountBelow(*in.fileIndex, row.cls, row.levels));
    for (const auto& row : keywordRows)
        rows.value(Label(row.label), CountBelow(*in.keywordIndex, row.cls, row.levels));

    // `index` is the manager's place in the array, while the order here is the order of the rows,
    // so manager 3 comes last. Each index is checked against managerCount, so a shorter array just
    // gives fewer rows: with four managers, those at 0, 1, 2 and 3.
    const struct {
        int32_t index;
        int32_t label;
    } managerRows[] = {{0, kManagerBoot},          {1, kManagerPassive},       {2, kManagerSearch},
                       {4, kManagerSearchDetail},  {5, kManagerSearchSource},  {6, kManagerStoreKeywords},
                       {3, kManagerUserSearch}};
    for (const auto& row : managerRows)
        if (row.index < in.managerCount)
            AppendKadSessionManagerSummary(rows, in.managers[row.index], Label(row.label));

    const ZnKadContactAddresses& a = local.addresses;
    // Each call below takes the next id, from 10630 to 10647. Swapping, adding or dropping a call
    // would put lists under the wrong labels.
    int32_t id = kFirstAddressList;
    AddressRow(rows, id, a.localIpv4);
    AddressRow(rows, id, a.localIpv4TcpPorts);
    AddressRow(rows, id, a.localIpv4UdpPorts);
    AddressRow(rows, id, a.mappedIpv4);
    AddressRow(rows, id, a.mappedIpv4TcpPorts);
    AddressRow(rows, id, a.mappedIpv4UdpPorts);
    AddressRow(rows, id, a.outerIpv4);
    AddressRow(rows, id, a.outerIpv4TcpPorts);
    AddressRow(rows, id, a.outerIpv4UdpPorts);
    AddressRow(rows, id, a.localIpv6);
    AddressRow(rows, id, a.localIpv6TcpPorts);
    AddressRow(rows, id, a.localIpv6UdpPorts);
    AddressRow(rows, id, a.mappedIpv6);
    AddressRow(rows, id, a.mappedIpv6TcpPorts);
    AddressRow(rows, id, a.mappedIpv6UdpPorts);
    AddressRow(rows, id, a.outerIpv6);
    AddressRow(rows, id, a.outerIpv6TcpPorts);
    AddressRow(rows, id, a.outerIpv6UdpPorts);

    // All 18 counters are read once the pointer is set, so the array must be at least that long;
    // their labels are 10650 to 10667.
    for (int32_t i = 0; i < 18 && in.messageCounters; ++i)
        rows.value(Label(kFirstMessageCounter + i), in.messageCounters[i]);
}
