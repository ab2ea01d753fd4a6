#pragma once
// Recognises the protocol of a local player from its first bytes: the request
// line's protocol name (between the second blank and the "/" after it), known as
// soon as that "/" has arrived.
#include <cstdint>
#include <span>

// STREAM_PROTOCOL_MMSH for "HTTP", STREAM_PROTOCOL_RTSP for "RTSP" (without case);
// STREAM_PROTOCOL_UNKNOWN while the name is incomplete or is another one.
int32_t SniffRequestProtocol(std::span<const uint8_t> bytes);
