#pragma once
// The checks shared by the HTTP request and response fuzzers: the answer is a length
// within the bytes, "need more" or "malformed"; the read position never moves; every
// prefix of a whole message asks for more; a message written back out parses again to
// its full length and to the same message.
#include <cstdint>
#include <cstdlib>

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpMessageReader.h"

template <class Message>
int32_t ParseHttpFuzzBytes(Message& message, const uint8_t* data, int32_t size)
{
    ZnByteBuffer in;
    in.WriteBytes(data, size);
    const int32_t result = message.Parse(in);
    if (result < -1 || result > size || in.GetReadPosition() != 0 || in.GetUnreadCount() != size)
        std::abort();
    return result;
}

// `writable` tells whether a parsed message can be written out; `same` compares two.
template <class Message, class Writable, class Same>
int CheckHttpFuzzInput(const uint8_t* data, size_t size, Writable writable, Same same)
{
    if (size > 100000)
        return 0;
    const int32_t n = static_cast<int32_t>(size);
    Message message;
    const int32_t taken = ParseHttpFuzzBytes(message, data, n);
    if (taken <= 0)
        return 0;
    Message prefix;
    if (ParseHttpFuzzBytes(prefix, data, taken - 1) != 0)
        std::abort();
    if (!writable(message))
        return 0;

    ZnByteBuffer out;
    message.Serialize(out);
    Message back;
    const int32_t again = back.Parse(out);
    const bool grewPastLimit = out.GetUnreadCount() > ZnHttpMessageReader::kMaxHeadSize;
    if (again != out.GetUnreadCount() && !(again == -1 && grewPastLimit))
        std::abort();
    if (again > 0 && !(same(back, message) && back.headers.GetCount() == message.headers.GetCount() &&
                       back.body == message.body))
        std::abort();
    return 0;
}
