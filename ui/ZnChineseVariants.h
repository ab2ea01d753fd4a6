#pragma once
// The simplified and the traditional form of a text, character by character, so
// that a search in one script also finds channels named in the other. Characters
// without a variant, and all other text, stay as they are.
#include <string>
#include <string_view>

enum class ZnChineseFold {
    kToSimplified,
    kToTraditional,
};

std::u16string FoldChineseVariants(std::u16string_view text, ZnChineseFold fold);
