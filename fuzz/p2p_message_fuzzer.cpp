// Peer-to-peer messages from outside bytes: a read never covers more than the
// bytes present or the message cap, never asks to buffer more than the cap, and
// the lists inside (cache lists, contact records) stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "transceiver/ZnFtP2pMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    CZnParamMessage message;
    int32_t needed = 0;
    const int32_t result = ReadP2pMessage(in, message, &needed);
    if (result < -1 || result > static_cast<int32_t>(size) || in.GetReadPosition() != 0)
        std::abort();
    if (result == 0 && (needed < 0 || needed > kMaxP2pMessageBytes))
        std::abort();
    std::vector<ZnFtStreamCacheListEntry> caches;
    if (ReadStreamCacheList(in, caches) && caches.size() > kMaxStreamCacheListEntries)
        std::abort();
    std::vector<CZnParamMessage> records;
    if (SplitParamMessages(in, kMaxContactRecordsPerMessage, records) && records.size() > kMaxContactRecordsPerMessage)
        std::abort();
    if (result > 0)
        GetP2pMessageType(message);
    return 0;
}
