// Byte buffer costs: a stream of small appends and reads must stay amortised constant
// (consumed bytes dropped only past a third of the capacity), and prefix varints are
// on the path of every parameter message.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/ZnByteBuffer.h"

namespace {

void BM_ByteBufferStreamSmallWritesAndReads(benchmark::State& state)
{
    const int32_t chunk = static_cast<int32_t>(state.range(0));
    uint8_t data[1500] = {};
    uint8_t out[1500];
    ZnByteBuffer buffer;
    for (int i = 0; i < 8; ++i)
        buffer.WriteBytes(data, chunk); // keep a backlog so reads never empty it
    for (auto _ : state) {
        buffer.WriteBytes(data, chunk);
        buffer.ReadBytes(out, chunk);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}
BENCHMARK(BM_ByteBufferStreamSmallWritesAndReads)->Arg(16)->Arg(188)->Arg(1400);

void BM_ByteBufferPrefixVarintRoundTrip(benchmark::State& state)
{
    ZnByteBuffer buffer;
    uint32_t value = 1;
    for (auto _ : state) {
        buffer.WritePrefixVarUInt32(value);
        uint32_t back = 0;
        benchmark::DoNotOptimize(buffer.ReadPrefixVarUInt(back));
        value = value * 2654435761u + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ByteBufferPrefixVarintRoundTrip);

void BM_ByteBufferTypedReadsUnderGuard(benchmark::State& state)
{
    ZnByteBuffer buffer;
    for (int i = 0; i < 64; ++i)
        buffer.WriteUInt32(static_cast<uint32_t>(i), i % 2 ? ZN_ORDER_BIG_ENDIAN : ZN_ORDER_LITTLE_ENDIAN);
    for (auto _ : state) {
        ZnByteBufferReadGuard guard(buffer);
        uint32_t sum = 0, v = 0;
        for (int i = 0; i < 64; ++i) {
            buffer.ReadUInt32(v, i % 2 ? ZN_ORDER_BIG_ENDIAN : ZN_ORDER_LITTLE_ENDIAN);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_ByteBufferTypedReadsUnderGuard);

} // namespace
