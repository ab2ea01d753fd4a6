#include "core/ZnTrace.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {

struct TraceTexts {
    std::mutex lock;
    // Node-based, so stored texts never move.
    std::unordered_set<std::string> texts;
};

TraceTexts& Texts() {
    static TraceTexts* texts = new TraceTexts; // kept until exit; traced code may run in static destructors
    return *texts;
}

thread_local ZnCallStack* t_installedStack = nullptr;
// Threads without a thread object each get a stack of their own instead of
// sharing one without a lock.
thread_local std::unique_ptr<ZnCallStack> t_ownStack;

} // namespace

const char* TraceFileBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

const char* InternTraceText(const std::string& text) {
    TraceTexts& texts = Texts();
    std::lock_guard<std::mutex> guard(texts.lock);
    return texts.texts.insert(text).first->c_str();
}

void ZnCallStack::Push(const char* text, ZnCallStack* stack, ZnCallStackScope& scope) {
    scope.stack = stack;
    if (!stack)
        return;
    if (!text)
        text = "(null";
    if (static_cast<size_t>(stack->m_depth) < stack->m_entries.size()) {
        stack->m_entries[stack->m_depth++] = text;
    } else {
        stack->m_entries.push_back(text);
        stack->m_depth = static_cast<int32_t>(stack->m_entries.size());
    }
    stack->m_mark = stack->m_depth;
}

void ZnCallStack::Pop(ZnCallStackScope& scope) {
    if (scope.stack && scope.stack->m_depth > 0)
        --scope.stack->m_depth;
}

std::string ZnCallStack::Format(const ZnCallStack* stack) {
    std::string text;
    if (!stack)
        return text;
    const int32_t top = std::min(static_cast<int32_t>(stack->m_entries.size()), stack->m_mark);
    for (int32_t i = top - 1; i >= 0; --i) {
        if (!stack->m_entries[i])
            continue;
        if (!text.empty())
            text += "\r\n";
        text += stack->m_entries[i];
    }
    return text;
}

ZnCallStack* GetCurrentCallStack() {
    if (t_installedStack)
        return t_installedStack;
    if (!t_ownStack)
        t_ownStack = std::make_unique<ZnCallStack>();
    return t_ownStack.get();
}

void SetCurrentCallStack(ZnCallStack* stack) { t_installedStack = stack; }

std::string FormatCurrentCallStack() { return ZnCallStack::Format(GetCurrentCallStack()); }

std::string QualifiedMethodName(const char* signature) {
    std::string text = signature ? signature : "";
    // One spelling of the anonymous namespace whichever compiler formed the text.
    for (size_t at; (at = text.find("(anonymous namespace)")) != std::string::npos;)
        text.replace(at, 21, "{anonymous}");
    if (const size_t with = text.find(" [with "); with != std::string::npos)
        text.erase(with);
    // The parameter list is the parenthesised group that closes last.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return text;
    size_t open = std::string::npos;
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') ++depth;
        else if (text[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string::npos)
        return text;
    // The name starts after the last space before it outside brackets (the return type ends there).
    int nesting = 0;
    size_t start = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = text[i];
        if (c == '>' || c == ')') ++nesting;
        else if (c == '<' || c == '(') --nesting;
        else if (c == ' ' && nesting == 0) {
            start = i + 1;
            break;
        }
    }
    return text.substr(start, open - start);
}

const char* MakeTraceText(const char* file, int line, const std::string& method) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s(%d): %s", TraceFileBaseName(file), line, method.c_str());
    return InternTraceText(buffer);
}
