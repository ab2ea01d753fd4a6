#pragma once
#include <string>
#include <string_view>

#include "core/ZnByteBuffer.h"

inline ZnByteBuffer BufferOf(std::string_view bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

inline std::string UnreadText(const ZnByteBuffer& buffer)
{
    const uint8_t* p = buffer.GetReadPointer();
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(buffer.GetUnreadCount()))
             : std::string();
}

// Runs the parser over every proper prefix of a whole message (each must ask for more
// bytes and leave the read position alone), then over the whole message.
template <class Message>
int32_t ParseEveryPrefix(Message& message, std::string_view bytes, std::string& failure)
{
    for (size_t n = 0; n < bytes.size(); ++n) {
        ZnByteBuffer prefix = BufferOf(bytes.substr(0, n));
        const int32_t result = message.Parse(prefix);
        if (result != 0 || prefix.GetUnreadCount() != static_cast<int32_t>(n)) {
            failure = "prefix of " + std::to_string(n) + " bytes gave " + std::to_string(result);
            return result;
        }
    }
    ZnByteBuffer whole = BufferOf(bytes);
    return message.Parse(whole);
}
