// Prefix varints from outside bytes: every answer is a length, "need more" or
// "malformed", the read position moves only on success, and a value read back from
// its own encoding is the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

    // The other readers of outside bytes over the same input: none may read past the
    // buffer or move the position on failure.
    ZnByteBuffer other;
    other.WriteBytes(data, static_cast<int32_t>(size));
    std::string text;
    std::u16string wide;
    const int32_t start = other.GetReadPosition();
    if (!other.ReadAnsiText(text, "\r\n", true) && other.GetReadPosition() != start)
        std::abort();
    other.ReadAnsiText(text, nullptr, false);
    other.ReadWideText(wide, u";");
    other.ReadWideStringZ(wide, ZN_ORDER_BIG_ENDIAN);
    other.ReadWideChars(static_cast<int32_t>(size % 7), wide, ZN_ORDER_LITTLE_ENDIAN);
    ZnGuid guid;
    uint32_t u24 = 0;
    other.ReadGuid(guid);
    other.ReadUInt24(u24);
    ZnByteBuffer dump;
    dump.ParseHexDump(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
