#pragma once
// A budget that refills with time: it holds at most `burst` uses and gains one
// back every `refillMs`. The credit is kept in milliseconds of refill, so that
// partial refills add up exactly.
#include <algorithm>
#include <cstdint>

struct ZnFtCreditBucket {
    int64_t creditMs = -1; // -1: never used, full
    int64_t stampMs = 0;

    // Takes one use at `nowMs` when there is one; a clock that went back refills nothing.
    bool Take(int64_t nowMs, int32_t burst, int64_t refillMs)
    {
        const int64_t full = int64_t{burst} * refillMs;
        if (creditMs < 0)
            creditMs = full;
        else if (nowMs > stampMs)
            creditMs = std::min(full, creditMs + (nowMs - stampMs));
        stampMs = std::max(stampMs, nowMs);
        if (creditMs < refillMs)
            return false;
        creditMs -= refillMs;
        return true;
    }
};
