#pragma once
// Bounded cursors over raw bytes for the byte layouts of parameter messages.
// ZnWireReader never reads outside [begin, end): every read checks the bytes left and
// fails without moving when they are too few. ZnWireWriter writes into a region whose
// size the caller computed as an upper bound; a write that would not fit is refused
// and remembered, so a wrong bound shows up as a failed encode, never as an overrun.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/ZnByteBuffer.h"

static_assert(std::endian::native == std::endian::little, "the byte layouts assume a little-endian host");

class ZnWireReader {
public:
    ZnWireReader(const uint8_t* begin, size_t size, bool swap) : m_begin(begin), m_pos(begin), m_end(begin + size), m_swap(swap) {}

    size_t Remaining() const { return static_cast<size_t>(m_end - m_pos); }
    size_t Consumed() const { return static_cast<size_t>(m_pos - m_begin); }
    const uint8_t* Position() const { return m_pos; }
    bool Swapped() const { return m_swap; }
    bool Skip(size_t n)
    {
        if (Remaining() < n)
            return false;
        m_pos += n;
        return true;
    }

    template <typename T> bool Read(T& value)
    {
        static_assert(std::is_integral_v<T>);
        if (Remaining() < sizeof(T))
            return false;
        std::memcpy(&value, m_pos, sizeof(T));
        if (m_swap)
            value = ByteSwap(value);
        m_pos += sizeof(T);
        return true;
    }
    bool ReadFloat(float& value)
    {
        uint32_t bits;
        if (!Read(bits))
            return false;
        value = std::bit_cast<float>(bits);
        return true;
    }
    bool ReadDouble(double& value)
    {
        uint64_t bits;
        if (!Read(bits))
            return false;
        value = std::bit_cast<double>(bits);
        return true;
    }
    // n bytes in place: `out` points into the input.
    bool ReadSpan(const uint8_t*& out, size_t n)
    {
        if (Remaining() < n)
            return false;
        out = m_pos;
        m_pos += n;
        return true;
    }
    // A prefix varint, read as ZnByteBuffer reads it.
    int PrefixVarUInt(uint32_t& value)
    {
        const int32_t count = ZnByteBuffer::DecodePrefixVarUInt(m_pos, Remaining(), value);
        if (count > 0)
            m_pos += count;
        return count;
    }

    template <typename T> static T ByteSwap(T value)
    {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(value);
        if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
        else if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
        else if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
        return static_cast<T>(u);
    }

private:
    const uint8_t* m_begin;
    const uint8_t* m_pos;
    const uint8_t* m_end;
    bool m_swap;
};

class ZnWireWriter {
public:
    ZnWireWriter(uint8_t* begin, size_t size, bool swap) : m_begin(begin), m_pos(begin), m_end(begin + size), m_swap(swap) {}

    bool Ok() const { return m_ok; }
    size_t Written() const { return static_cast<size_t>(m_pos - m_begin); }

    template <typename T> void Write(T value)
    {
        static_assert(std::is_integral_v<T>);
        if (m_swap)
            value = ZnWireReader::ByteSwap(value);
        WriteRaw(&value, sizeof(T));
    }
    void WriteFloat(float value) { Write(std::bit_cast<uint32_t>(value)); }
    void WriteDouble(double value) { Write(std::bit_cast<uint64_t>(value)); }
    void WriteRaw(const void* data, size_t n)
    {
        if (!Room(n))
            return;
        if (n)
            std::memcpy(m_pos, data, n);
        m_pos += n;
    }
    // Room for n bytes written by the caller, or null (and the writer failed).
    uint8_t* Take(size_t n)
    {
        if (!Room(n))
            return nullptr;
        uint8_t* at = m_pos;
        m_pos += n;
        return at;
    }
    // The shortest prefix varint of the value.
    void PrefixVarUInt(uint32_t value)
    {
        if (value < (1u << 7)) { Byte(static_cast<uint8_t>(value)); return; }
        if (value < (1u << 14)) { Bytes2(0x80 | (value >> 8), value); return; }
        if (value < (1u << 21)) { Bytes3(0xC0 | (value >> 16), value >> 8, value); return; }
        if (value < (1u << 28)) {
            if (!Room(4)) return;
            m_pos[0] = static_cast<uint8_t>(0xE0 | (value >> 24));
            m_pos[1] = static_cast<uint8_t>(value >> 16);
            m_pos[2] = static_cast<uint8_t>(value >> 8);
            m_pos[3] = static_cast<uint8_t>(value);
            m_pos += 4;
            return;
        }
        if (!Room(5)) return;
        m_pos[0] = 0xF0;
        m_pos[1] = static_cast<uint8_t>(value >> 24);
        m_pos[2] = static_cast<uint8_t>(value >> 16);
        m_pos[3] = static_cast<uint8_t>(value >> 8);
        m_pos[4] = static_cast<uint8_t>(value);
        m_pos += 5;
    }
    void Byte(uint32_t b)
    {
        if (!Room(1)) return;
        *m_pos++ = static_cast<uint8_t>(b);
    }
    void Bytes2(uint32_t b0, uint32_t b1)
    {
        if (!Room(2)) return;
        m_pos[0] = static_cast<uint8_t>(b0);
        m_pos[1] = static_cast<uint8_t>(b1);
        m_pos += 2;
    }
    void Bytes3(uint32_t b0, uint32_t b1, uint32_t b2)
    {
        if (!Room(3)) return;
        m_pos[0] = static_cast<uint8_t>(b0);
        m_pos[1] = static_cast<uint8_t>(b1);
        m_pos[2] = static_cast<uint8_t>(b2);
        m_pos += 3;
    }
    // Overwrites bytes written earlier, at `offset` from the start.
    template <typename T> void PatchAt(size_t offset, T value)
    {
        if (m_swap)
            value = ZnWireReader::ByteSwap(value);
        if (offset + sizeof(T) <= Written())
            std::memcpy(m_begin + offset, &value, sizeof(T));
    }

private:
    bool Room(size_t n)
    {
        if (m_ok && static_cast<size_t>(m_end - m_pos) >= n)
            return true;
        m_ok = false;
        return false;
    }

    uint8_t* m_begin;
    uint8_t* m_pos;
    uint8_t* m_end;
    bool m_swap;
    bool m_ok = true;
};
