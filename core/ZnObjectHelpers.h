#pragma once
// Small helpers for owned pointers: release and forget in one step, so a pointer is
// never left dangling.
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Deletes the owned object (through its virtual destructor) and nulls the variable.
template <class T>
void DeleteOwnedObject(T*& object)
{
    delete object;
    object = nullptr;
}

// Frees a plain heap block from malloc and nulls the variable.
template <class T>
void FreeAndNull(T*& block)
{
    std::free(block);
    block = nullptr;
}

inline void CopyDwords(int32_t n, uint32_t* destination, const uint32_t* source)
{
    if (n > 0)
        std::memmove(destination, source, sizeof(uint32_t) * static_cast<size_t>(n));
}
