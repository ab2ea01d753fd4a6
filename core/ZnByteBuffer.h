#pragma once
// The program's container of raw bytes: a growable byte array with a read position.
// Writers append at the end, readers consume from the read position; consumed bytes
// are dropped lazily before a later write (Compact), never while a read guard is active.
//
// Parsers that may fail half-way read under a ZnByteBufferReadGuard, which saves the
// read position and puts it back when it ends, so that a parser finding too few bytes
// leaves the buffer as it was. Reads never throw: too few bytes give false (0 for the
// prefix varint) and consume nothing. Writes throw CZnSimpleException when out of memory.
//
// Byte-order codes: 0 host (little-endian), 1 and 3 big-endian, 2 and 4 little-endian.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnArray.h"
#include "core/ZnGuid.h"

enum ZnByteOrder : int32_t {
    ZN_ORDER_HOST = 0,
    ZN_ORDER_BIG_ENDIAN = 1,
    ZN_ORDER_LITTLE_ENDIAN = 2,
    ZN_ORDER_BIG_ENDIAN_ALT = 3,
    ZN_ORDER_LITTLE_ENDIAN_ALT = 4,
};

class ZnByteBufferReadGuard;
struct UINT128;

class ZnByteBuffer {
public:
    ZnByteBuffer() = default;
    ZnByteBuffer(const ZnByteBuffer& other) { Assign(other, *this); }
    ZnByteBuffer& operator=(const ZnByteBuffer& other)
    {
        Assign(other, *this);
        return *this;
    }
    ZnByteBuffer(ZnByteBuffer&& other) noexcept;
    ZnByteBuffer& operator=(ZnByteBuffer&& other) noexcept;
    ~ZnByteBuffer() = default;

    // Copies bytes, read position, saved positions and the compact flag.
    static void Assign(const ZnByteBuffer& source, ZnByteBuffer& destination);

    // --- state ---
    // Address of the first unread byte; null when nothing is unread.
    const uint8_t* GetReadPointer() const;
    int32_t GetUnreadCount() const { return m_bytes.GetCount() - m_readPosition; }
    int32_t GetReadPosition() const { return m_readPosition; }
    int32_t GetCount() const { return m_bytes.GetCount(); }
    int32_t GetCapacity() const { return m_bytes.GetCapacity(); }
    const ZnByteArray& GetBytes() const { return m_bytes; }
    int32_t GetGuardCount() const { return m_savedPositions.GetCount(); }
    bool IsEmpty() const { return GetUnreadCount() == 0; }
    // Chooses how Compact drops consumed bytes: new storage (true, the default) or in place.
    void SetCompactByReallocation(bool on) { m_compactByReallocation = on ? 1 : 0; }

    // Moves the read position by n (may be negative); false and no change when the
    // result would leave 0..count.
    bool Skip(int32_t n);
    // With a guard active only moves the read position to the end; else empties the buffer.
    void Clear();
    // Room for n more bytes, only while nothing has been read and no guard is active.
    void ReserveExtra(int32_t n);
    // Drops consumed bytes when they exceed a third of the capacity (see .cpp).
    void Compact();
    // The unread bytes of both buffers are equal.
    bool IsEqual(const ZnByteBuffer& other) const;
    bool operator==(const ZnByteBuffer& other) const { return IsEqual(other); }

    // Appends the source's unread bytes; the source is unchanged.
    static void AppendUnread(const ZnByteBuffer& source, ZnByteBuffer& destination);
    // Puts the source's unread bytes at the end of the destination and clears the
    // source, handing the storage over without copying when it can.
    static void MoveUnreadTo(ZnByteBuffer& source, ZnByteBuffer& destination);

    // --- byte orders ---
    // True when values in this order need no swap on this host.
    static bool OrderIsHost(int32_t order);
    // True when values written in this order are little-endian.
    static bool OrderIsLittleEndian(int32_t order);

    // --- reads: false and nothing consumed when too few unread bytes ---
    bool ReadUInt8(uint8_t& value, int32_t order = ZN_ORDER_HOST);
    bool ReadUInt16(uint16_t& value, int32_t order = ZN_ORDER_HOST);
    bool ReadUInt32(uint32_t& value, int32_t order = ZN_ORDER_HOST);
    bool ReadUInt64(uint64_t& value, int32_t order = ZN_ORDER_HOST);
    // 16 bytes as one 128-bit integer in that order (all 16 reversed when swapped).
    bool ReadUInt128(uint64_t& low, uint64_t& high, int32_t order = ZN_ORDER_HOST);
    bool ReadUInt128(UINT128& value, int32_t order = ZN_ORDER_HOST);
    // 3 bytes, big-endian whatever the host.
    bool ReadUInt24(uint32_t& value);
    bool ReadGuid(ZnGuid& value);
    bool ReadBytes(void* out, int32_t n);
    // Narrow text up to a delimiter (null or empty: up to a 0 byte). False when the
    // delimiter is not found or a 0 byte comes first.
    bool ReadAnsiText(std::string& out, const char* delimiter, bool consumeDelimiter);
    // Wide form of ReadAnsiText over UTF-8 text; the delimiter is consumed.
    bool ReadWideText(std::u16string& out, const char16_t* delimiter);
    // UTF-16 text up to and including a 0 unit; false when no 0 unit is unread.
    bool ReadWideStringZ(std::u16string& out, int32_t order = ZN_ORDER_HOST);
    // n UTF-16 units; the text ends at its first 0 unit, if any.
    bool ReadWideChars(int32_t n, std::u16string& out, int32_t order = ZN_ORDER_HOST);
    // One prefix varint: the number of bytes it took (1..5), 0 when more bytes are
    // needed, -1 when malformed; nothing is consumed unless it returns 1..5.
    int32_t ReadPrefixVarUInt(uint32_t& value);
    // Decodes a prefix varint from `available` bytes at `p` without a buffer: its byte
    // count (1 to 5), 0 when the bytes end inside it, -1 when it announces more than 5
    // bytes or holds a value above 32 bits. Every reader of the form uses this one.
    static inline int32_t DecodePrefixVarUInt(const uint8_t* p, size_t available, uint32_t& value)
    {
        if (available == 0)
            return 0;
        const int32_t count = std::countl_one(p[0]) + 1;
        if (available < static_cast<size_t>(count))
            return 0;
        if (count > 5)
            return -1;
        uint64_t v = p[0] & (0xFFu >> count);
        for (int32_t i = 1; i < count; ++i)
            v = (v << 8) | p[i];
        if (v > UINT32_MAX)
            return -1;
        value = static_cast<uint32_t>(v);
        return count;
    }

    // --- writes: each runs Compact, then appends ---
    void WriteUInt8(uint8_t value, int32_t order = ZN_ORDER_HOST);
    void WriteUInt16(uint16_t value, int32_t order = ZN_ORDER_HOST);
    void WriteUInt32(uint32_t value, int32_t order = ZN_ORDER_HOST);
    void WriteUInt64(uint64_t value, int32_t order = ZN_ORDER_HOST);
    void WriteUInt128(uint64_t low, uint64_t high, int32_t order = ZN_ORDER_HOST);
    void WriteUInt128(const UINT128& value, int32_t order = ZN_ORDER_HOST);
    void WriteBytes(const void* data, int32_t n);
    // Overwrites up to n unread bytes starting `offset` bytes after the read position;
    // returns how many were overwritten (no compaction).
    int32_t PatchBytes(int32_t n, const void* data, int32_t offset);
    // The text as UTF-8, no terminator.
    void WriteAnsiString(std::u16string_view text);
    void WriteWideString(std::u16string_view text, int32_t order = ZN_ORDER_HOST, bool withTerminator = false);
    void WritePrefixVarUInt8(uint8_t value);
    void WritePrefixVarUInt16(uint16_t value);
    void WritePrefixVarUInt32(uint32_t value);

    // --- files ---
    // Appends up to n bytes (n == -1: to end of file) read from an open descriptor in
    // chunks of at most 512 bytes; stops at the first failed or empty read. Returns the
    // number of bytes appended.
    int64_t AppendFromFile(int64_t n, int fd);
    // Writes the unread bytes to a file; the read position is unchanged. Rewriting goes
    // through a temporary file in the same folder that is flushed and renamed over the
    // old one, so a failure leaves the old file whole; appending takes back a partial
    // tail. Backslashes in the path are folder separators. Nothing happens (true) when
    // nothing is unread. False on any failure.
    bool WriteUnreadToFile(std::u16string_view path, bool append) const;
    bool WriteUnreadToFile(std::string_view path, bool append) const;
    // Appends the bytes of the program's "DATA" resource with that id (1 to 65535, see
    // ZnDataResource.h); false for another id or a missing resource. `module` is
    // accepted for the callers' sake: the program has one set of resources.
    bool LoadResource(int32_t id, const void* module = nullptr);
    // Appends the bytes of a text hex dump ("0010: 01 02 0a ; comment"); returns the
    // number of bytes appended.
    int32_t ParseHexDump(std::string_view text);

private:
    friend class ZnByteBufferReadGuard;

    // Copies n bytes from the read position without consuming; false when too few.
    bool Peek(uint8_t* out, int32_t n) const;
    bool ReadOrdered(uint64_t& value, int32_t size, int32_t order);
    void WriteOrdered(uint64_t value, int32_t size, int32_t order);

    ZnByteArray m_bytes;
    int32_t m_readPosition = 0;
    ZnIntArray m_savedPositions;
    int32_t m_compactByReallocation = 1;
};

// Saves a buffer's read position and puts it back when it ends (restore flag set).
// Guards on one buffer must end in the reverse order of their start.
class ZnByteBufferReadGuard {
public:
    ZnByteBufferReadGuard() = default;
    explicit ZnByteBufferReadGuard(ZnByteBuffer& buffer) { Enter(buffer, *this); }
    ~ZnByteBufferReadGuard() { Leave(*this); }
    ZnByteBufferReadGuard(const ZnByteBufferReadGuard&) = delete;
    ZnByteBufferReadGuard& operator=(const ZnByteBufferReadGuard&) = delete;

    static void Enter(ZnByteBuffer& buffer, ZnByteBufferReadGuard& guard);
    // Pops the saved position; restores it when the restore flag is set. A second
    // Leave does nothing.
    static void Leave(ZnByteBufferReadGuard& guard);

    void SetRestore(bool restore) { m_restore = restore; }
    // Number of unread bytes when the guard started.
    int32_t GetUnreadAtEntry() const { return m_unreadAtEntry; }
    // Bytes consumed since the guard started.
    int32_t GetConsumed() const { return m_buffer ? m_unreadAtEntry - m_buffer->GetUnreadCount() : 0; }

private:
    ZnByteBuffer* m_buffer = nullptr;
    bool m_restore = true;
    int32_t m_unreadAtEntry = 0;
};
