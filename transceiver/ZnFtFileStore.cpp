/*
 * Narrows the general record-store readers to this store's kinds by handing them one shared
 * filter, for a file on disk or bytes in memory.
 */
#include "transceiver/ZnFtFileStore.h"

namespace {

// A new record kind must be added here too, or both readers skip it.
bool IsStoreKind(uint32_t kind) {
    return kind == FT_STORE_RECORD_HEADER || kind == FT_STORE_RECORD_PUBLISHED_FILE ||
           kind == FT_STORE_RECORD_OPENED_FILE;
}

} // namespace

ZnFtStoreReadResult ReadFileStore(const std::string& osPath, const ZnFtStoreRecordSink& onRecord,
                                  ZnFtStoreReadInfo* info) {
    return ReadRecordStore(osPath, IsStoreKind, onRecord, info);
}

ZnFtStoreReadResult ReadFileStoreBytes(std::string_view bytes, const ZnFtStoreRecordSink& onRecord,
                                       ZnFtStoreReadInfo* info) {
    return ReadRecordStoreBytes(bytes, IsStoreKind, onRecord, info);
}
