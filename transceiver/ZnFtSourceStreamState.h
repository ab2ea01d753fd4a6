#pragma once
// Client state of a connection to a media server that the MMS-over-HTTP client
// gives its meaning. The RTSP, MMS-over-TCP and HTTP GET clients keep typed state
// of their own in their adapters (transceiver/protocols/).
#include <array>
#include <cstdint>
#include <string>

#include "core/ZnByteBuffer.h"

struct ZnFtSourceStreamState {
    static constexpr int32_t kDefaultPeriodSeconds = 60;

    int32_t requestSequence = 0;
    std::array<std::u16string, 9> texts;
    int64_t firstTime = 0;
    int32_t firstCount = 0;
    int64_t secondTime = 0;
    int32_t secondCount = 0;
    int32_t periodSeconds = kDefaultPeriodSeconds;
    std::array<int32_t, 3> words{};
    std::u16string extraText;
    uint64_t value64 = 0;
    ZnByteBuffer pendingData; // bytes that arrived ahead of their use
};
