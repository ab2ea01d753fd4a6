// The end of the program waits for a thread with a limit: a thread that cannot
// stop is left running instead of holding the program forever.
#include "app/ZnVmAppHelperThread.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

namespace {

// Its end waits for an event the test holds.
class HeldThread : public CZnCustomThread {
public:
    HeldThread() : release(platform::CreateEventW(true, false)) {}
    ~HeldThread() override { platform::CloseHandle(release); }
    uint32_t ExitInstance() override {
        platform::WaitForSingleObject(release, platform::INFINITE);
        return CZnCustomThread::ExitInstance();
    }
    platform::HANDLE release;
};

TEST(VmAppHelperThread, StoppingGivesUpAfterTheLimitAndTheThreadEndsLater) {
    HeldThread thread;
    ASSERT_TRUE(thread.StartThread());
    EXPECT_FALSE(StopThreadWithin(thread, 20));  // held in its end: the limit passes
    EXPECT_TRUE(thread.IsRunning());
    platform::SetEvent(thread.release);
    EXPECT_TRUE(StopThreadWithin(thread, 30000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(StopThreadWithin(thread, 0));  // nothing left to stop
}

} // namespace
