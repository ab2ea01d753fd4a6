#pragma once
// Payloads for transfer tests: seeded, so a failure repeats, and compared by digest.
#include <cryptopp/sha.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace net_test {

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

inline std::vector<uint8_t> Sha256(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest.data(), bytes.data(), bytes.size());
    return digest;
}

} // namespace net_test
