/*
 * Draws random bytes from one shared pool and shapes them into 128-bit values and ranged integers.
 * Both shaping functions go through GenerateRandomBytes, which holds the pool's lock for the draw.
 */
#include "core/ZnRandom.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include <cryptopp/osrng.h>

namespace {

// The pool has no lock of its own; every caller goes through this one.
std::mutex& PoolLock()
{
    static std::mutex lock;
    return lock;
}

CryptoPP::AutoSeededRandomPool& Pool()
{
    static CryptoPP::AutoSeededRandomPool pool(false, 32);
    return pool;
}

} // namespace

bool GenerateRandomBytes(void* out, int32_t n)
{
    // Nothing is written for zero or a negative count, which would turn into a huge size in the
    // cast below.
    if (n <= 0)
        return true;
    std::lock_guard<std::mutex> guard(PoolLock());
    Pool().GenerateBlock(static_cast<CryptoPP::byte*>(out), static_cast<size_t>(n));
    return true;
}

UINT128 GenerateRandomUint128()
{
    uint8_t bytes[16];
    GenerateRandomBytes(bytes, sizeof bytes);
    UINT128 value;
    // Bytes are joined lowest first whatever the host's byte order: 01 02 03 04 gives 0x04030201.
    // The top byte is cast before shifting because it could reach the sign bit of an int.
    value.w0 = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    value.w1 = static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24);
    value.w2 = static_cast<uint32_t>(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<uint32_t>(bytes[11]) << 24);
    value.w3 = static_cast<uint32_t>(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | static_cast<uint32_t>(bytes[15]) << 24);
    return value;
}

int32_t RandomIntInRange(int32_t a, int32_t b)
{
    uint32_t r = 0;
    GenerateRandomBytes(&r, sizeof r);
    // Computed in double because b - a + 1 can overflow 32 bits.
    const double span = static_cast<double>(b) - static_cast<double>(a) + 1.0;
    // Dropping one bit leaves 31, so dividing by 2^31 gives a fraction below 1. For [1, 6] a
    // fraction of 0.5 gives 1 + floor(6 * 0.5) = 4.
    const double value = static_cast<double>(a) + std::floor(span * static_cast<double>(r >> 1) / 2147483648.0);
    if (value < a)
        return a;
    if (value > b)
        return b;
    return static_cast<int32_t>(value);
}
