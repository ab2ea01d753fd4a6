// The booking of every received datagram in a UDP listener's answer ledger, by one
// and by several I/O workers at once: busy hosts that sent us plenty, over IPv4 and
// IPv6 (whose keys are longer).
#include "core/ZnSockAddrUtils.h"
#include "net/ZnUdpAnswerLedger.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

ZnUdpAnswerLedger g_ledger;

std::vector<std::vector<uint8_t>> Sources(int thread, bool ipv6) {
    std::vector<std::vector<uint8_t>> sources;
    for (uint32_t host = 0; host < 64; ++host) {
        if (!ipv6) {
            sources.push_back(MakeIpv4SockAddr(0xC6336400u + uint32_t(thread) * 64 + host, 4000));
            continue;
        }
        std::vector<uint8_t> address(kSockAddrIpv6Size, 0);
        address[0] = uint8_t(kSockAddrFamilyIpv6);
        address[8] = 0x20;
        address[9] = 0x01;
        address[10] = 0x0D;
        address[11] = 0xB8;
        address[22] = uint8_t(thread);
        address[23] = uint8_t(host);
        sources.push_back(address);
    }
    return sources;
}

void BM_UdpAnswerLedgerBooking(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> sources = Sources(state.thread_index(), state.range(0) != 0);
    uint32_t now = 1000;
    size_t i = 0;
    for (auto _ : state) {
        g_ledger.OnReceived(sources[i++ % sources.size()], 1200, now);
        now += (i & 1023) == 0 ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpAnswerLedgerBooking)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
