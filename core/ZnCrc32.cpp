#include "core/ZnCrc32.h"

#include <cryptopp/crc.h>

bool ComputeCrc32(uint8_t out[4], const void* data, int32_t length)
{
    CryptoPP::CRC32 crc;
    // The digest already comes out least significant byte first.
    crc.CalculateDigest(out, static_cast<const CryptoPP::byte*>(data), length > 0 ? static_cast<size_t>(length) : 0);
    return true;
}
