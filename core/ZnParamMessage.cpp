/*
 * Keeps a message as parallel arrays, keys or names on one side and values on the other, where the
 * same index joins a pair. Setters reach their slot through AddParam or AddNamedParam and getters
 * through GetParam or FindNamedParam; these all search with FindKey or FindName, which first
 * settle the message's kind through RequireNameKind. For decoding, ResetForDecode sizes the arrays
 * beforehand and the items are then filled in by index. Copying, comparing and formatting walk the
 * arrays in item order.
 */
#include "core/ZnParamMessage.h"

#include <string>

#include "core/ZnByteBuffer.h"
#include "core/ZnSimpleException.h"
#include "core/ZnValueCheck.h"
#include "platform/Utf.h"

namespace {
// GetParam returns a reference to this one object for a missing optional key, so the reference
// does not depend on the message's lifetime.
const CZnVariant g_emptyValue;
} // namespace

CZnParamMessage::~CZnParamMessage()
{
    // Writes through the shared counter, so the counter must outlive the messages that were given
    // it. The value can just rise: a hint of 8 stays 8 after a message of 5 items and becomes 12
    // after one of 12.
    if (m_sizeHint && *m_sizeHint < GetCount())
        *m_sizeHint = GetCount();
}

void CZnParamMessage::Copy(CZnParamMessage& destination, const CZnParamMessage& source)
{
    // Without this test a self-copy would empty the source in RemoveAll before anything was read.
    // The destination's size hint is left as it was.
    if (&destination == &source)
        return;
    destination.RemoveAll();
    destination.m_nameKind = source.m_nameKind;
    if (source.m_nameKind == ZN_PARAM_NAMES_KEYS)
        ZnIntArray::Assign(source.m_keys, destination.m_keys);
    else if (source.m_nameKind == ZN_PARAM_NAMES_STRINGS)
        ZnAnsiStringArray::Assign(source.m_names, destination.m_names);
    ZnVariantArray::Assign(source.m_values, destination.m_values);
}

void CZnParamMessage::SetSizeHint(int32_t* counter)
{
    m_sizeHint = counter;
    // Room is reserved for values alone, since the kind may still be open; the first AddParam or
    // AddNamedParam carries the capacity over to the keys or names.
    if (counter && *counter > 0)
        m_values.Reserve(*counter);
}

void CZnParamMessage::RequireNameKind(int32_t kind) const
{
    if (m_nameKind == kind)
        return;
    // A message without kind takes the requested one, even from a const lookup: after HasParam on
    // a fresh message, AddNamedParam throws until RemoveAll or ClearNames resets the kind. An
    // unknown kind is noted by the check and changes nothing.
    if (m_nameKind == ZN_PARAM_NAMES_NONE) {
        if (ZN_VALUE_CHECK(kind == ZN_PARAM_NAMES_KEYS || kind == ZN_PARAM_NAMES_STRINGS))
            m_nameKind = kind;
        return;
    }
    ZN_VALUE_CHECK(false);
    CZnSimpleException::ThrowFormat("Unexpected name type %d, require %d", m_nameKind, kind);
}

void CZnParamMessage::RemoveAll()
{
    m_keys.RemoveAll();
    m_names.RemoveAll();
    m_values.RemoveAll();
    m_nameKind = ZN_PARAM_NAMES_NONE;
}

// Unlike RemoveAll this keeps the values, so GetCount still reports them although no key or name
// belongs to them any more.
void CZnParamMessage::ClearNames()
{
    m_keys.RemoveAll();
    m_names.RemoveAll();
    m_nameKind = ZN_PARAM_NAMES_NONE;
}

void CZnParamMessage::ResetForDecode(int32_t kind, int32_t count)
{
    // Storage of the previous content is reused (a receive loop decoding into one
    // message allocates little); every value is overwritten by the decoder or cleared.
    for (int32_t i = count; i < m_values.GetCount(); ++i)
        m_values[i].Clear();
    // With 5 old values and a count of 3, values 3 and 4 were cleared above, while 0 to 2 keep
    // their old content until the decoder overwrites them or ClearValuesFrom wipes them.
    m_values.SetCount(count);
    m_nameKind = kind;
    if (kind == ZN_PARAM_NAMES_KEYS) {
        m_names.RemoveAll();
        m_keys.SetCount(count);
        // -1 lies outside the valid key range, so an item not yet read cannot pass for a real key.
        for (int32_t& key : m_keys)
            key = -1;
    } else {
        m_keys.RemoveAll();
        m_names.SetCount(count);
    }
}

void CZnParamMessage::ClearValuesFrom(int32_t index)
{
    for (int32_t i = index; i < m_values.GetCount(); ++i)
        m_values[i].Clear();
}

// Linear search that returns the first matching index or -1; it throws when the message holds
// names.
int32_t CZnParamMessage::FindKey(int32_t key) const
{
    RequireNameKind(ZN_PARAM_NAMES_KEYS);
    const int32_t* keys = m_keys.GetData();
    for (int32_t i = 0, n = m_keys.GetCount(); i < n; ++i)
        if (keys[i] == key)
            return i;
    return -1;
}

int32_t CZnParamMessage::FindName(std::string_view name) const
{
    RequireNameKind(ZN_PARAM_NAMES_STRINGS);
    for (int32_t i = 0, n = m_names.GetCount(); i < n; ++i)
        if (m_names[i] == name)
            return i;
    return -1;
}

CZnVariant& CZnParamMessage::AddParam(int32_t key)
{
    const int32_t found = FindKey(key);
    if (found >= 0)
        return m_values[found];
    // Runs for the first key only, and matches the capacity that SetSizeHint may have given the
    // values.
    if (m_keys.GetCount() == 0 && m_values.GetCapacity() > 0)
        m_keys.Reserve(m_values.GetCapacity());
    // Key and value are appended together so that both get the same index. The key's range is not
    // checked here.
    m_keys.Add(key);
    return m_values[m_values.Add(CZnVariant())];
}

bool CZnParamMessage::HasParam(int32_t key) const
{
    return FindKey(key) >= 0;
}

bool CZnParamMessage::HasNumericParam(int32_t key) const
{
    const int32_t found = FindKey(key);
    return found >= 0 && m_values[found].IsNumeric();
}

const CZnVariant& CZnParamMessage::GetParam(int32_t key, bool required) const
{
    const int32_t found = FindKey(key);
    if (found >= 0)
        return m_values[found];
    // A required key that is missing is noted by the check and then reported by the exception, so
    // the shared empty value is returned just for optional keys.
    if (required) {
        ZN_VALUE_CHECK(false);
        CZnSimpleException::ThrowFormat("Invalid parameter '%d'", key);
    }
    return g_emptyValue;
}

uint32_t CZnParamMessage::GetParamUInt(int32_t key, bool required) const
{
    return GetParam(key, required).GetUInt();
}

uint64_t CZnParamMessage::GetParamUInt64(int32_t key, bool required) const
{
    return GetParam(key, required).GetUInt64();
}

std::u16string CZnParamMessage::GetParamString(int32_t key, bool required) const
{
    return GetParam(key, required).GetString();
}

const ZnByteBuffer& CZnParamMessage::GetParamBinary(int32_t key, bool required) const
{
    return GetParam(key, required).GetBinary();
}

const UINT128& CZnParamMessage::GetParamUInt128(int32_t key) const
{
    // Passing true makes a missing key throw before the pointer is dereferenced.
    return *GetParam(key, true).GetUInt128();
}

void CZnParamMessage::SetParam(int32_t key, const CZnVariant& value)
{
    CZnVariant::CopyFrom(AddParam(key), value);
}

void CZnParamMessage::SetParamUInt(int32_t key, uint32_t value)
{
    AddParam(key).SetUInt(value);
}

void CZnParamMessage::SetParamInt(int32_t key, int32_t value)
{
    // The split keeps the sign visible in the stored type: 5 is kept as 32-bit 5, while -5 becomes
    // 64-bit 0xFFFFFFFFFFFFFFFB, whose low half 0xFFFFFFFB is the original pattern.
    if (value >= 0)
        AddParam(key).SetUInt(static_cast<uint32_t>(value));
    else
        AddParam(key).SetUInt64(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

void CZnParamMessage::SetParamString(int32_t key, std::u16string_view text)
{
    AddParam(key).SetStringObject(text);
}

void CZnParamMessage::SetParamStringChars(int32_t key, const char16_t* text)
{
    AddParam(key).SetString(text);
}

void CZnParamMessage::SetParamBinary(int32_t key, const void* data, int32_t length)
{
    AddParam(key).SetBinary(data, length);
}

void CZnParamMessage::SetParamBinaryFromBuffer(int32_t key, const ZnByteBuffer& buffer)
{
    CZnVariant& slot = AddParam(key);
    // Emptying the slot would destroy the very bytes to be copied when the caller passes this
    // key's own buffer.
    if (slot.RawBuffer() == &buffer) // already the value of this key
        return;
    ZnByteBuffer::AppendUnread(buffer, slot.SetBinaryEmpty());
}

void CZnParamMessage::SetParamBinaryFromArray(int32_t key, const ZnByteArray& bytes)
{
    AddParam(key).SetBinary(bytes.GetData(), bytes.GetCount());
}

void CZnParamMessage::SetParamUInt128(int32_t key, const UINT128& value)
{
    AddParam(key).SetUInt128(value);
}

CZnVariant& CZnParamMessage::AddNamedParam(std::string_view name)
{
    // Same steps as AddParam, with an existing name reusing its slot; a message that already holds
    // integer keys throws here.
    const int32_t found = FindName(name);
    if (found >= 0)
        return m_values[found];
    if (m_names.GetCount() == 0 && m_values.GetCapacity() > 0)
        m_names.Reserve(m_values.GetCapacity());
    m_names.Add(std::string(name));
    return m_values[m_values.Add(CZnVariant())];
}

void CZnParamMessage::SetNamedParamString(std::string_view name, std::u16string_view text)
{
    AddNamedParam(name).SetStringObject(text);
}

const CZnVariant* CZnParamMessage::FindNamedParam(std::string_view name) const
{
    const int32_t found = FindName(name);
    return found >= 0 ? &m_values[found] : nullptr;
}

bool CZnParamMessage::IsEqual(const CZnParamMessage& a, const CZnParamMessage& b)
{
    if (a.m_nameKind != b.m_nameKind || a.m_nameKind == ZN_PARAM_NAMES_NONE || a.GetCount() != b.GetCount())
        return false;
    // The arrays are compared index by index, so keys 1, 2 and keys 2, 1 make unequal messages
    // even when each key has the same value.
    if (a.m_nameKind == ZN_PARAM_NAMES_KEYS ? !ZnIntArray::IsEqual(a.m_keys, b.m_keys)
                                            : !ZnAnsiStringArray::IsEqual(a.m_names, b.m_names))
        return false;
    for (int32_t i = 0; i < a.GetCount(); ++i)
        if (!a.m_values[i].IsEqual(b.m_values[i]))
            return false;
    return true;
}

void CZnParamMessage::FormatPairs(const CZnParamMessage& message, std::u16string& out, std::u16string_view pattern,
                                  std::u16string_view separator)
{
    // Cleared before the pattern is read, so neither pattern nor separator may be a view into out.
    out.clear();
    for (int32_t i = 0; i < message.GetCount(); ++i) {
        std::u16string name;
        if (message.m_nameKind == ZN_PARAM_NAMES_KEYS) {
            const std::string digits = std::to_string(message.m_keys[i]);
            name.assign(digits.begin(), digits.end());
        } else {
            name = platform::Utf8ToUtf16(message.m_names[i]);
        }
        if (i > 0)
            out.append(separator);
        for (size_t p = 0; p < pattern.size(); ++p) {
            // Pattern "%1=%2" with separator "&" turns key 5 with text "a" and key 7 with text "b"
            // into "5=a&7=b". Other percent signs are copied as they stand, including one at the
            // end, and inserted text is not searched for placeholders again.
            if (pattern[p] == u'%' && p + 1 < pattern.size() && (pattern[p + 1] == u'1' || pattern[p + 1] == u'2')) {
                out.append(pattern[p + 1] == u'1' ? name : message.m_values[i].GetString());
                ++p;
            } else {
                out.push_back(pattern[p]);
            }
        }
    }
}

int32_t CZnParamMessage::Decode(CZnParamMessage& message, const ZnByteBuffer& buffer, int32_t* order,
                                int32_t* neededLength)
{
    // Just the unread part is passed on, so the returned length counts from the read pointer, not
    // from the start of the buffer.
    return DecodeBytes(message, buffer.GetReadPointer(), static_cast<size_t>(buffer.GetUnreadCount()), order,
                       neededLength);
}

int32_t CZnParamMessage::DecodeNamed(CZnParamMessage& message, const ZnByteBuffer& buffer, int32_t* order,
                                     int32_t* neededLength)
{
    return DecodeNamedBytes(message, buffer.GetReadPointer(), static_cast<size_t>(buffer.GetUnreadCount()), order,
                            neededLength);
}

// Adds to what the set already holds, and an id met twice is stored once.
void CollectUint128List(const CZnVariant& value, std::set<UINT128>& ids)
{
    if (value.GetType() == ZN_VARIANT_UINT128) {
        ids.insert(*value.GetUInt128());
        return;
    }
    if (value.GetType() != ZN_VARIANT_WIDE_STRING)
        return;
    std::u16string_view rest = value.GetString();
    while (true) {
        const size_t end = rest.find_first_of(u";,");
        UINT128 id;
        // For the last piece end is npos and substr takes all that is left, so no closing
        // separator is needed. A piece that does not parse is skipped and the ones after it are
        // still read.
        if (ParseUint128Hex(id, rest.substr(0, end)) && !UINT128::IsZero(id))
            ids.insert(id);
        if (end == rest.npos)
            return;
        // Steps over the separator as well; a text that ends in one leaves an empty last piece,
        // and the loop ends on the next pass.
        rest.remove_prefix(end + 1);
    }
}
