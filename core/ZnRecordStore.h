#pragma once
// The layout the program's stored files share: the magic "ZNVM" followed by records,
// each one parameter message {PARAM_RECORD_KIND, PARAM_PAYLOAD = a serialised body},
// the whole sequence XORed with the scrambler's key stream from position 0. The
// reader also takes a file written without scrambling.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ZnParamMessage.h"

// Builds a store's bytes in memory, scrambled (or plain) as they are added.
class ZnRecordStoreWriter {
public:
    explicit ZnRecordStoreWriter(bool scramble = true);

    // Appends one record; false (nothing added) when the body cannot be encoded.
    bool AddRecord(uint32_t kind, const CZnParamMessage& body);
    const std::string& GetBytes() const { return m_bytes; }

private:
    void Append(const uint8_t* bytes, int32_t length);

    std::string m_bytes;
    int32_t m_keyPosition = 0;
    bool m_scramble = true;
};

enum class ZnRecordStoreReadResult {
    kLoaded,     // every complete record was read (bytes of a cut record at the end are ignored)
    kMissing,    // no file
    kUnreadable, // the file could not be opened or read
    kBadMagic,   // neither the plain nor the scrambled magic
    kMalformed,  // a record that does not decode or lacks its keys
};

struct ZnRecordStoreReadInfo {
    bool scrambled = false;
    int32_t records = 0;      // records handed over
    int64_t ignoredTail = 0;  // bytes of an incomplete record at the end
};

// Which record kinds the reader decodes and hands over; the others are skipped unread.
using ZnRecordKindFilter = std::function<bool(uint32_t kind)>;
// Gets each handed-over record's kind and decoded body, in file order; false ends the
// read as malformed.
using ZnRecordStoreSink = std::function<bool(uint32_t kind, const CZnParamMessage& body)>;

// Reads the file in chunks of at most 64 KiB. A record whose body does not decode, or
// whose declared length is beyond any record of ours, ends the read as malformed.
ZnRecordStoreReadResult ReadRecordStore(const std::string& osPath, const ZnRecordKindFilter& accepts,
                                        const ZnRecordStoreSink& onRecord, ZnRecordStoreReadInfo* info = nullptr);
// The same over bytes in memory.
ZnRecordStoreReadResult ReadRecordStoreBytes(std::string_view bytes, const ZnRecordKindFilter& accepts,
                                             const ZnRecordStoreSink& onRecord, ZnRecordStoreReadInfo* info = nullptr);

// Replaces the file with `bytes` through a flushed temporary file in the same folder;
// 0 or the errno of the step that failed (the old file is then untouched).
int WriteRecordStore(const std::string& osPath, std::string_view bytes);

// Moves a store that cannot be read aside to "<path>.bad" (replacing an older
// one), so that the next save does not overwrite what may still be recovered.
bool SetUnreadableStoreAside(const std::string& osPath);

// "ZNVM": a store's first four bytes before scrambling.
inline constexpr char kRecordStoreMagic[4] = {'Z', 'N', 'V', 'M'};
