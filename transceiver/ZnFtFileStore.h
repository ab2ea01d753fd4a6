#pragma once
// The store of open files: the program's record-store layout (core/ZnRecordStore.h)
// with the three record kinds below; other kinds are skipped by the reader.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ZnRecordStore.h"

enum ZnFtStoreRecordKind : uint32_t {
    FT_STORE_RECORD_PUBLISHED_FILE = 3,
    FT_STORE_RECORD_OPENED_FILE = 4,
    FT_STORE_RECORD_HEADER = 8,
};

using ZnFtFileStoreWriter = ZnRecordStoreWriter;
using ZnFtStoreReadResult = ZnRecordStoreReadResult;
using ZnFtStoreReadInfo = ZnRecordStoreReadInfo;
using ZnFtStoreRecordSink = ZnRecordStoreSink;

// Reads the store and hands each record of the three kinds to `onRecord`, in order.
ZnFtStoreReadResult ReadFileStore(const std::string& osPath, const ZnFtStoreRecordSink& onRecord,
                                  ZnFtStoreReadInfo* info = nullptr);
// The same over bytes in memory.
ZnFtStoreReadResult ReadFileStoreBytes(std::string_view bytes, const ZnFtStoreRecordSink& onRecord,
                                       ZnFtStoreReadInfo* info = nullptr);

inline int WriteFileStore(const std::string& osPath, std::string_view bytes) { return WriteRecordStore(osPath, bytes); }

