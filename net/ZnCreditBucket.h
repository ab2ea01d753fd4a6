#pragma once
// A budget that refills with time: it holds at most `burst` uses and gains one
// back every `refillMs`. The credit is kept in milliseconds of refill, so that
// partial refills add up exactly.
#include <algorithm>
#include <cstdint>

struct ZnCreditBucket {
    int64_t creditMs = -1; // -1: never used, full
    int64_t stampMs = 0;

    // The credit at `nowMs`; a clock that went back refills nothing.
    int64_t CreditAt(int64_t nowMs, int32_t burst, int64_t refillMs) const
    {
        const int64_t full = int64_t{burst} * refillMs;
        if (creditMs < 0)
            return full;
        return nowMs > stampMs ? std::min(full, creditMs + (nowMs - stampMs)) : creditMs;
    }
    // Whether a use could be taken at `nowMs`.
    bool Has(int64_t nowMs, int32_t burst, int64_t refillMs) const
    {
        return CreditAt(nowMs, burst, refillMs) >= refillMs;
    }
    // Whether the budget has refilled completely by `nowMs`.
    bool IsFull(int64_t nowMs, int32_t burst, int64_t refillMs) const
    {
        return CreditAt(nowMs, burst, refillMs) >= int64_t{burst} * refillMs;
    }
    // Takes one use at `nowMs` when there is one.
    bool Take(int64_t nowMs, int32_t burst, int64_t refillMs)
    {
        creditMs = CreditAt(nowMs, burst, refillMs);
        stampMs = std::max(stampMs, nowMs);
        if (creditMs < refillMs)
            return false;
        creditMs -= refillMs;
        return true;
    }
};
