#pragma once
// The program's one exception type. It is thrown by pointer (`throw new
// CZnSimpleException(...)`); whoever catches it owns it and must delete it, which
// `ZnExceptionPtr` does for a scope.
#include <memory>
#include <string>

class CZnSimpleException {
public:
    explicit CZnSimpleException(std::string text) : m_text(std::move(text)) {}
    virtual ~CZnSimpleException() = default;

    const std::string& GetText() const { return m_text; }

    // "Invalid auto ptr at %s(%d)": an object whose allocation failed.
    [[noreturn]] static void ThrowInvalidAutoPtr(const char* file, int line);
    // Formats printf-style and throws the result by pointer.
    [[noreturn]] static void ThrowFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    std::string m_text;
};

using ZnExceptionPtr = std::unique_ptr<CZnSimpleException>;

// Checks an allocation result; raises "Invalid auto ptr at <file>(<line>)" when null.
#define ZN_CHECK_ALLOC(ptr) \
    do { if (!(ptr)) CZnSimpleException::ThrowInvalidAutoPtr(__FILE__, __LINE__); } while (0)
