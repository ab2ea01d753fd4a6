#pragma once
// Guards that keep a thread alive when a handler fails: every C++ exception that
// escapes the guarded call is caught, reported to a callback (by default the
// calling thread's exception hook) and turned into a result of 0. Exceptions
// thrown by pointer as CZnSimpleException are deleted by the guard that catches
// them. Hardware faults are not caught here; see ZnFatalSignalHandler.h.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// Receives failures of the calling thread's guarded calls. A thread object
// implements it and installs itself with SetCurrentThreadExceptionHook when its
// thread starts (and removes itself with null before it goes away).
class IZnThreadExceptionHook {
public:
    virtual ~IZnThreadExceptionHook() = default;
    virtual void OnException(uint32_t code, const std::string& text) = 0;
    // The thread's last exception text; empty by default.
    virtual std::string GetLastExceptionText() const { return {}; }
};

void SetCurrentThreadExceptionHook(IZnThreadExceptionHook* hook);
IZnThreadExceptionHook* GetCurrentThreadExceptionHook();

// Calls the calling thread's hook; nothing when the thread has none.
void ReportExceptionToCurrentThread(uint32_t code, const std::string& text);
std::string GetCurrentThreadExceptionText();

using ZnReportCallback = void (*)(uint32_t code, const std::string& text);
using ZnGuardedFunction = intptr_t (*)(void* argument);

// The texts reported for what a guard catches.
inline constexpr const char* kUnknownExceptionText = "Unknown Exception";

// Runs function(argument); its result, or 0 when an exception escaped it.
intptr_t SafeCall(ZnGuardedFunction function, void* argument,
                  ZnReportCallback report = ReportExceptionToCurrentThread);

namespace zn_detail {
// Runs the body and reports what escapes; true when the body completed.
bool GuardedRun(void (*body)(void*), void* context, ZnReportCallback report);
}

// Runs any callable under the guard; its result, or a value-initialised result
// after a failure.
template <class Function>
auto SafeInvoke(Function&& function, ZnReportCallback report = ReportExceptionToCurrentThread) {
    using Result = std::invoke_result_t<Function&>;
    if constexpr (std::is_void_v<Result>) {
        auto body = [](void* context) { (*static_cast<std::remove_reference_t<Function>*>(context))(); };
        zn_detail::GuardedRun(body, &function, report);
    } else {
        struct Context {
            std::remove_reference_t<Function>* function;
            Result result{};
        } context{&function};
        auto body = [](void* raw) {
            Context* c = static_cast<Context*>(raw);
            c->result = (*c->function)();
        };
        if (!zn_detail::GuardedRun(body, &context, report))
            return Result{};
        return context.result;
    }
}

// Deletes an object under the guard, so a failing destructor cannot end the thread.
template <class T>
void SafeDelete(T*& object, ZnReportCallback report = ReportExceptionToCurrentThread) {
    T* doomed = object;
    object = nullptr;
    SafeInvoke([doomed] { delete doomed; }, report);
}
