// HTTP-style responses from outside bytes (checks in HttpFuzzCheck.h).
#include "fuzz/HttpFuzzCheck.h"
#include "net/ZnHttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a reason the status line is not written out.
    return CheckHttpFuzzInput<CZnHttpResponse>(
        data, size, [](const CZnHttpResponse& r) { return !r.reason.empty(); },
        [](const CZnHttpResponse& a, const CZnHttpResponse& b) { return a.statusCode == b.statusCode; });
}
