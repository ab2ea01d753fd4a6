// HTTP-style requests from outside bytes: the answer is a length within the bytes,
// "need more" or "malformed"; the read position never moves; every prefix of a whole
// request asks for more; a request written back out parses again to its full length.
#include <cstdint>
#include <cstdlib>

#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpRequest.h"

namespace {

int32_t ParseBytes(CZnHttpRequest& request, const uint8_t* data, int32_t size)
{
    ZnByteBuffer in;
    in.WriteBytes(data, size);
    const int32_t result = request.Parse(in);
    if (result < -1 || result > size || in.GetReadPosition() != 0 || in.GetUnreadCount() != size)
        std::abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 100000)
        return 0;
    const int32_t n = static_cast<int32_t>(size);
    CZnHttpRequest request;
    const int32_t taken = ParseBytes(request, data, n);
    if (taken <= 0)
        return 0;
    CZnHttpRequest prefix;
    if (ParseBytes(prefix, data, taken - 1) != 0)
        std::abort();

    ZnByteBuffer out;
    request.Serialize(out);
    CZnHttpRequest back;
    const int32_t again = back.Parse(out);
    const bool grewPastLimit = out.GetUnreadCount() > ZnHttpMessageReader::kMaxHeadSize;
    if (again != out.GetUnreadCount() && !(again == -1 && grewPastLimit))
        std::abort();
    const bool same = back.method == request.method &&
                      back.headers.GetCount() == request.headers.GetCount() &&
                      back.body == request.body;
    if (again > 0 && !same)
        std::abort();
    return 0;
}
