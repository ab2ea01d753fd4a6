#pragma once
// How often and how soon an outgoing servent tries again, so that a redirect
// loop, a server that keeps failing or a peer that keeps refusing never makes
// the transceiver spin.
#include <algorithm>
#include <cstdint>

// Redirects followed from one source before it counts as failed.
constexpr int32_t kMaxServentRedirects = 5;
// Recoverable ends of one attempt before the next attempt is taken.
constexpr int32_t kMaxRecoverableRetries = 8;
// A transmit that ran this long was a success: the retry counts start over.
constexpr int64_t kStableTransmitSeconds = 60;

// Pause before the n-th recoverable retry in a row (n from 1): none for the
// first, then 1, 2, 4 ... seconds, at most a minute.
constexpr int64_t RecoverableRetryPauseSeconds(int32_t n)
{
    return n <= 1 ? 0 : std::min<int64_t>(int64_t(1) << std::min(n - 2, 6), 60);
}

// Pause before starting over from the file's own source after everything
// failed, the n-th time in a row (n from 0): 10 seconds, doubling, at most 10 minutes.
constexpr int64_t FreshStartPauseSeconds(int32_t n)
{
    return std::min<int64_t>(int64_t(10) << std::clamp(n, 0, 6), 600);
}
