// Integer-key layout: the bytes of datagrams, stored records and channel links.
#include "fuzz/ParamMessageFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzOneInput(data, size, &CZnParamMessage::DecodeBytes);
}
