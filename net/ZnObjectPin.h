#pragma once
// An object found by its process-wide index, checked to be of class T and pinned
// for the life of the pin. Another thread's message names objects only by index;
// when the index no longer finds a live T the pin is empty and the message is
// dropped.
#include <cstdint>
#include <utility>

#include "core/ZnObject.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamMessage.h"

template <class T>
class ZnObjectPin {
public:
    ZnObjectPin() = default;
    explicit ZnObjectPin(uint32_t index) {
        if (index != 0)
            m_object = static_cast<T*>(
                CZnObjectIndexTable::Global().Lookup(nullptr, index, T::GetThisClass(), false, true));
    }
    ~ZnObjectPin() { ReleaseObjectReference(m_object); }
    ZnObjectPin(const ZnObjectPin&) = delete;
    ZnObjectPin& operator=(const ZnObjectPin&) = delete;
    ZnObjectPin(ZnObjectPin&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ZnObjectPin& operator=(ZnObjectPin&& other) noexcept {
        if (this != &other) {
            ReleaseObjectReference(m_object);
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// The object that a message names under `key`; empty when the key is missing or
// no longer names a live T.
template <class T>
ZnObjectPin<T> PinByParam(const CZnParamMessage& body, int32_t key) {
    if (!body.HasParam(key))
        return ZnObjectPin<T>();
    return ZnObjectPin<T>(body.GetParamUInt(key));
}
