/*
 * Checks that a debug flag is recorded once per place in the code, while its count rises with each
 * pass. A hook hears the text the first time, and execution continues after the flag.
 */
#include "core/ZnDebugFlags.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_heard;

void Hear(const char*, int, const char* text) { g_heard.emplace_back(text); }

int ImpossibleState(int value) {
    if (value < 0) {
        ZN_DEBUG_FLAG("negative value in ImpossibleState");
        return 0; // the code goes on
    }
    return value;
}

} // namespace

TEST(DebugFlags, RaisedOnceCountedAlwaysAndTheCodeGoesOn) {
    g_heard.clear();
    SetDebugFlagHook(&Hear);
    // Flags stay recorded for the whole process, so the tests compare with a starting count.
    const size_t before = GetRaisedDebugFlagCount();
    EXPECT_EQ(ImpossibleState(5), 5);
    EXPECT_EQ(GetRaisedDebugFlagCount(), before);
    EXPECT_EQ(ImpossibleState(-1), 0);
    EXPECT_EQ(ImpossibleState(-2), 0);
    SetDebugFlagHook(nullptr);

    EXPECT_EQ(GetRaisedDebugFlagCount(), before + 1);
    // Two negative calls reach the same site, but the hook hears just the first.
    EXPECT_EQ(g_heard, std::vector<std::string>{"negative value in ImpossibleState"});
    const auto flags = GetRaisedDebugFlags();
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back().text, "negative value in ImpossibleState");
    EXPECT_EQ(flags.back().count, 2u);
    EXPECT_NE(flags.back().file.find("ZnDebugFlagsTest.cpp"), std::string::npos);
}

TEST(DebugFlags, ManyThreadsRecordOneSiteOnce) {
    const size_t before = GetRaisedDebugFlagCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // The eight threads share one site: 8 * 100 = 800 passes, yet a single new record.
            for (int i = 0; i < 100; ++i)
                ZN_DEBUG_FLAG("raced flag");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(GetRaisedDebugFlagCount(), before + 1);
    EXPECT_EQ(GetRaisedDebugFlags().back().count, 800u);
}
