// HTTP-style requests from outside bytes (checks in HttpFuzzCheck.h).
#include "fuzz/HttpFuzzCheck.h"
#include "net/ZnHttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return CheckHttpFuzzInput<CZnHttpRequest>(
        data, size, [](const CZnHttpRequest&) { return true; },
        [](const CZnHttpRequest& a, const CZnHttpRequest& b) { return a.method == b.method; });
}
