// Encode and decode of parameter messages in the integer-key layout: a typical request
// of 20 mixed items and a large message of 1000 items.
#include <benchmark/benchmark.h>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"

namespace {

// Times integer-key messages going to bytes and back. Two builders supply the input, and
// EncodeDecode holds the round-trip loop that the 20-item and 1000-item runs share. The later
// benchmarks time one half alone, or the building of the message. Except in that build case, the
// input is made before the timed loop, so its cost stays out of the figures.
CZnParamMessage TypicalMessage()
{
    const uint8_t address[16] = {127, 0, 0, 1, 0x3D, 0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CZnParamMessage m;
    m.SetParamUInt(3, 514);                      // message kind
    m.SetParamUInt(133, 0);                      // result code
    m.SetParamUInt(129, 17);                     // file number
    m.SetParamUInt(151, 123456);                 // worker connection
    m.SetParamUInt128(72, UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull));
    m.SetParamUInt(74, 3);
    m.SetParamUInt(81, 250);
    m.SetParamUInt(88, 1500000);
    m.SetParamString(8, u"Channel of the week");
    m.SetParamString(9, u"mms://media.example.org/live");
    m.SetParamString(10, u"\u4E2D\u6587 name");
    m.SetParamBinary(11, address, 16);
    m.AddParam(12).SetInt64(-1234567890123LL);
    m.AddParam(13).SetBool(true);
    m.AddParam(14).SetDouble(0.75);
    m.SetParamInt(15, -1);
    m.SetParamUInt(174, 2);
    m.SetParamUInt(242, 12);
    m.SetParamUInt(277, 60);
    m.AddParam(600).SetDate(46000.25);
    return m;
}

CZnParamMessage LargeMessage()
{
    CZnParamMessage m;
    for (int32_t i = 0; i < 1000; ++i) {
        // Keys are distinct and ascend in steps of 32, from 0 to 31968, while i % 5 rotates
        // through five value types, giving 200 items of each.
        const int32_t key = i * 32;
        switch (i % 5) {
        case 0: m.SetParamUInt(key, static_cast<uint32_t>(i) * 977u); break;
        case 1: m.SetParamString(key, u"peer-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))); break;
        // The second half is the complement of the first: i = 2 pairs 2 with 0xFFFFFFFFFFFFFFFD,
        // so the value is never mostly zero bytes.
        case 2: m.SetParamUInt128(key, UINT128(static_cast<uint64_t>(i), ~static_cast<uint64_t>(i))); break;
        case 3: m.AddParam(key).SetInt64(-static_cast<int64_t>(i) * 100000); break;
        default: m.AddParam(key).SetDouble(i * 0.5); break;
        }
    }
    return m;
}

void EncodeDecode(benchmark::State& state, const CZnParamMessage& message)
{
    ZnByteBuffer buffer;
    // Declared outside the loop, so each pass after the first decodes into a message that already
    // holds the previous result.
    CZnParamMessage decoded;
    int64_t bytes = 0;
    for (auto _ : state) {
        buffer.Clear();
        const int32_t length = CZnParamMessage::Encode(message, buffer, 0);
        // Only the lengths are compared, not the decoded values. After a mismatch the rest of this
        // pass still runs, then the loop ends.
        if (CZnParamMessage::Decode(decoded, buffer) != length)
            state.SkipWithError("round trip failed");
        bytes += length;
        benchmark::DoNotOptimize(decoded.GetCount());
    }
    // Each message's bytes count once, though a pass both writes and reads them.
    state.SetBytesProcessed(bytes);
    state.counters["bytes/message"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_ParamMessageEncodeDecode20(benchmark::State& state)
{
    // The temporary lives until the call returns, so the reference stays valid for the whole loop.
    EncodeDecode(state, TypicalMessage());
}
BENCHMARK(BM_ParamMessageEncodeDecode20);

void BM_ParamMessageEncodeDecode1000(benchmark::State& state)
{
    EncodeDecode(state, LargeMessage());
}
BENCHMARK(BM_ParamMessageEncodeDecode1000);

void BM_ParamMessageEncode20(benchmark::State& state)
{
    const CZnParamMessage message = TypicalMessage();
    ZnByteBuffer buffer;
    for (auto _ : state) {
        buffer.Clear();
        benchmark::DoNotOptimize(CZnParamMessage::Encode(message, buffer, 0));
    }
}
BENCHMARK(BM_ParamMessageEncode20);

void BM_ParamMessageDecode20(benchmark::State& state)
{
    ZnByteBuffer buffer;
    CZnParamMessage::Encode(TypicalMessage(), buffer, 0);
    CZnParamMessage decoded;
    // Nothing refills the buffer between passes, so this relies on Decode leaving the encoded
    // bytes readable.
    for (auto _ : state)
        benchmark::DoNotOptimize(CZnParamMessage::Decode(decoded, buffer));
}
BENCHMARK(BM_ParamMessageDecode20);

// Each datagram into a new message, as most receivers do.
void BM_ParamMessageDecode20Fresh(benchmark::State& state)
{
    ZnByteBuffer buffer;
    CZnParamMessage::Encode(TypicalMessage(), buffer, 0);
    for (auto _ : state) {
        // Declared inside the loop, so its construction and destruction are timed too.
        CZnParamMessage decoded;
        benchmark::DoNotOptimize(CZnParamMessage::Decode(decoded, buffer));
    }
}
BENCHMARK(BM_ParamMessageDecode20Fresh);

// Building the typical message from nothing, as a sender does.
void BM_ParamMessageBuild20(benchmark::State& state)
{
    for (auto _ : state) {
        CZnParamMessage m = TypicalMessage();
        benchmark::DoNotOptimize(m.GetCount());
    }
}
BENCHMARK(BM_ParamMessageBuild20);

} // namespace
