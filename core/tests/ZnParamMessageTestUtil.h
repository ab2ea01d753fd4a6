/*
 * Converts between hex text and bytes so that tests can compare messages with readable literals.
 */
#pragma once
// Helpers shared by the parameter-message tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"

// "03 0D 03 ..." to bytes.
inline std::vector<uint8_t> HexBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Characters other than hex digits are skipped, so spaces are optional. Digits pair up in
        // order, 0 and D giving 13, and a last digit without a partner is dropped.
        if (digit < 0) continue;
        if (high < 0) { high = digit; continue; }
        bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
        high = -1;
    }
    return bytes;
}

// Writes uppercase pairs with one space between them and none at the end, so the result compares
// directly with literals in that form. Zero bytes give an empty string.
inline std::string BytesHex(const uint8_t* data, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

inline std::string UnreadHex(const ZnByteBuffer& buffer)
{
    return BytesHex(buffer.GetReadPointer(), static_cast<size_t>(buffer.GetUnreadCount()));
}

inline std::string EncodeHex(const CZnParamMessage& message, int32_t order = 0)
{
    ZnByteBuffer buffer;
    // The word keeps a refused message from matching expected bytes.
    if (CZnParamMessage::Encode(message, buffer, order) < 0)
        return "failed";
    return UnreadHex(buffer);
}

inline ZnByteBuffer BufferOf(const std::vector<uint8_t>& bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}
