#pragma once
// The bytes of the store of open files: the magic "ZNVM" followed by records, each
// one parameter message {PARAM_RECORD_KIND, PARAM_PAYLOAD = a serialised body},
// the whole sequence XORed with the scrambler's key stream from position 0. The
// reader also takes a store written without scrambling.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ZnParamMessage.h"

enum ZnFtStoreRecordKind : uint32_t {
    FT_STORE_RECORD_PUBLISHED_FILE = 3,
    FT_STORE_RECORD_OPENED_FILE = 4,
    FT_STORE_RECORD_HEADER = 8,
};

// Builds the store's bytes in memory, scrambled (or plain) as they are added.
class ZnFtFileStoreWriter {
public:
    explicit ZnFtFileStoreWriter(bool scramble = true);

    // Appends one record; false (nothing added) when the body cannot be encoded.
    bool AddRecord(uint32_t kind, const CZnParamMessage& body);
    const std::string& GetBytes() const { return m_bytes; }

private:
    void Append(const uint8_t* bytes, int32_t length);

    std::string m_bytes;
    int32_t m_keyPosition = 0;
    bool m_scramble = true;
};

enum class ZnFtStoreReadResult {
    kLoaded,     // every complete record was read (bytes of a cut record at the end are ignored)
    kMissing,    // no store: no files
    kUnreadable, // the store could not be opened or read
    kBadMagic,   // neither the plain nor the scrambled magic
    kMalformed,  // a record that does not decode or lacks its keys
};

struct ZnFtStoreReadInfo {
    bool scrambled = false;
    int32_t records = 0;      // records handed over
    int64_t ignoredTail = 0;  // bytes of an incomplete record at the end
};

// Reads the store in chunks of at most 64 KiB and hands each record's kind and
// decoded body to `onRecord`, in order; a record whose body does not decode, or a
// callback that answers false, ends the read as malformed.
using ZnFtStoreRecordSink = std::function<bool(uint32_t kind, const CZnParamMessage& body)>;
ZnFtStoreReadResult ReadFileStore(const std::string& osPath, const ZnFtStoreRecordSink& onRecord,
                                  ZnFtStoreReadInfo* info = nullptr);
// The same over bytes in memory.
ZnFtStoreReadResult ReadFileStoreBytes(std::string_view bytes, const ZnFtStoreRecordSink& onRecord,
                                       ZnFtStoreReadInfo* info = nullptr);

// Replaces the store with `bytes` through a temporary file in the same folder;
// 0 or the errno of the step that failed (the old store is then untouched).
int WriteFileStore(const std::string& osPath, std::string_view bytes);

// Moves a store that cannot be read aside to "<path>.bad" (replacing an older
// one), so that the next save does not overwrite what may still be recovered.
bool SetUnreadableStoreAside(const std::string& osPath);

// "ZNVM": the store's first four bytes before scrambling.
inline constexpr char kFtStoreMagic[4] = {'Z', 'N', 'V', 'M'};
