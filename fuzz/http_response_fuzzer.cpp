// HTTP-style responses from outside bytes: the answer is a length within the bytes,
// "need more" or "malformed"; the read position never moves; every prefix of a whole
// response asks for more; a response written back out parses again to its full length.
#include <cstdint>
#include <cstdlib>

#include "net/ZnHttpMessageReader.h"
#include "net/ZnHttpResponse.h"

namespace {

int32_t ParseBytes(CZnHttpResponse& response, const uint8_t* data, int32_t size)
{
    ZnByteBuffer in;
    in.WriteBytes(data, size);
    const int32_t result = response.Parse(in);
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
    CZnHttpResponse response;
    const int32_t taken = ParseBytes(response, data, n);
    if (taken <= 0)
        return 0;
    CZnHttpResponse prefix;
    if (ParseBytes(prefix, data, taken - 1) != 0)
        std::abort();

    // Without a reason the status line is not written out.
    if (response.reason.empty())
        return 0;
    ZnByteBuffer out;
    response.Serialize(out);
    CZnHttpResponse back;
    const int32_t again = back.Parse(out);
    const bool grewPastLimit = out.GetUnreadCount() > ZnHttpMessageReader::kMaxHeadSize;
    if (again != out.GetUnreadCount() && !(again == -1 && grewPastLimit))
        std::abort();
    const bool same = back.statusCode == response.statusCode &&
                      back.headers.GetCount() == response.headers.GetCount() &&
                      back.body == response.body;
    if (again > 0 && !same)
        std::abort();
    return 0;
}
