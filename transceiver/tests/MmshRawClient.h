#pragma once
// A hand-driven MMS-over-HTTP exchange on a plain socket, for checking a real server
// (VLC) and what our own client made of it: a request sent, the reply's head and the
// bytes after it read until enough is there, the server closes or a bound passes.
#include <chrono>
#include <functional>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpResponse.h"

class CZnHttpRequest;

namespace asftest {

constexpr auto kMmshReadBound = std::chrono::seconds(30);

struct MmshRawSocket {
    int fd;
    ~MmshRawSocket();
};

struct MmshRawReply {
    CZnHttpResponse head;
    bool headRead = false;
    ZnByteBuffer body; // what followed the head
    bool closed = false;
};

// Waits for bytes until `deadline` and hands what came to `take`; false when the time
// is up, the socket failed, or the server closed (then `closed` is set).
bool MmshReadSome(int fd, std::chrono::steady_clock::time_point deadline, bool& closed,
                  const std::function<void(const uint8_t*, size_t)>& take);

// Sends the request and reads until `enough` holds for the bytes after the head, the
// server closes, or the bound passes.
MmshRawReply MmshExchange(int fd, const CZnHttpRequest& request, const std::function<bool(ZnByteBuffer&)>& enough);

// Reads on after an exchange: what arrives is appended to the reply's body until
// `enough` holds for it (it may consume what it has looked at), the server closes or
// the bound passes.
void MmshReadMore(int fd, MmshRawReply& reply, const std::function<bool(ZnByteBuffer&)>& enough);

// The payloads of the leading "$H" chunks ("$M" and "$P" skipped), as the reply to
// the file request carries them.
ZnByteBuffer MmshHeaderFromChunks(ZnByteBuffer body);

} // namespace asftest
