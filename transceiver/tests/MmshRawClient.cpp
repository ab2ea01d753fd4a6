/*
 * Sends one HTTP request on a connected socket and sorts what comes back into a parsed head and
 * the bytes behind it. MmshExchange sends, then leaves the reading to MmshReadMore, which waits
 * through MmshReadSome. The reply's headRead flag carries the progress between calls, so a later
 * MmshReadMore on the same reply goes straight on with the body.
 */
#include "MmshRawClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ZnHttpRequest.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace asftest {

MmshRawSocket::~MmshRawSocket()
{
    if (fd >= 0)
        close(fd);
}

bool MmshReadSome(int fd, std::chrono::steady_clock::time_point deadline, bool& closed,
                  const std::function<void(const uint8_t*, size_t)>& take)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    // The time left is checked before poll, since a negative timeout would make poll wait without
    // a bound.
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return false;
    uint8_t chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    take(chunk, static_cast<size_t>(n));
    return true;
}

MmshRawReply MmshExchange(int fd, const CZnHttpRequest& request, const std::function<bool(ZnByteBuffer&)>& enough)
{
    MmshRawReply reply;
    ZnByteBuffer out;
    request.Serialize(out);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. After a failed or partial send the reply goes back with headRead still
    // false.
    if (send(fd, out.GetReadPointer(), static_cast<size_t>(out.GetUnreadCount()), MSG_NOSIGNAL) != out.GetUnreadCount())
        return reply;
    MmshReadMore(fd, reply, enough);
    return reply;
}

void MmshReadMore(int fd, MmshRawReply& reply, const std::function<bool(ZnByteBuffer&)>& enough)
{
    ZnByteBuffer in;
    const auto deadline = std::chrono::steady_clock::now() + kMmshReadBound;
    // The test comes before the wait, so a body that is already enough returns without touching
    // the socket.
    while (!reply.headRead || !enough(reply.body)) {
        const bool read = MmshReadSome(fd, deadline, reply.closed, [&](const uint8_t* bytes, size_t n) {
            (reply.headRead ? reply.body : in).WriteBytes(bytes, static_cast<int32_t>(n));
        });
        if (!read)
            break;
        if (!reply.headRead) {
            const int32_t headLength = reply.head.Parse(in);
            if (headLength < 0)
                break;
            if (headLength == 0)
                continue;
            reply.headRead = true;
            in.Skip(headLength);
            // One read can bring the end of the head and the first chunks together; what lies
            // behind the head moves to the body.
            ZnByteBuffer::MoveUnreadTo(in, reply.body);
        }
    }
}

ZnByteBuffer MmshHeaderFromChunks(ZnByteBuffer body)
{
    ZnByteBuffer header;
    CZnWmspFramingHeader chunk;
    // A header split over several chunks is joined in order; an incomplete chunk or one of another
    // type ends the walk.
    for (int32_t n; (n = chunk.Parse(body)) > 0; body.Skip(n)) {
        if (chunk.type == WMSP_CHUNK_HEADER)
            ZnByteBuffer::AppendUnread(chunk.payload, header);
        else if (chunk.type != WMSP_CHUNK_META && chunk.type != WMSP_CHUNK_P)
            break;
    }
    return header;
}

} // namespace asftest
