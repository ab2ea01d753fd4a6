#include "transceiver/ZnFtSourceStore.h"

#include "kad/ZnKadParamCodecs.h"

namespace {

constexpr int32_t kSourceStoreManyPeers = 50;
// The store session's own time to reach the nodes nearest the channel.
constexpr uint32_t kSourceStoreLanding = 120;

} // namespace

int64_t SourceStoreInterval(int32_t peerServents) { return peerServents < kSourceStoreManyPeers ? 120 : 600; }

uint32_t SourceTtlFloor(int32_t peerServents) {
    // One margin at the storing node, one at the searcher.
    return uint32_t(SourceStoreInterval(peerServents)) + 2 * kKadSourceTtlMargin + kSourceStoreLanding;
}
