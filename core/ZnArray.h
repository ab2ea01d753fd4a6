#pragma once
// The program's growable array. One growth rule for every element type, so that
// arrays emptied and refilled in a loop do not allocate:
//  - the first growth of an array without storage is to exactly the size asked;
//  - later growth is to the smallest power of two from 4 that fits (4, 8, 16, ...);
//  - storage shrinks only in SetCount (when more than about twice the need) and
//    RemoveAll frees it only from a capacity of 5 up.
// Count and capacity are 32-bit. Plain element types are copied bytewise; class
// types have every place constructed while the storage exists and are moved on
// reallocation. Allocation failure throws CZnSimpleException.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "core/ZnSimpleException.h"

template <class T>
class ZnArray {
public:
    using value_type = T;

    ZnArray() = default;
    ZnArray(const ZnArray& other) { AssignValues(other.m_count, other.m_data); }
    ZnArray(ZnArray&& other) noexcept { Steal(other); }
    ZnArray& operator=(const ZnArray& other)
    {
        if (this != &other)
            Assign(other, *this);
        return *this;
    }
    ZnArray& operator=(ZnArray&& other) noexcept
    {
        if (this != &other) {
            FreeStorage();
            Steal(other);
        }
        return *this;
    }
    ~ZnArray() { FreeStorage(); }

    // All fields 0 without freeing: only for storage already handed elsewhere.
    void Init() { m_data = nullptr; m_capacity = 0; m_count = 0; }

    // Frees the storage (destroying every place) and leaves the array empty.
    void FreeStorage()
    {
        Release(m_data, m_capacity);
        Init();
    }

    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    int32_t GetCount() const { return m_count; }
    int32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_count == 0; }
    T& operator[](int32_t i) { return m_data[i]; }
    const T& operator[](int32_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    // Makes room for n elements without changing the count; never shrinks.
    void Reserve(int32_t n)
    {
        if (n <= m_capacity)
            return;
        MoveTo(m_data ? GrowthCapacity(n) : n);
    }

    // Exactly n places, keeping the elements; ignored for n below the count,
    // n equal to the capacity, or 0.
    void SetCapacity(int32_t n)
    {
        if (n < m_count || n == m_capacity || n == 0)
            return;
        MoveTo(n);
    }

    // Exactly n places, all in use.
    void Reallocate(int32_t n)
    {
        if (n == m_capacity) {
            ExposePlaces(m_count, n);
            m_count = n;
            return;
        }
        if (n <= 0) {
            RemoveAll();
            return;
        }
        MoveTo(n);
        ExposePlaces(m_count, n);
        m_count = n;
    }

    // Sets the count; new places hold default values (zero bytes for plain types).
    void SetCount(int32_t n)
    {
        if (n <= 0 && n != m_capacity) {
            RemoveAll();
            return;
        }
        if (n > m_capacity) {
            Reserve(n);
        } else if (n < m_capacity) {
            const int32_t wanted = PowerOfTwoFrom4(2 * static_cast<int64_t>(n < 4 ? 4 : n));
            if (wanted < m_capacity)
                MoveTo(wanted);
        }
        ExposePlaces(m_count, n);
        m_count = n;
    }

    void SetCountFill(int32_t n, const T& value)
    {
        const int32_t old = m_count;
        SetCount(n);
        for (int32_t i = old; i < m_count; ++i)
            m_data[i] = value;
    }

    // Drops the elements from n on without touching the storage (0 <= n <= count).
    void Shorten(int32_t n)
    {
        if (n < 0 || n >= m_count)
            return;
        if constexpr (!kPlain)
            ExposePlaces(n, m_count);
        m_count = n;
    }

    // Count 0; small storage (capacity below 5) is kept for reuse.
    void RemoveAll()
    {
        if (m_capacity >= 5) {
            FreeStorage();
            return;
        }
        ExposePlaces(0, m_count); // drop what class elements hold
        m_count = 0;
    }

    int32_t Add(const T& value)
    {
        if (m_count == m_capacity) {
            T copy(value); // value may live inside this array
            Reserve(m_count + 1);
            m_data[m_count] = std::move(copy);
        } else {
            m_data[m_count] = value;
        }
        return m_count++;
    }
    int32_t Add(T&& value)
    {
        Reserve(m_count + 1);
        m_data[m_count] = std::move(value);
        return m_count++;
    }

    // The array becomes an exact copy of n values; n <= 0 empties it.
    void AssignValues(int32_t n, const T* values)
    {
        if (n <= 0 || values == nullptr) {
            RemoveAll();
            return;
        }
        ZnArray copy;
        copy.m_data = Allocate(n);
        copy.m_capacity = n;
        copy.m_count = n;
        CopyElements(copy.m_data, values, n);
        *this = std::move(copy);
    }

    // Byte-array spellings of AssignValues and Add.
    void AssignBytes(const T* data, int32_t n) { AssignValues(n, data); }
    int32_t AppendByte(const T& value) { return Add(value); }

    // destination becomes an exact copy of source.
    static void Assign(const ZnArray& source, ZnArray& destination)
    {
        if (&source != &destination)
            destination.AssignValues(source.m_count, source.m_data);
    }

    // Appends n values (nothing for n <= 0).
    void Append(int32_t n, const T* values)
    {
        if (n <= 0)
            return;
        if (values >= m_data && values < m_data + m_capacity) {
            ZnArray copy;
            copy.AssignValues(n, values);
            Append(n, copy.m_data);
            return;
        }
        Reserve(CheckedSum(m_count, n));
        CopyElements(m_data + m_count, values, n);
        m_count += n;
    }

    // Appends the source's elements from index `first` on.
    void AppendFrom(const ZnArray& source, int32_t first)
    {
        if (first < 0)
            first = 0;
        if (first < source.m_count)
            Append(source.m_count - first, source.m_data + first);
    }

    static void AppendFrom(ZnArray& destination, const ZnArray& source, int32_t first)
    {
        if (&destination == &source) {
            const ZnArray copy(source);
            destination.AppendFrom(copy, first);
            return;
        }
        destination.AppendFrom(source, first);
    }

    // Removes one element; shrinks when the storage would be at least twice the need.
    void RemoveAt(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return;
        if (m_count == 1) {
            RemoveAll();
            return;
        }
        const int32_t left = m_count - 1;
        if (m_capacity >= 2 * left && m_capacity >= 5) {
            const int32_t places = left < 4 ? 4 : left;
            T* fresh = Allocate(places);
            MoveElements(fresh, m_data, index);
            MoveElements(fresh + index, m_data + index + 1, left - index);
            Release(m_data, m_capacity);
            m_data = fresh;
            m_capacity = places;
        } else {
            for (int32_t i = index; i < left; ++i)
                m_data[i] = std::move(m_data[i + 1]);
            m_data[left] = T{};
        }
        m_count = left;
    }

    // Index of the first element equal to value from `first` on, -1 when absent.
    int32_t Find(const T& value, int32_t first = 0) const
    {
        for (int32_t i = first < 0 ? 0 : first; i < m_count; ++i)
            if (m_data[i] == value)
                return i;
        return -1;
    }

    int32_t AddUnique(const T& value)
    {
        const int32_t found = Find(value);
        return found >= 0 ? found : Add(value);
    }

    static bool IsEqual(const ZnArray& a, const ZnArray& b)
    {
        if (a.m_count != b.m_count)
            return false;
        if constexpr (kPlain) {
            return a.m_count == 0 || std::memcmp(a.m_data, b.m_data, sizeof(T) * a.m_count) == 0;
        } else {
            for (int32_t i = 0; i < a.m_count; ++i)
                if (!(a.m_data[i] == b.m_data[i]))
                    return false;
            return true;
        }
    }
    bool operator==(const ZnArray& other) const { return IsEqual(*this, other); }

    // Every element of each occurs in the other; order and repetitions ignored.
    static bool IsSameSet(const ZnArray& a, const ZnArray& b)
    {
        for (const T& v : a)
            if (b.Find(v) < 0)
                return false;
        for (const T& v : b)
            if (a.Find(v) < 0)
                return false;
        return true;
    }

    // Hands the storage over to another array of the same type (no copy).
    void Swap(ZnArray& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_count, other.m_count);
    }

    // Growth target for n places when storage exists: smallest power of two from 4.
    static int32_t GrowthCapacity(int32_t n) { return PowerOfTwoFrom4(n); }

private:
    static constexpr bool kPlain = std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>;

    static int32_t PowerOfTwoFrom4(int64_t n)
    {
        int64_t p = 4;
        while (p < n)
            p <<= 1;
        if (p > std::numeric_limits<int32_t>::max())
            p = std::numeric_limits<int32_t>::max();
        if (p < n)
            CZnSimpleException::ThrowFormat("array of %lld elements is too large", static_cast<long long>(n));
        return static_cast<int32_t>(p);
    }

    static int32_t CheckedSum(int32_t a, int32_t b)
    {
        const int64_t sum = static_cast<int64_t>(a) + b;
        if (sum > std::numeric_limits<int32_t>::max())
            CZnSimpleException::ThrowFormat("array of %lld elements is too large", static_cast<long long>(sum));
        return static_cast<int32_t>(sum);
    }

    static T* Allocate(int32_t places)
    {
        void* raw = ::operator new(sizeof(T) * static_cast<size_t>(places), std::nothrow);
        ZN_CHECK_ALLOC(raw);
        T* data = static_cast<T*>(raw);
        if constexpr (!kPlain) {
            int32_t built = 0;
            try {
                for (; built < places; ++built)
                    new (data + built) T();
            } catch (...) {
                Release(data, built);
                throw;
            }
        }
        return data;
    }

    static void Release(T* data, int32_t places)
    {
        if (!data)
            return;
        if constexpr (!kPlain)
            for (int32_t i = 0; i < places; ++i)
                data[i].~T();
        ::operator delete(data);
    }

    static void CopyElements(T* to, const T* from, int32_t n)
    {
        if constexpr (kPlain) {
            if (n > 0)
                std::memcpy(to, from, sizeof(T) * n);
        } else {
            for (int32_t i = 0; i < n; ++i)
                to[i] = from[i];
        }
    }

    static void MoveElements(T* to, T* from, int32_t n)
    {
        if constexpr (kPlain) {
            if (n > 0)
                std::memmove(to, from, sizeof(T) * n);
        } else {
            for (int32_t i = 0; i < n; ++i)
                to[i] = std::move(from[i]);
        }
    }

    // Reallocates to exactly `places`, keeping the first min(places, count) elements.
    void MoveTo(int32_t places)
    {
        T* fresh = Allocate(places);
        const int32_t kept = m_count < places ? m_count : places;
        MoveElements(fresh, m_data, kept);
        Release(m_data, m_capacity);
        m_data = fresh;
        m_capacity = places;
        m_count = kept;
    }

    // Gives places [from, to) their default value before they come into use.
    void ExposePlaces(int32_t from, int32_t to)
    {
        if (from >= to || !m_data)
            return;
        if constexpr (kPlain)
            std::memset(static_cast<void*>(m_data + from), 0, sizeof(T) * (to - from));
        else
            for (int32_t i = from; i < to; ++i)
                m_data[i] = T{};
    }

    void Steal(ZnArray& other) noexcept
    {
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        other.Init();
    }

    T* m_data = nullptr;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
};

using ZnByteArray = ZnArray<uint8_t>;
using ZnUint16Array = ZnArray<uint16_t>;
using ZnIntArray = ZnArray<int32_t>;
using ZnPtrArray = ZnArray<void*>;
using ZnStringArray = ZnArray<std::u16string>;
using ZnAnsiStringArray = ZnArray<std::string>;
using ZnByteArrayArray = ZnArray<ZnByteArray>;
