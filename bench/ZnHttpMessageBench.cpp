// HTTP-style message costs: a connection re-parses its buffer as bytes arrive, so a
// whole request or response must parse cheaply, and an unfinished 64 KiB head (the
// most a peer can make us scan) must stay bounded.
#include <benchmark/benchmark.h>

#include <string>

#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"

namespace {

// The benchmarks below keep the result const and parse it repeatedly, so a parse cannot consume
// the bytes and each iteration sees the whole message.
ZnByteBuffer BufferOf(const std::string& bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

void BM_HttpRequestParsePlayerGet(benchmark::State& state)
{
    const ZnByteBuffer buffer = BufferOf("GET /1.asf HTTP/1.1\r\nHost: 127.0.0.1:38691\r\nUser-Agent: NSPlayer/12.0\r\n"
                                         "Accept: */*\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\n"
                                         "Pragma: no-cache,rate=1.000,stream-time=0\r\nConnection: Keep-Alive\r\n\r\n");
    // One request object serves all iterations, so the cost includes replacing the fields of the
    // previous parse rather than constructing a new object.
    CZnHttpRequest request;
    for (auto _ : state)
        benchmark::DoNotOptimize(request.Parse(buffer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetUnreadCount());
}
BENCHMARK(BM_HttpRequestParsePlayerGet);

void BM_HttpResponseParseWithBody(benchmark::State& state)
{
    const std::string body(static_cast<size_t>(state.range(0)), 'x');
    // Content-Length is taken from the body itself, so the message is complete for both arguments:
    // 0 gives a head alone, 4096 a head followed by that many bytes.
    const ZnByteBuffer buffer = BufferOf("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
                                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    CZnHttpResponse response;
    for (auto _ : state)
        benchmark::DoNotOptimize(response.Parse(buffer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetUnreadCount());
}
BENCHMARK(BM_HttpResponseParseWithBody)->Arg(0)->Arg(4096);

void BM_HttpResponseParseUnfinishedMaxHead(benchmark::State& state)
{
    std::string head = "HTTP/1.1 200 OK\r\n";
    // No blank line is ever added, so the head stays unfinished, and the strict comparison keeps
    // it below the limit. With a limit of 65536, the 17-byte status line plus 10919 headers of 6
    // bytes gives 65531; one more header would pass the limit.
    while (head.size() + 6 < static_cast<size_t>(ZnHttpMessageReader::kMaxHeadSize))
        head += "X: y\r\n";
    const ZnByteBuffer buffer = BufferOf(head);
    CZnHttpResponse response;
    for (auto _ : state)
        benchmark::DoNotOptimize(response.Parse(buffer));
    // The unread count is still the full head size here, since the buffer is const.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetUnreadCount());
}
BENCHMARK(BM_HttpResponseParseUnfinishedMaxHead);

} // namespace
