// Channel links carry Base64 from outside: decoding any text must stay inside its buffers,
// refuse exactly the malformed texts, and encoding must round-trip any bytes.
#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        wide[i / 2] = char16_t(data[i] | data[i + 1] << 8);

    for (int pass = 0; pass < 2; ++pass) {
        ZnByteBuffer buffer;
        const bool ok = pass == 0 ? Base64DecodeToBuffer(narrow, buffer) : Base64DecodeToBuffer(wide, buffer);
        const bool wellFormed = pass == 0 ? Base64IsWellFormed(narrow) : Base64IsWellFormed(std::u16string_view(wide));
        const size_t expected = pass == 0 ? Base64DecodedSize(narrow) : Base64DecodedSize(std::u16string_view(wide));
        if (ok != wellFormed || (ok && size_t(buffer.GetUnreadCount()) != expected) || (!ok && !buffer.IsEmpty()))
            std::abort();
    }

    // A short output is filled up to its end and never past it (ASan guards the heap copy).
    std::vector<uint8_t> small(size % 7);
    if (Base64Decode(narrow, small.data(), small.size()) > small.size())
        std::abort();

    const std::u16string encoded = Base64EncodeToString(data, size, size % 2 == 0);
    ZnByteBuffer back;
    if (!Base64DecodeToBuffer(encoded, back) || size_t(back.GetUnreadCount()) != size ||
        (size && std::memcmp(back.GetReadPointer(), data, size) != 0))
        std::abort();
    return 0;
}
