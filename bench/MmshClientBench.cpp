// One MMS-over-HTTP client receiving from a local test server that sends as fast as
// the socket takes it: the file request and its header, the switch request on the
// same connection, then every "$D" chunk read from the socket into the connection's
// receive buffer and filed into packet groups by the client's streaming step, up to
// the server's "$E". The input is a 10-second ffmpeg file at a high bitrate, sent
// over several loops.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <memory>

#include "BenchAsfInput.h"
#include "transceiver/protocols/tests/ProtocolTestHost.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "transceiver/protocols/ZnMmshRequests.h"
#include "transceiver/protocols/ZnSourceReply.h"
#include "transceiver/tests/AsfInsertionTree.h"
#include "transceiver/tests/MmshTestServer.h"

namespace {

constexpr int32_t kLoops = 4;

const BenchAsfInput& Input()
{
    static const BenchAsfInput input = MakeBenchAsfInput("mmsh-client-bench", "1280x720", "8M", 10);
    return input;
}

int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool SendRequest(int fd, const CZnHttpRequest& request)
{
    ZnByteBuffer out;
    request.Serialize(out);
    return send(fd, out.GetReadPointer(), size_t(out.GetUnreadCount()), MSG_NOSIGNAL) == out.GetUnreadCount();
}

// Reads into the buffer; false when the server closed or nothing came for long.
bool ReceiveInto(int fd, ZnByteBuffer& buffer)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 10000) <= 0)
        return false;
    uint8_t chunk[262144];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer.WriteBytes(chunk, int32_t(n));
    return true;
}

// One whole session up to the server's "$E"; false when it failed.
bool RunSession(uint16_t port, const BenchAsfInput& input)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    ZnMmshRequestTarget target;
    ZnMmshRequestTarget::Make(u"mms://127.0.0.1:" + [&] {
        const std::string p = std::to_string(port);
        return std::u16string(p.begin(), p.end());
    }() + u"/live", u"", target);
    asftest::InsertionTree tree(input.header);
    ZnByteBuffer& buffer = tree.connection->m_receiveBuffer;
    CZnHttpRequest request;
    BuildMmshFileRequest(request, target);
    CZnHttpResponse reply;
    int32_t covered = 0;
    bool ok = SendRequest(fd, request);
    while (ok && (covered = ParseSourceReply(buffer, reply)) == 0)
        ok = ReceiveInto(fd, buffer);
    if (!ok || covered < 0) {
        close(fd);
        return false;
    }
    buffer.Skip(covered);
    ZnAsfStreamList streams;
    BuildMmshSwitchRequest(request, target, u"3344", streams);
    ok = SendRequest(fd, request);
    while (ok && (covered = ParseSourceReply(buffer, reply)) == 0)
        ok = ReceiveInto(fd, buffer);
    if (!ok || covered < 0) {
        close(fd);
        return false;
    }
    buffer.Skip(covered);
    trx_test::ProtocolTestHost host;
    CZnMmshClient client(host);
    client.SetPacketSizes(BenchAsfInput::kPacketSize, BenchAsfInput::kPacketSize);
    bool ended = false;
    while (!ended) {
        int32_t code = 0;
        const int32_t step = client.ReadStream(*tree.connection, code);
        ended = step == STREAMING_STEP_SUCCEEDED;
        if (step == STREAMING_STEP_FAILED || (!ended && !ReceiveInto(fd, buffer)))
            break;
    }
    close(fd);
    return ended;
}

void BM_MmshClientReceive(benchmark::State& state)
{
    const BenchAsfInput& input = Input();
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    std::vector<asftest::Bytes> packets;
    for (const ZnByteBuffer& p : input.packets)
        packets.emplace_back(p.GetReadPointer(), p.GetReadPointer() + p.GetUnreadCount());
    asftest::MmshTestServer server(input.header, packets, {.keepAlive = true, .loops = kLoops});
    if (!server.Start()) {
        state.SkipWithError("the test server did not start");
        return;
    }
    int64_t received = 0;
    for (auto _ : state) {
        if (!RunSession(server.GetPort(), input)) {
            state.SkipWithError("the session failed");
            return;
        }
        received += int64_t(packets.size()) * kLoops;
    }
    state.SetBytesProcessed(received * BenchAsfInput::kPacketSize);
    state.SetItemsProcessed(received);
    state.counters["packets/s"] = benchmark::Counter(double(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MmshClientReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
