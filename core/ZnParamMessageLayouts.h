#pragma once
// The two byte layouts of parameter messages; used through CZnParamMessage.
#include <cstddef>
#include <cstdint>
#include <string>

class CZnParamMessage;
class ZnByteBuffer;

struct ZnParamKeyLayout {
    static int32_t Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order);
    static int32_t Decode(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                          int32_t* neededLength);
};

struct ZnParamNameLayout {
    static int32_t Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order);
    static int32_t Decode(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                          int32_t* neededLength);
};

// A region of `size` bytes to encode into: on the stack for small messages.
class ZnEncodeScratch {
public:
    explicit ZnEncodeScratch(size_t size);
    ~ZnEncodeScratch();
    ZnEncodeScratch(const ZnEncodeScratch&) = delete;
    ZnEncodeScratch& operator=(const ZnEncodeScratch&) = delete;
    uint8_t* Data() { return m_data; }

private:
    uint8_t m_local[2048];
    uint8_t* m_data;
};

// Strict UTF-8 to UTF-16: false for ill-formed text (overlong forms, surrogates, code
// points above U+10FFFF, cut sequences) and for a 0 byte.
bool ZnDecodeUtf8Strict(const uint8_t* bytes, size_t n, std::u16string& out);
