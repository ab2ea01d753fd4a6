// String-name layout of database field lists.
#include "fuzz/ParamMessageFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzOneInput(data, size, &CZnParamMessage::DecodeNamedBytes);
}
