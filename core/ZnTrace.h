#pragma once
// The trace prologue: a traced method interns its "file(line): method" text once
// and pushes it on the calling thread's call stack for the life of its scope, so a
// failure can show the path that led to it.
#include <cstdint>
#include <string>
#include <vector>

// The stored copy of a text; equal texts (case-sensitive) share one copy, which
// lives until the process ends. Its address identifies a traced method.
// The file name of a source path, without its folders, as trace texts show it.
const char* TraceFileBaseName(const char* path);

const char* InternTraceText(const std::string& text);

struct ZnCallStackScope;

class ZnCallStack {
public:
    static void Push(const char* text, ZnCallStack* stack, ZnCallStackScope& scope);
    static void Pop(ZnCallStackScope& scope);
    // Entries from the last pushed path, deepest first, joined by CR LF. After an
    // exception unwound some scopes it still shows the path where it passed.
    static std::string Format(const ZnCallStack* stack);

    int32_t GetDepth() const { return m_depth; }
    int32_t GetMark() const { return m_mark; }

private:
    int32_t m_depth = 0;
    int32_t m_mark = 0;
    std::vector<const char*> m_entries;
};

struct ZnCallStackScope {
    ZnCallStack* stack = nullptr;
};

// The calling thread's call stack: the one its thread object installed, else a
// stack of the thread's own.
ZnCallStack* GetCurrentCallStack();
// Installs (or with null removes) the calling thread's call stack.
void SetCurrentCallStack(ZnCallStack* stack);
std::string FormatCurrentCallStack();

// "Class::Method" from a compiler's function signature ("int Class::Method(int) const").
std::string QualifiedMethodName(const char* signature);
// "file(line): method" interned, for the trace macros.
const char* MakeTraceText(const char* file, int line, const std::string& method);

// Pushes a trace text for the life of a scope.
class ZnTraceScope {
public:
    explicit ZnTraceScope(const char* text) { ZnCallStack::Push(text, GetCurrentCallStack(), m_scope); }
    ~ZnTraceScope() { ZnCallStack::Pop(m_scope); }
    ZnTraceScope(const ZnTraceScope&) = delete;
    ZnTraceScope& operator=(const ZnTraceScope&) = delete;

private:
    ZnCallStackScope m_scope;
};

#define ZN_TRACE_CONCAT2(a, b) a##b
#define ZN_TRACE_CONCAT(a, b) ZN_TRACE_CONCAT2(a, b)

// Opens a traced method; the text is formed once per method.
#define ZN_TRACE()                                                                              \
    static const char* const ZN_TRACE_CONCAT(zn_traceText_, __LINE__) =                        \
        MakeTraceText(__FILE__, __LINE__, QualifiedMethodName(__PRETTY_FUNCTION__));            \
    ZnTraceScope ZN_TRACE_CONCAT(zn_traceScope_, __LINE__)(ZN_TRACE_CONCAT(zn_traceText_, __LINE__))
