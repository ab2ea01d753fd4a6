/*
 * Builds exception texts and throws them as heap objects.
 */
#include "core/ZnSimpleException.h"

#include <cstdarg>
#include <cstdio>

void CZnSimpleException::ThrowInvalidAutoPtr(const char* file, int line) {
    ThrowFormat("Invalid auto ptr at %s(%d)", file, line);
}

void CZnSimpleException::ThrowFormat(const char* format, ...) {
    // vsnprintf cuts longer texts to 1023 characters plus the terminator.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw new CZnSimpleException(buffer);
}
