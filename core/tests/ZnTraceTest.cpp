/*
 * Tests the call stack used for tracing: texts are interned to stable pointers, scopes push and
 * pop them, and the formatted path lists the innermost call first. ZN_TRACE builds its text from
 * file name, position and the method name cut out of the compiler's signature, and pushes it on
 * the current thread's stack. That stack can be replaced, which the tests use to inspect it.
 */
#include "core/ZnTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class CZnTracedThing {
public:
    int Outer() {
        ZN_TRACE();
        return Inner() + 1;
    }
    int Inner() const {
        ZN_TRACE();
        seenInside = FormatCurrentCallStack();
        return 1;
    }
    // Mutable because the const method Inner stores the path it sees.
    mutable std::string seenInside;
};

} // namespace

TEST(Trace, InterningSharesEqualTextsOnly) {
    const char* first = InternTraceText("Foo.cpp(1): CZnFoo::Run");
    // The std::string has a different address, so an equal pointer shows that the text is
    // compared, not where it lies.
    EXPECT_EQ(InternTraceText(std::string("Foo.cpp(1): CZnFoo::Run")), first);
    EXPECT_NE(InternTraceText("foo.cpp(1): CZnFoo::Run"), first);
    EXPECT_STREQ(first, "Foo.cpp(1): CZnFoo::Run");
}

TEST(Trace, StackKeepsTheLastPathAfterScopesReturn) {
    ZnCallStack stack;
    ZnCallStackScope outer;
    ZnCallStackScope inner;
    ZnCallStack::Push(InternTraceText("a.cpp(1): A::Run"), &stack, outer);
    ZnCallStack::Push(nullptr, &stack, inner);
    EXPECT_EQ(stack.GetDepth(), 2);
    // Pop lowers the depth but leaves the entries, so Format can still show the path after both
    // scopes are gone.
    ZnCallStack::Pop(inner);
    ZnCallStack::Pop(outer);
    EXPECT_EQ(stack.GetDepth(), 0);
    EXPECT_EQ(ZnCallStack::Format(&stack), "(null\r\na.cpp(1): A::Run");

    // A new shallower path overwrites the old entries and moves the mark.
    ZnCallStackScope again;
    ZnCallStack::Push(InternTraceText("b.cpp(2): B::Go"), &stack, again);
    EXPECT_EQ(ZnCallStack::Format(&stack), "b.cpp(2): B::Go");
    ZnCallStack::Pop(again);
    ZnCallStack::Pop(again); // popping an empty stack changes nothing
    EXPECT_EQ(stack.GetDepth(), 0);
}

TEST(Trace, TracedMethodsPushFileLineAndQualifiedName) {
    ZnCallStack stack;
    // Set back to null below, before the local stack goes out of scope.
    SetCurrentCallStack(&stack);
    CZnTracedThing thing;
    EXPECT_EQ(thing.Outer(), 2);
    SetCurrentCallStack(nullptr);

    const size_t split = thing.seenInside.find("\r\n");
    ASSERT_NE(split, std::string::npos) << thing.seenInside;
    const std::string inner = thing.seenInside.substr(0, split);
    const std::string outer = thing.seenInside.substr(split + 2);
    // 13 and 17 depend on where the two ZN_TRACE calls stand in the source, so code inserted above
    // them changes these texts.
    EXPECT_EQ(inner, "ZnTraceTest.cpp(17): {anonymous}::CZnTracedThing::Inner");
    EXPECT_EQ(outer, "ZnTraceTest.cpp(13): {anonymous}::CZnTracedThing::Outer");
    // The text is formed once: a second call pushes the very same pointer.
    EXPECT_EQ(ZnCallStack::Format(&stack), thing.seenInside);
}

TEST(Trace, ThreadsWithoutAThreadObjectHaveTheirOwnStacks) {
    ZnCallStack* mine = GetCurrentCallStack();
    ZnCallStack* theirs = nullptr;
    std::thread other([&] { theirs = GetCurrentCallStack(); });
    // After the join the other stack's address is only compared, not followed.
    other.join();
    EXPECT_NE(mine, nullptr);
    EXPECT_NE(mine, theirs);
}

TEST(Trace, QualifiedNamesComeFromSignatures) {
    // Spaces inside template arguments, the brackets of the anonymous namespace and those of
    // operator() must not be taken for the end of the return type or the start of the parameters.
    const std::pair<const char*, const char*> cases[] = {
        {"int CZnFoo::Bar(int) const", "CZnFoo::Bar"},
        {"void Run()", "Run"},
        {"std::vector<int, std::allocator<int> > CZnFoo::Get(std::map<int, int>)", "CZnFoo::Get"},
        {"void ZnBox<T>::Put(T) [with T = int]", "ZnBox<T>::Put"},
        {"static void CZnThread::Main(void*)", "CZnThread::Main"},
        {"static void (anonymous namespace)::CZnThing::Run(int)", "{anonymous}::CZnThing::Run"},
        {"bool CZnThing::operator()(int) const", "CZnThing::operator()"},
        {"no parameter list", "no parameter list"},
        {"", ""},
    };
    for (const auto& [signature, expected] : cases)
        EXPECT_EQ(QualifiedMethodName(signature), expected) << signature;
}
