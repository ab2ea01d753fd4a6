#pragma once
// Test helpers: text lists as vectors, so a whole list compares in one expectation.
#include "core/ZnStringList.h"

#include <initializer_list>
#include <string>
#include <vector>

using TextItems = std::vector<std::u16string>;

inline TextItems Items(const ZnStringList& list) {
    TextItems out;
    for (const std::u16string& item : list)
        out.push_back(item);
    return out;
}

inline void Fill(ZnStringList& list, std::initializer_list<const char16_t*> items) {
    list.RemoveAll();
    for (const char16_t* item : items)
        list.AddTail(item);
}
