// Prefix varints from outside bytes: every answer is a length, "need more" or
// "malformed", the read position moves only on success, and a value read back from
// its own encoding is the same value.
#include <cstdint>
#include <cstdlib>

#include "core/ZnByteBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    for (;;) {
        const int32_t before = in.GetReadPosition();
        uint32_t value = 0;
        const int32_t taken = in.ReadPrefixVarUInt(value);
        if (taken <= 0) {
            if (taken < -1 || in.GetReadPosition() != before)
                std::abort();
            break;
        }
        if (taken > 5 || in.GetReadPosition() != before + taken)
            std::abort();
        ZnByteBuffer again;
        again.WritePrefixVarUInt32(value);
        uint32_t back = 0;
        if (again.ReadPrefixVarUInt(back) <= 0 || back != value || again.GetUnreadCount() != 0)
            std::abort();
    }
    return 0;
}
