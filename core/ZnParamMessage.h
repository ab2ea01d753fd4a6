#pragma once
// The program's one message body: an ordered list of values, each under a small integer
// key (0 to 32767, the program-wide PARAM_ space) or, for database field lists only,
// under a narrow-string name. Keys are unique; setting an existing key replaces its
// value in place. The first item fixes which of the two kinds a message is.
//
// Byte layouts (see ZnParamMessageKeyLayout.cpp and ZnParamMessageNameLayout.cpp):
// the integer-key layout is the datagram, wire message and stored-record format; the
// string-name layout serves database field lists only and has its own decoder, so
// bytes from a peer or a file can never be read as the name layout.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/ZnArray.h"
#include "core/ZnVariant.h"

class ZnByteBuffer;

using ZnVariantArray = ZnArray<CZnVariant>;

enum ZnParamNameKind : int32_t {
    ZN_PARAM_NAMES_NONE = 0,
    ZN_PARAM_NAMES_KEYS = 1,
    ZN_PARAM_NAMES_STRINGS = 2,
};

constexpr int32_t ZN_PARAM_KEY_MAX = 32767;
constexpr int32_t ZN_PARAM_ITEMS_MAX = 65535;

// Results of the decoders: the bytes taken (> 0), or these.
constexpr int32_t ZN_DECODE_NEED_MORE = 0;
constexpr int32_t ZN_DECODE_MALFORMED = -1;

class CZnParamMessage {
public:
    CZnParamMessage() = default;
    CZnParamMessage(const CZnParamMessage& other) { Copy(*this, other); }
    CZnParamMessage& operator=(const CZnParamMessage& other)
    {
        Copy(*this, other);
        return *this;
    }
    virtual ~CZnParamMessage();

    // destination becomes a copy of source (kind, keys or names in order, values).
    static void Copy(CZnParamMessage& destination, const CZnParamMessage& source);

    // A counter shared by the messages created at one place: new messages reserve that
    // many items, and each destroyed message raises it to its own item count.
    void SetSizeHint(int32_t* counter);

    // Fixes the kind of a message without items; throws "Unexpected name type %d,
    // require %d" when the message already is of the other kind.
    void RequireNameKind(int32_t kind) const;
    int32_t GetNameKind() const { return m_nameKind; }
    int32_t GetCount() const { return m_values.GetCount(); }

    void RemoveAll();
    void ClearNames();

    // --- integer keys ---
    // The key's value slot, appended empty at the end when missing.
    CZnVariant& AddParam(int32_t key);
    bool HasParam(int32_t key) const;
    bool HasNumericParam(int32_t key) const;
    // The value; a missing key gives a shared empty value, or, when required, throws
    // "Invalid parameter '%d'".
    const CZnVariant& GetParam(int32_t key, bool required = false) const;
    uint32_t GetParamUInt(int32_t key, bool required = false) const;
    uint64_t GetParamUInt64(int32_t key, bool required = false) const;
    std::u16string GetParamString(int32_t key, bool required = false) const;
    const ZnByteBuffer& GetParamBinary(int32_t key, bool required = false) const;
    const UINT128& GetParamUInt128(int32_t key) const; // always required

    void SetParam(int32_t key, const CZnVariant& value);
    void SetParamUInt(int32_t key, uint32_t value);
    // From 0 stored as unsigned 32-bit; a negative value as unsigned 64-bit holding the
    // sign-extended pattern, so GetUInt still gives the same 32 bits.
    void SetParamInt(int32_t key, int32_t value);
    void SetParamString(int32_t key, std::u16string_view text);
    void SetParamStringChars(int32_t key, const char16_t* text);
    void SetParamBinary(int32_t key, const void* data, int32_t length);
    void SetParamBinaryFromBuffer(int32_t key, const ZnByteBuffer& buffer); // its unread bytes
    void SetParamBinaryFromArray(int32_t key, const ZnByteArray& bytes);
    void SetParamUInt128(int32_t key, const UINT128& value);

    // --- string names (exact, byte-wise comparison) ---
    CZnVariant& AddNamedParam(std::string_view name);
    void SetNamedParamString(std::string_view name, std::u16string_view text);
    // The named value, or null.
    const CZnVariant* FindNamedParam(std::string_view name) const;

    // --- items in order ---
    int32_t GetKeyAt(int32_t index) const { return m_keys[index]; }
    const std::string& GetNameAt(int32_t index) const { return m_names[index]; }
    const CZnVariant& GetValueAt(int32_t index) const { return m_values[index]; }
    CZnVariant& GetValueAt(int32_t index) { return m_values[index]; }

    // Same kind, same keys or names in the same order, equal values. Two messages
    // without kind are not equal.
    static bool IsEqual(const CZnParamMessage& a, const CZnParamMessage& b);

    // One text of all items: the pattern with "%1" replaced by the key (decimal) or the
    // name and "%2" by the value's text (text values only), items joined by separator.
    static void FormatPairs(const CZnParamMessage& message, std::u16string& out, std::u16string_view pattern,
                            std::u16string_view separator);

    // Appends the message in the layout of its kind, values in the given byte order;
    // returns the number of bytes written, or -1 (nothing written) for a message without
    // kind, more than 65535 items, a key outside 0 to 32767 or an order outside 0 to 4.
    // The string-name layout throws "AppendToBuffer not supported by type %d" for value
    // types 17 to 19, before writing anything.
    static int32_t Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order = 0);

    // Reads one integer-key message from the unread bytes into `message`. Returns the
    // bytes it covers, ZN_DECODE_NEED_MORE (with the full length in *neededLength when
    // the header was readable) or ZN_DECODE_MALFORMED. The buffer's read position never
    // moves; the caller skips the returned count. *order gets 0 for host order, else 3
    // (big-endian). On failure the message holds what was read so far; drop it.
    static int32_t Decode(CZnParamMessage& message, const ZnByteBuffer& buffer, int32_t* order = nullptr,
                          int32_t* neededLength = nullptr);
    static int32_t DecodeBytes(CZnParamMessage& message, const uint8_t* data, size_t size,
                               int32_t* order = nullptr, int32_t* neededLength = nullptr);

    // The same for the string-name layout of database field lists; *order gets the
    // byte-order code of the message.
    static int32_t DecodeNamed(CZnParamMessage& message, const ZnByteBuffer& buffer, int32_t* order = nullptr,
                               int32_t* neededLength = nullptr);
    static int32_t DecodeNamedBytes(CZnParamMessage& message, const uint8_t* data, size_t size,
                                    int32_t* order = nullptr, int32_t* neededLength = nullptr);

private:
    int32_t FindKey(int32_t key) const;
    int32_t FindName(std::string_view name) const;
    // Empties the message and gives it `count` empty items of the kind (keys -1, names empty).
    void ResetForDecode(int32_t kind, int32_t count);
    // After a failed decode: no value of an earlier content stays behind.
    void ClearValuesFrom(int32_t index);
    void SetKeyAt(int32_t index, int32_t key) { m_keys[index] = key; }
    void SetNameAt(int32_t index, std::string_view name) { m_names[index].assign(name); }

    friend struct ZnParamKeyLayout;
    friend struct ZnParamNameLayout;

    mutable int32_t m_nameKind = ZN_PARAM_NAMES_NONE;
    ZnIntArray m_keys;
    ZnAnsiStringArray m_names;
    ZnVariantArray m_values;
    int32_t* m_sizeHint = nullptr;
};

// Adds the 128-bit ids a value holds to the set: a UINT128 value itself, or a text of
// hexadecimal ids separated by ";" or "," (zero ids are left out); other types add nothing.
void CollectUint128List(const CZnVariant& value, std::set<UINT128>& ids);
