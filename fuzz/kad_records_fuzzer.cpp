// Kad record sequences as peers send them: attribute records of an alias, contact
// records of file sources, and the sender records under key 61 of any Kad message.
// A reader may refuse a record (result 0 or a missing-key exception) but must never
// read outside the bytes, leave them consumed or grow without bound.
#include "core/ZnParamKeys.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnKadRoutingTable.h"

#include <cstdlib>

namespace {

template <class Read>
void Guarded(Read&& read)
{
    try {
        read();
    } catch (CZnSimpleException* error) {
        delete error;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    ZnByteBuffer bytes;
    bytes.WriteBytes(data, static_cast<int32_t>(size));

    CZnKadFileAlias alias, second;
    Guarded([&] { ExtractFromBuffer_FileAttributes(alias, bytes, &second); });
    if (bytes.GetUnreadCount() != static_cast<int32_t>(size))
        std::abort();

    CZnKadFile file;
    int32_t count = 0;
    Guarded([&] { ExtractFromBuffer_FileSources(file, bytes, nullptr, &count, ZnKadContactInfo()); });
    if (bytes.GetUnreadCount() != static_cast<int32_t>(size))
        std::abort();
    if (const CZnKadFileSourceGroup* sources = file.GetSourceGroup(false))
        if (sources->GetCount() > CZnKadFile::kMaxSources)
            std::abort();

    CZnParamMessage message;
    message.SetParamBinaryFromBuffer(PARAM_CONTACT, bytes);
    CZnKadRoutingTable table;
    ZnKadContactInfo sender;
    Guarded([&] { ExtractParameters_RemoteContact(message, table, &sender); });
    return 0;
}
