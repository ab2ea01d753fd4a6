// A later start of the program hands its command over the instance socket: the
// running copy decodes those bytes as untrusted input and keeps only the
// hand-over's own keys, each readable without an exception.
#include "app/ZnHandOver.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CZnParamMessage handOver;
    if (!DecodeHandOver(data, size, handOver)) {
        if (handOver.GetCount() != 0)
            std::abort();
        return 0;
    }
    if (handOver.GetCount() > 4 || handOver.GetParamUInt(PARAM_MESSAGE_KIND) > kHandOverDelete)
        std::abort();
    if (handOver.GetParamString(PARAM_NAME).size() > kMaxHandOverLinkLength)
        std::abort();
    handOver.GetParamUInt(PARAM_OPEN_PLAYER);
    handOver.GetParamUInt(PARAM_NO_BREAK);
    return 0;
}
