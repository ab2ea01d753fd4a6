#pragma once
// Timing of the steps around a stream's handshake: ConnectRequest retries with a
// doubling interval inside the connect time-out, how long a passive stream may wait for
// the peer's ConnectNotify, and how long a disconnect waits for the peer's answer.
#include <cstdint>

constexpr uint32_t kUdpStreamFirstRetryMs = 3000;
constexpr uint32_t kUdpStreamAcceptPrepareLimitMs = 10000;
constexpr uint32_t kUdpStreamDisconnectWaitMs = 5000;

enum ZnConnectRetryStep { ZN_CONNECT_WAIT, ZN_CONNECT_RESEND, ZN_CONNECT_FAIL };

// With a time-out of 15000 ms: requests at 0 and 3 s, failure at 9 s; with 30000 ms:
// requests at 0, 3, 9 and 17 s, failure at 25 s. On ZN_CONNECT_RESEND, `lastRequest`
// and `interval` are updated.
ZnConnectRetryStep NextConnectRetryStep(uint32_t connectStart, uint32_t& lastRequest, uint32_t& interval,
                                        uint32_t connectTimeout, uint32_t now);
