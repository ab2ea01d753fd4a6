/*
 * Builds record stores in memory and reads them back from a file or from memory. The writer puts
 * the magic and then each encoded record through one append step that scrambles them in place.
 * Both readers cut their input into chunks for the same parser, which learns from the magic
 * whether the store is scrambled, decodes each record once it is complete and hands the accepted
 * bodies to the sink. Finish comes last and turns the parser's state into the result.
 */
#include "core/ZnRecordStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnScrambler.h"
#include "platform/ReplaceFile.h"

namespace {

constexpr size_t kChunkSize = 65536;
// A record's declared length above this is not a record of ours.
constexpr int32_t kMaxRecordLength = 64 * 1024 * 1024;

// Closes the descriptor on every path.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        // A failed open leaves -1 here, which is no descriptor to close.
        if (fd >= 0)
            ::close(fd);
    }
};

// Incremental parser: magic first, then records as they become complete.
class StoreParser {
public:
    // Keeps references to all three arguments, so they must outlive the parser.
    StoreParser(const ZnRecordKindFilter& accepts, const ZnRecordStoreSink& sink, ZnRecordStoreReadInfo& info)
        : m_accepts(accepts), m_sink(sink), m_info(info) {}

    // False when the bytes so far cannot be a store; `m_result` says why.
    bool Feed(const uint8_t* data, size_t size) {
        if (size == 0)
            return true;
        m_pending.append(reinterpret_cast<const char*>(data), size);
        // ReadMagic returns false in two cases. With fewer than four bytes the result is still
        // kLoaded and the caller goes on feeding; with a wrong magic it is kBadMagic and feeding
        // ends.
        if (!m_magicRead && !ReadMagic())
            return m_result == ZnRecordStoreReadResult::kLoaded;
        // Only the bytes behind m_unscrambled are new. XORing the kept start of a cut record a
        // second time would scramble it again.
        if (m_info.scrambled && m_pending.size() > m_unscrambled)
            ScrambleBuffer(m_keyPosition, reinterpret_cast<uint8_t*>(m_pending.data() + m_unscrambled),
                           static_cast<int32_t>(m_pending.size() - m_unscrambled));
        // Set for plain stores too, because ParseRecords subtracts the consumed bytes from it and
        // the unsigned value would otherwise wrap.
        m_unscrambled = m_pending.size();
        return ParseRecords();
    }

    // A store cut inside a record still counts as loaded; the cut bytes only show up in
    // ignoredTail. An empty store never gets past the magic and ends as kBadMagic.
    ZnRecordStoreReadResult Finish() {
        if (m_result != ZnRecordStoreReadResult::kLoaded)
            return m_result;
        if (!m_magicRead)
            return ZnRecordStoreReadResult::kBadMagic; // fewer than four bytes
        m_info.ignoredTail = static_cast<int64_t>(m_pending.size() - m_offset);
        return m_result;
    }

    ZnRecordStoreReadResult Result() const { return m_result; }

private:
    bool ReadMagic() {
        if (m_pending.size() < sizeof kRecordStoreMagic)
            return false; // more bytes needed; result stays "loaded" so far
        // Both tests work on a copy, so the bytes in m_pending stay as they came until the magic
        // is known and dropped.
        uint8_t head[4];
        std::memcpy(head, m_pending.data(), 4);
        if (std::memcmp(head, kRecordStoreMagic, 4) != 0) {
            // The key stream starts at the magic, not at the first record, so the trial begins at
            // position 0.
            m_keyPosition = 0;
            ScrambleBuffer(m_keyPosition, head, 4);
            if (std::memcmp(head, kRecordStoreMagic, 4) != 0) {
                m_result = ZnRecordStoreReadResult::kBadMagic;
                return false;
            }
            m_info.scrambled = true;
        }
        m_pending.erase(0, 4);
        m_magicRead = true;
        m_unscrambled = 0;
        return true;
    }

    bool ParseRecords() {
        while (m_offset < m_pending.size()) {
            CZnParamMessage record;
            int32_t needed = 0;
            const auto* start = reinterpret_cast<const uint8_t*>(m_pending.data() + m_offset);
            const int32_t taken =
                CZnParamMessage::DecodeBytes(record, start, m_pending.size() - m_offset, nullptr, &needed);
            if (taken == ZN_DECODE_NEED_MORE) {
                // Without this limit a damaged length would make the parser gather the rest of the
                // input and report a cut tail instead of a malformed store.
                if (needed > kMaxRecordLength)
                    return Fail();
                break;
            }
            if (taken < 0 || !HandleRecord(record))
                return Fail();
            m_offset += static_cast<size_t>(taken);
        }
        // Keep only the unread bytes of a record that spans chunks.
        if (m_offset > 0) {
            // Erasing once per chunk saves moving the rest after each record. With 1000 bytes
            // pending and 900 consumed, 100 move to the front, m_unscrambled drops from 1000 to
            // 100, and the next Feed unscrambles from index 100.
            m_pending.erase(0, m_offset);
            m_unscrambled -= m_offset;
            m_offset = 0;
        }
        return true;
    }

    // The keys and the payload type are checked before the filter, so a badly formed record ends
    // the read even when its kind is not wanted.
    bool HandleRecord(const CZnParamMessage& record) {
        if (!record.HasNumericParam(PARAM_RECORD_KIND) || !record.HasParam(PARAM_PAYLOAD))
            return false;
        const uint32_t kind = record.GetParamUInt(PARAM_RECORD_KIND);
        if (record.GetParam(PARAM_PAYLOAD).GetType() != ZN_VARIANT_BINARY)
            return false;
        const ZnByteBuffer& payload = record.GetParamBinary(PARAM_PAYLOAD);
        // Skipped records are not decoded further and do not count in m_info.records.
        if (!m_accepts(kind))
            return true; // a kind this reader does not take: skipped
        CZnParamMessage body;
        if (CZnParamMessage::Decode(body, payload) <= 0)
            return false;
        // Counted before the sink runs, so a record that the sink refuses is included.
        ++m_info.records;
        return m_sink(kind, body);
    }

    bool Fail() {
        m_result = ZnRecordStoreReadResult::kMalformed;
        return false;
    }

    const ZnRecordKindFilter& m_accepts;
    const ZnRecordStoreSink& m_sink;
    ZnRecordStoreReadInfo& m_info;
    std::string m_pending;
    size_t m_offset = 0;
    size_t m_unscrambled = 0;
    int32_t m_keyPosition = 4;
    bool m_magicRead = false;
    ZnRecordStoreReadResult m_result = ZnRecordStoreReadResult::kLoaded;
};

} // namespace

// The magic goes through Append like any record and so takes the first four key positions. A
// writer without records already holds a complete, empty store.
ZnRecordStoreWriter::ZnRecordStoreWriter(bool scramble) : m_scramble(scramble) {
    Append(reinterpret_cast<const uint8_t*>(kRecordStoreMagic), 4);
}

// Scrambles the copy inside m_bytes, which leaves the caller's bytes unchanged. Pieces must be
// added in file order, since the key position runs on with them.
void ZnRecordStoreWriter::Append(const uint8_t* bytes, int32_t length) {
    const size_t at = m_bytes.size();
    m_bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if (m_scramble)
        ScrambleBuffer(m_keyPosition, reinterpret_cast<uint8_t*>(m_bytes.data() + at), length);
}

// The body is encoded first and then wrapped as the payload of an outer message. Both encodings
// come before Append, so a failure changes neither m_bytes nor the key position.
bool ZnRecordStoreWriter::AddRecord(uint32_t kind, const CZnParamMessage& body) {
    ZnByteBuffer payload;
    if (CZnParamMessage::Encode(body, payload) < 0)
        return false;
    CZnParamMessage record;
    record.SetParamUInt(PARAM_RECORD_KIND, kind);
    record.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
    ZnByteBuffer bytes;
    if (CZnParamMessage::Encode(record, bytes) < 0)
        return false;
    Append(bytes.GetReadPointer(), bytes.GetUnreadCount());
    return true;
}

ZnRecordStoreReadResult ReadRecordStoreBytes(std::string_view bytes, const ZnRecordKindFilter& accepts,
                                             const ZnRecordStoreSink& onRecord, ZnRecordStoreReadInfo* info) {
    ZnRecordStoreReadInfo local;
    ZnRecordStoreReadInfo& out = info ? *info : local;
    // Clears what an earlier read left in the caller's info; the parser sets scrambled to true but
    // never back to false.
    out = {};
    StoreParser parser(accepts, onRecord, out);
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), kChunkSize);
        if (!parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), take))
            break;
        bytes.remove_prefix(take);
    }
    return parser.Finish();
}

ZnRecordStoreReadResult ReadRecordStore(const std::string& osPath, const ZnRecordKindFilter& accepts,
                                        const ZnRecordStoreSink& onRecord, ZnRecordStoreReadInfo* info) {
    ZnRecordStoreReadInfo local;
    ZnRecordStoreReadInfo& out = info ? *info : local;
    out = {};
    FdCloser file{::open(osPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return errno == ENOENT ? ZnRecordStoreReadResult::kMissing : ZnRecordStoreReadResult::kUnreadable;
    StoreParser parser(accepts, onRecord, out);
    std::string chunk(kChunkSize, '\0');
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Records handed over before the error stay delivered, as they do when a later record
            // is malformed. A caller that wants all or nothing must hold them back until it sees
            // kLoaded.
            return ZnRecordStoreReadResult::kUnreadable;
        }
        if (got == 0)
            break;
        if (!parser.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(got)))
            break;
    }
    return parser.Finish();
}

int WriteRecordStore(const std::string& osPath, std::string_view bytes) {
    return platform::ReplaceFileContents(osPath, bytes);
}

// The return value depends on the rename alone, so a store that does not exist gives false.
bool SetUnreadableStoreAside(const std::string& osPath) {
    const std::string aside = osPath + ".bad";
    if (::rename(osPath.c_str(), aside.c_str()) != 0)
        return false;
    platform::SyncFolderOf(osPath);
    return true;
}
