/*
 * Implements a byte queue over one array and an index, m_readPosition. Fixed-size integer reads go
 * through ReadOrdered, which checks the length with Peek before it moves the index. Appending ends
 * in WriteBytes, which runs Compact first, so a pointer from GetReadPointer holds only until the
 * next write. A read guard pushes the index on m_savedPositions; while that stack is not empty,
 * Compact and Clear leave the bytes where they are, so the saved indexes stay meaningful.
 */
#include "core/ZnByteBuffer.h"

#include <cstring>

#include "core/Uint128.h"
#include "core/ZnDataResource.h"
#include "platform/Utf.h"

ZnByteBuffer::ZnByteBuffer(ZnByteBuffer&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_readPosition(other.m_readPosition),
      m_savedPositions(std::move(other.m_savedPositions)),
      m_compactByReallocation(other.m_compactByReallocation)
{
    // The bytes have left the source, so its old index could lie past the end and make
    // GetUnreadCount negative. A guard holds a buffer's address and therefore does not follow the
    // move.
    other.m_readPosition = 0;
}

ZnByteBuffer& ZnByteBuffer::operator=(ZnByteBuffer&& other) noexcept
{
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_readPosition = other.m_readPosition;
        m_savedPositions = std::move(other.m_savedPositions);
        m_compactByReallocation = other.m_compactByReallocation;
        other.m_readPosition = 0;
    }
    return *this;
}

void ZnByteBuffer::Assign(const ZnByteBuffer& source, ZnByteBuffer& destination)
{
    if (&source == &destination)
        return;
    ZnByteArray::Assign(source.m_bytes, destination.m_bytes);
    destination.m_readPosition = source.m_readPosition;
    ZnIntArray::Assign(source.m_savedPositions, destination.m_savedPositions);
    destination.m_compactByReallocation = source.m_compactByReallocation;
}

const uint8_t* ZnByteBuffer::GetReadPointer() const
{
    return GetUnreadCount() > 0 ? m_bytes.GetData() + m_readPosition : nullptr;
}

bool ZnByteBuffer::Skip(int32_t n)
{
    // Added in 64 bits so that a large n cannot overflow before the range check. With 10 bytes and
    // position 4, n may be -4 to 6.
    const int64_t target = static_cast<int64_t>(m_readPosition) + n;
    if (target < 0 || target > m_bytes.GetCount())
        return false;
    m_readPosition = static_cast<int32_t>(target);
    return true;
}

void ZnByteBuffer::Clear()
{
    if (GetGuardCount() > 0) {
        // Saved positions must stay valid: keep the bytes.
        m_readPosition = m_bytes.GetCount();
        return;
    }
    m_bytes.RemoveAll();
    m_readPosition = 0;
}

void ZnByteBuffer::ReserveExtra(int32_t n)
{
    // Returning early loses no data: this call only saves regrowth, and later appends still
    // enlarge the array themselves.
    if (n <= 0 || m_readPosition != 0 || GetGuardCount() > 0)
        return;
    // Counts are int32_t, so the sum is formed in 64 bits and a total above INT32_MAX throws
    // instead of wrapping.
    const int64_t wanted = static_cast<int64_t>(m_bytes.GetCount()) + n;
    if (wanted > INT32_MAX)
        CZnSimpleException::ThrowFormat("byte buffer of %lld bytes is too large", static_cast<long long>(wanted));
    m_bytes.Reserve(static_cast<int32_t>(wanted));
}

// Consumed bytes go only when they exceed a third of the capacity, so that a stream
// of small reads and appends costs amortised constant time.
void ZnByteBuffer::Compact()
{
    const int32_t capacity = m_bytes.GetCapacity();
    // With a capacity of 300, position 100 keeps the consumed bytes and position 101 lets them go.
    // Capacities up to 16 are left alone.
    if (m_readPosition <= capacity / 3 || GetGuardCount() > 0 || capacity <= 16)
        return;
    const int32_t unread = GetUnreadCount();
    if (m_compactByReallocation) {
        // The source pointer lies inside the same array, so this relies on AssignValues copying
        // the bytes before it gives up the old block.
        if (unread > 0)
            m_bytes.AssignValues(unread, m_bytes.GetData() + m_readPosition);
        else
            m_bytes.FreeStorage();
    } else {
        // The ranges can overlap, hence memmove: with position 40 and 60 unread bytes, bytes 40 to
        // 99 move to 0 to 59.
        if (unread > 0)
            std::memmove(m_bytes.GetData(), m_bytes.GetData() + m_readPosition, static_cast<size_t>(unread));
        m_bytes.Shorten(unread);
    }
    // Both branches leave the first unread byte at index 0.
    m_readPosition = 0;
}

bool ZnByteBuffer::IsEqual(const ZnByteBuffer& other) const
{
    const int32_t n = GetUnreadCount();
    if (n != other.GetUnreadCount())
        return false;
    // Two buffers with nothing unread are equal without a memcmp, since GetReadPointer gives null
    // for them. Consumed bytes and capacity play no part.
    return n == 0 || std::memcmp(GetReadPointer(), other.GetReadPointer(), static_cast<size_t>(n)) == 0;
}

void ZnByteBuffer::AppendUnread(const ZnByteBuffer& source, ZnByteBuffer& destination)
{
    const int32_t n = source.GetUnreadCount();
    if (n <= 0)
        return;
    // Appending a buffer to itself doubles its unread bytes: AB becomes ABAB. The copy keeps the
    // source steady while the write compacts or regrows the storage.
    if (&source == &destination) {
        const ZnByteBuffer copy(source);
        destination.WriteBytes(copy.GetReadPointer(), n);
        return;
    }
    destination.WriteBytes(source.GetReadPointer(), n);
}

void ZnByteBuffer::MoveUnreadTo(ZnByteBuffer& source, ZnByteBuffer& destination)
{
    if (&source == &destination)
        return;
    // The storage changes hands only when the destination has nothing unread and neither side has
    // a guard, since saved indexes refer to one particular array. A destination set to compact in
    // place takes the copying path instead.
    if (destination.m_compactByReallocation && destination.GetUnreadCount() == 0
        && destination.GetGuardCount() == 0 && source.GetGuardCount() == 0 && source.GetUnreadCount() > 0) {
        destination.m_bytes.FreeStorage();
        destination.m_bytes.Swap(source.m_bytes);
        // The swapped array still holds the source's consumed bytes, so its index must come along;
        // the source now has the emptied array and starts at 0.
        destination.m_readPosition = source.m_readPosition;
        source.m_readPosition = 0;
        return;
    }
    AppendUnread(source, destination);
    // If the source is guarded, Clear only moves its index to the end, and the guard can still go
    // back to the bytes.
    source.Clear();
}

// --- byte orders ---

namespace {

bool IsBigEndianCode(int32_t order)
{
    // Any other code, unknown ones included, counts as little-endian.
    return order == ZN_ORDER_BIG_ENDIAN || order == ZN_ORDER_BIG_ENDIAN_ALT;
}

} // namespace

// Every format of the program is little-endian; the host is taken as little-endian
// and values are assembled byte by byte, so the code also holds on other hosts.
bool ZnByteBuffer::OrderIsHost(int32_t order)
{
    return !IsBigEndianCode(order);
}

bool ZnByteBuffer::OrderIsLittleEndian(int32_t order)
{
    return !IsBigEndianCode(order);
}

// --- reads ---

bool ZnByteBuffer::Peek(uint8_t* out, int32_t n) const
{
    // A negative n is refused here, before the cast to size_t would turn it into a huge length.
    // Zero succeeds and leaves `out` untouched.
    if (n < 0 || GetUnreadCount() < n)
        return false;
    if (n > 0)
        std::memcpy(out, m_bytes.GetData() + m_readPosition, static_cast<size_t>(n));
    return true;
}

bool ZnByteBuffer::ReadOrdered(uint64_t& value, int32_t size, int32_t order)
{
    // This array limits size to 8. The value is built by shifting, most significant byte first:
    // bytes 01 02 give 0x0102 in big-endian order and, taken from the last byte back, 0x0201 in
    // little-endian order.
    uint8_t bytes[8];
    if (!Peek(bytes, size))
        return false;
    uint64_t v = 0;
    if (IsBigEndianCode(order))
        for (int32_t i = 0; i < size; ++i)
            v = (v << 8) | bytes[i];
    else
        for (int32_t i = size - 1; i >= 0; --i)
            v = (v << 8) | bytes[i];
    value = v;
    m_readPosition += size;
    return true;
}

bool ZnByteBuffer::ReadUInt8(uint8_t& value, int32_t order)
{
    uint64_t v;
    if (!ReadOrdered(v, 1, order))
        return false;
    value = static_cast<uint8_t>(v);
    return true;
}

bool ZnByteBuffer::ReadUInt16(uint16_t& value, int32_t order)
{
    uint64_t v;
    if (!ReadOrdered(v, 2, order))
        return false;
    value = static_cast<uint16_t>(v);
    return true;
}

bool ZnByteBuffer::ReadUInt32(uint32_t& value, int32_t order)
{
    uint64_t v;
    if (!ReadOrdered(v, 4, order))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ZnByteBuffer::ReadUInt64(uint64_t& value, int32_t order)
{
    return ReadOrdered(value, 8, order);
}

bool ZnByteBuffer::ReadUInt128(uint64_t& low, uint64_t& high, int32_t order)
{
    // Checking all 16 bytes at once lets the two reads below ignore their results and rules out
    // consuming only half of the number.
    if (GetUnreadCount() < 16)
        return false;
    uint64_t first = 0;
    uint64_t second = 0;
    ReadOrdered(first, 8, order);
    ReadOrdered(second, 8, order);
    if (IsBigEndianCode(order)) {
        high = first;
        low = second;
    } else {
        low = first;
        high = second;
    }
    return true;
}

bool ZnByteBuffer::ReadUInt128(UINT128& value, int32_t order)
{
    uint64_t low = 0;
    uint64_t high = 0;
    if (!ReadUInt128(low, high, order))
        return false;
    // The UINT128 constructor takes the high half first, the reverse of the parameter order in the
    // overload above.
    value = UINT128(high, low);
    return true;
}

bool ZnByteBuffer::ReadUInt24(uint32_t& value)
{
    uint64_t v;
    // Three bytes need no special case in ReadOrdered: 01 02 03 gives 0x010203, or 66051.
    if (!ReadOrdered(v, 3, ZN_ORDER_BIG_ENDIAN))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ZnByteBuffer::ReadGuid(ZnGuid& value)
{
    if (GetUnreadCount() < 16)
        return false;
    uint64_t v;
    // The first three fields are little-endian numbers, so bytes 33 22 11 00 give data1
    // 0x00112233. The last 8 bytes are copied in stream order. The sizes 4 + 2 + 2 + 8 add up to
    // the 16 checked above.
    ReadOrdered(v, 4, ZN_ORDER_LITTLE_ENDIAN);
    value.data1 = static_cast<uint32_t>(v);
    ReadOrdered(v, 2, ZN_ORDER_LITTLE_ENDIAN);
    value.data2 = static_cast<uint16_t>(v);
    ReadOrdered(v, 2, ZN_ORDER_LITTLE_ENDIAN);
    value.data3 = static_cast<uint16_t>(v);
    return ReadBytes(value.data4, 8);
}

bool ZnByteBuffer::ReadBytes(void* out, int32_t n)
{
    if (!Peek(static_cast<uint8_t*>(out), n))
        return false;
    m_readPosition += n;
    return true;
}

bool ZnByteBuffer::ReadAnsiText(std::string& out, const char* delimiter, bool consumeDelimiter)
{
    const int32_t unread = GetUnreadCount();
    const char* text = reinterpret_cast<const char*>(m_bytes.GetData()) + m_readPosition;
    const size_t d = delimiter ? std::strlen(delimiter) : 0;
    // Without a delimiter the text ends at a 0 byte. This branch clears `out` even when it fails,
    // while the delimiter search below changes `out` only on success.
    if (d == 0) {
        out.clear();
        if (unread <= 0)
            return false;
        const void* zero = std::memchr(text, 0, static_cast<size_t>(unread));
        if (!zero)
            return false;
        const int32_t length = static_cast<int32_t>(static_cast<const char*>(zero) - text);
        out.assign(text, static_cast<size_t>(length));
        // For "AB" and a 0 byte the index moves by 3, or by 2 when the terminator is to stay
        // unread.
        m_readPosition += length + (consumeDelimiter ? 1 : 0);
        return true;
    }
    // The loop stops at the last place where the whole delimiter still fits: with 5 unread bytes
    // and a delimiter of 2, i runs from 0 to 3. A delimiter longer than the unread text gives no
    // pass at all.
    for (int64_t i = 0; i + static_cast<int64_t>(d) <= unread; ++i) {
        if (text[i] == 0)
            return false;
        if (std::memcmp(text + i, delimiter, d) == 0) {
            out.assign(text, static_cast<size_t>(i));
            m_readPosition += static_cast<int32_t>(i) + (consumeDelimiter ? static_cast<int32_t>(d) : 0);
            return true;
        }
    }
    return false;
}

bool ZnByteBuffer::ReadWideText(std::u16string& out, const char16_t* delimiter)
{
    // The buffer holds UTF-8, so the delimiter is converted before bytes are compared. Null
    // becomes an empty string, which makes ReadAnsiText look for a 0 byte.
    const std::string narrowDelimiter = delimiter ? platform::Utf16ToUtf8(delimiter) : std::string();
    std::string text;
    if (!ReadAnsiText(text, narrowDelimiter.c_str(), true))
        return false;
    out = platform::Utf8ToUtf16(text);
    return true;
}

bool ZnByteBuffer::ReadWideStringZ(std::u16string& out, int32_t order)
{
    const uint8_t* p = m_bytes.GetData() + m_readPosition;
    // An odd last byte is not part of any unit and is never examined.
    const int32_t units = GetUnreadCount() / 2;
    const bool big = IsBigEndianCode(order);
    for (int32_t i = 0; i < units; ++i) {
        // A 0 unit looks the same in both byte orders, so the search needs no decoding. Only whole
        // units count: 41 00 00 42 has two adjacent 0 bytes but no 0 unit.
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) {
            out.resize(static_cast<size_t>(i));
            for (int32_t k = 0; k < i; ++k)
                out[k] = big ? static_cast<char16_t>(p[2 * k] << 8 | p[2 * k + 1])
                             : static_cast<char16_t>(p[2 * k + 1] << 8 | p[2 * k]);
            // The extra unit is the terminator; a one-letter text consumes 4 bytes.
            m_readPosition += 2 * (i + 1);
            return true;
        }
    }
    return false;
}

bool ZnByteBuffer::ReadWideChars(int32_t n, std::u16string& out, int32_t order)
{
    // Halving the unread count avoids the overflow that doubling a large n could cause.
    if (n < 0 || GetUnreadCount() / 2 < n)
        return false;
    const uint8_t* p = m_bytes.GetData() + m_readPosition;
    const bool big = IsBigEndianCode(order);
    out.clear();
    for (int32_t k = 0; k < n; ++k) {
        const char16_t unit = big ? static_cast<char16_t>(p[2 * k] << 8 | p[2 * k + 1])
                                  : static_cast<char16_t>(p[2 * k + 1] << 8 | p[2 * k]);
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    // All n units are consumed even if the text ended early, which suits fixed-width fields: with
    // n = 4 and the units A, B, 0, C the text is "AB" and the index moves by 8.
    m_readPosition += 2 * n;
    return true;
}

// Prefix varint: the first byte starts with as many one-bits as bytes follow, then a
// zero bit and the high value bits; the following bytes hold the rest, most
// significant first. The value is assembled in 64 bits so that a 5-byte form carrying
// more than 32 bits is caught as malformed instead of being shifted out.
int32_t ZnByteBuffer::ReadPrefixVarUInt(uint32_t& value)
{
    const int32_t unread = GetUnreadCount();
    if (unread <= 0)
        return 0;
    // For the bytes 81 00 the first byte has one leading one-bit, so the count is 2; its value
    // bits are 0x81 & 0x3F = 1, and the result is 1 * 256 + 0 = 256.
    const int32_t count = DecodePrefixVarUInt(m_bytes.GetData() + m_readPosition, static_cast<size_t>(unread), value);
    if (count > 0)
        m_readPosition += count;
    return count;
}

// --- writes ---

void ZnByteBuffer::WriteOrdered(uint64_t value, int32_t size, int32_t order)
{
    uint8_t bytes[8];
    // The bytes are laid out lowest first and then mirrored for big-endian: 0x0102 becomes 02 01,
    // then 01 02. As in ReadOrdered, size must not exceed 8.
    for (int32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (IsBigEndianCode(order))
        for (int32_t i = 0; i < size / 2; ++i)
            std::swap(bytes[i], bytes[size - 1 - i]);
    WriteBytes(bytes, size);
}

void ZnByteBuffer::WriteUInt8(uint8_t value, int32_t order)
{
    WriteOrdered(value, 1, order);
}

void ZnByteBuffer::WriteUInt16(uint16_t value, int32_t order)
{
    WriteOrdered(value, 2, order);
}

void ZnByteBuffer::WriteUInt32(uint32_t value, int32_t order)
{
    WriteOrdered(value, 4, order);
}

void ZnByteBuffer::WriteUInt64(uint64_t value, int32_t order)
{
    WriteOrdered(value, 8, order);
}

void ZnByteBuffer::WriteUInt128(uint64_t low, uint64_t high, int32_t order)
{
    // The halves trade places as well, so big-endian output is one 16-byte number with its most
    // significant byte first, as ReadUInt128 expects.
    if (IsBigEndianCode(order)) {
        WriteOrdered(high, 8, order);
        WriteOrdered(low, 8, order);
    } else {
        WriteOrdered(low, 8, order);
        WriteOrdered(high, 8, order);
    }
}

void ZnByteBuffer::WriteUInt128(const UINT128& value, int32_t order)
{
    WriteUInt128(value.GetLow64(), value.GetHigh64(), order);
}

void ZnByteBuffer::WriteBytes(const void* data, int32_t n)
{
    if (n <= 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t* begin = m_bytes.GetData();
    // The test spans the whole capacity, not just the bytes in use, because Compact can free or
    // shift the entire block. A buffer without storage has a null begin and cannot overlap.
    if (begin && bytes >= begin && bytes < begin + m_bytes.GetCapacity()) {
        // Writing our own bytes: copy them before Compact may free them.
        const ZnByteArray copy = [&] { ZnByteArray a; a.AssignValues(n, bytes); return a; }();
        Compact();
        m_bytes.Append(n, copy.GetData());
        return;
    }
    Compact();
    m_bytes.Append(n, bytes);
}

int32_t ZnByteBuffer::PatchBytes(int32_t n, const void* data, int32_t offset)
{
    if (n <= 0 || offset < 0 || offset >= GetUnreadCount())
        return 0;
    const int32_t room = GetUnreadCount() - offset;
    // Patching never lengthens the buffer: with 10 unread bytes, offset 8 and n = 4, two bytes are
    // overwritten and 2 is returned.
    const int32_t count = n < room ? n : room;
    // memmove allows `data` to point into this same buffer.
    std::memmove(m_bytes.GetData() + m_readPosition + offset, data, static_cast<size_t>(count));
    return count;
}

void ZnByteBuffer::WriteAnsiString(std::u16string_view text)
{
    const std::string narrow = platform::Utf16ToUtf8(text);
    WriteBytes(narrow.data(), static_cast<int32_t>(narrow.size()));
}

void ZnByteBuffer::WriteWideString(std::u16string_view text, int32_t order, bool withTerminator)
{
    const bool big = IsBigEndianCode(order);
    ZnByteArray bytes;
    // The loop below fills only the text's units, so the terminator's two bytes have to come out
    // of SetCount as zeros.
    bytes.SetCount(static_cast<int32_t>(2 * (text.size() + (withTerminator ? 1 : 0))));
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t hi = static_cast<uint8_t>(text[i] >> 8);
        const uint8_t lo = static_cast<uint8_t>(text[i]);
        bytes[static_cast<int32_t>(2 * i)] = big ? hi : lo;
        bytes[static_cast<int32_t>(2 * i + 1)] = big ? lo : hi;
    }
    WriteBytes(bytes.GetData(), bytes.GetCount());
}

void ZnByteBuffer::WritePrefixVarUInt8(uint8_t value)
{
    // The argument's width does not fix the encoded length: 200 needs two bytes, 80 C8.
    WritePrefixVarUInt32(value);
}

void ZnByteBuffer::WritePrefixVarUInt16(uint16_t value)
{
    WritePrefixVarUInt32(value);
}

void ZnByteBuffer::WritePrefixVarUInt32(uint32_t value)
{
    int32_t following = 0; // bytes after the first
    // Each further byte adds seven value bits: 127 fits in one byte, 128 needs two and 16384
    // three. From 2^28 on, all four following bytes are used.
    while (following < 4 && static_cast<uint64_t>(value) >= (uint64_t{1} << (7 * (following + 1))))
        ++following;
    uint8_t bytes[5];
    // Widened because four following bytes mean a shift by 32 below, which is undefined for a
    // 32-bit value.
    const uint64_t v = value;
    // The low byte of the shifted 0xFF00 supplies the leading one-bits. For 300 one byte follows:
    // 0x80 | (300 >> 8) gives 81, and the loop adds 2C.
    bytes[0] = static_cast<uint8_t>((0xFF00u >> following) | (v >> (8 * following)));
    for (int32_t i = 1; i <= following; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * (following - i)));
    WriteBytes(bytes, following + 1);
}

bool ZnByteBuffer::LoadResource(int32_t id, const void* /*module*/)
{
    if (id < 1 || id > 65535)
        return false;
    std::string_view data;
    if (!FindDataResource(id, data))
        return false;
    WriteBytes(data.data(), static_cast<int32_t>(data.size()));
    return true;
}

// --- hex dumps ---

int32_t ZnByteBuffer::ParseHexDump(std::string_view text)
{
    int32_t added = 0;
    size_t start = 0;
    // Using <= lets the last line be handled without a newline after it; start then becomes size +
    // 1 and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The comment is cut off first, so that a colon inside it is not taken for the end of the
        // address.
        if (const size_t semicolon = line.find(';'); semicolon != std::string_view::npos)
            line = line.substr(0, semicolon);
        if (const size_t colon = line.find(':'); colon != std::string_view::npos)
            line = line.substr(colon + 1);
        // Reset for each line: a lone digit at a line's end is dropped and does not pair with the
        // next line's first digit.
        int high = -1;
        for (const char c : line) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                continue;
            // Other characters are skipped without breaking a pair, so "0a" and "0 a" both give 0
            // * 16 + 10 = 10.
            if (high < 0) {
                high = digit;
            } else {
                WriteUInt8(static_cast<uint8_t>(high * 16 + digit));
                ++added;
                high = -1;
            }
        }
        start = end + 1;
    }
    return added;
}

// --- read guards ---

void ZnByteBufferReadGuard::Enter(ZnByteBuffer& buffer, ZnByteBufferReadGuard& guard)
{
    // The guard must not be active already, because the old buffer link is overwritten without
    // popping its saved position.
    guard.m_buffer = &buffer;
    guard.m_restore = true;
    guard.m_unreadAtEntry = buffer.GetUnreadCount();
    // The position is kept as an index, so it survives an append that moves the storage. The entry
    // itself is what GetGuardCount counts.
    buffer.m_savedPositions.Add(buffer.m_readPosition);
}

void ZnByteBufferReadGuard::Leave(ZnByteBufferReadGuard& guard)
{
    ZnByteBuffer* buffer = guard.m_buffer;
    if (!buffer)
        return;
    // Unlinked first, so the destructor does nothing after an explicit Leave.
    guard.m_buffer = nullptr;
    ZnIntArray& saved = buffer->m_savedPositions;
    if (saved.GetCount() == 0)
        return;
    // The newest entry is taken whichever guard pushed it, which is why guards must end in reverse
    // order.
    const int32_t position = saved[saved.GetCount() - 1];
    // Popped even when nothing is to be restored; otherwise the buffer would still count as
    // guarded and Compact would never drop bytes again.
    saved.Shorten(saved.GetCount() - 1);
    // The range check ignores a position that no longer fits, as when the buffer was given shorter
    // contents in the meantime.
    if (guard.m_restore && position >= 0 && position <= buffer->m_bytes.GetCount())
        buffer->m_readPosition = position;
}
