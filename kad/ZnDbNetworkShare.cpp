/*
 * Measures the database room that a channel's network-level values take, and decides whether a
 * store record still fits one channel's share. The measure builds up from one value to a whole
 * alias to a merge of two aliases. Each step rests on DbNetworkValueSize, so sums and differences
 * stay in one unit. The aliases are only read, never changed.
 */
#include "kad/ZnDbNetworkShare.h"

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnVariant.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"

namespace {

// The longest decimal text of a 64-bit number or a double, as the database writes it.
constexpr int64_t kNumberTextSize = 24;

} // namespace

int64_t DbNetworkValueSize(const CZnVariant& value) {
    // Numbers of up to 32 bits are kept in fd_int_value.
    if (value.GetType() <= ZN_VARIANT_UINT32)
        return kDbNetworkRowSize;
    int64_t text = 0;
    switch (value.GetType()) {
    case ZN_VARIANT_WIDE_STRING: text = int64_t(value.GetString().size()); break;
    case ZN_VARIANT_ANSI_STRING: text = int64_t(value.GetAnsiString().size()); break;
    case ZN_VARIANT_UINT128: text = 32; break;
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: {
        const ZnByteBuffer* buffer = value.RawBuffer();
        // Two hex digits a byte: 100 unread bytes count 200, or 232 with the row. A variant
        // without a buffer counts as its row alone.
        text = buffer ? 2 * int64_t(buffer->GetUnreadCount()) : 0;
        break;
    }
    default: text = kNumberTextSize; break;
    }
    return text + kDbNetworkRowSize;
}

int64_t DbNetworkSize(const CZnKadFileAlias& alias) {
    int64_t size = 0;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub))
        if (IsDbNetworkLevel(sub->level))
            size += DbNetworkValueSize(sub->value);
    return size;
}

bool FitsDbChannelShare(const CZnKadFileAlias* stored, const CZnKadFileAlias& incoming) {
    int64_t size = stored ? DbNetworkSize(*stored) : 0;
    for (const CZnKadFileSubAttribute* sub = incoming.GetFirstSubAttribute(); sub;
         sub = incoming.GetNextSubAttribute(sub)) {
        if (!IsDbNetworkLevel(sub->level))
            continue;
        const CZnKadFileSubAttribute* replaced = stored ? stored->FindSubAttribute(sub->attributeIndex, sub->level) : nullptr;
        // A value with the same attribute and level takes the place of the stored one, so only the
        // difference counts: a text of 100 characters over one of 40 adds 132 - 72 = 60.
        size += DbNetworkValueSize(sub->value) - (replaced ? DbNetworkValueSize(replaced->value) : 0);
    }
    return size <= kDbMaxNetworkSizePerChannel;
}

bool KeepsChannelDatabase() {
    const ZnAppProfile& profile = GetAppProfile();
    const auto lock = profile.LockForReading();
    return profile.IsDatabaseEnabled();
}
