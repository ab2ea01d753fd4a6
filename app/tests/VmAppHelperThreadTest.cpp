// The end of the program waits for a thread with a limit: a thread that cannot
// stop is left running instead of holding the program forever.
#include "app/ZnVmAppHelperThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

// Its end waits for an event the test holds.
class HeldThread : public CZnCustomThread {
public:
    // Manual-reset and unset at first: once the test sets it, it stays set, so the wait in
    // ExitInstance passes whether it begins before or after that.
    HeldThread() : release(platform::CreateEventW(true, false)) {}
    // The thread must have ended by now, because its ExitInstance waits on this handle.
    ~HeldThread() override { platform::CloseHandle(release); }
    uint32_t ExitInstance() override {
        // No time limit here, so only the caller's own limit can end a stop while the event is
        // unset.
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
    // The earlier call gave up without spoiling the thread: a second one can still wait for the
    // same thread and see it end.
    EXPECT_TRUE(StopThreadWithin(thread, 30000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(StopThreadWithin(thread, 0));  // nothing left to stop
}

// Takes the summary answers that come back to it.
class SummaryReceiver : public CZnCustomThread {
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        // The answer comes as a thread message, which has no window, so anything with a window or
        // another number goes on to the base class.
        if (hwnd != 0 || message != platform::UINT(MSG_FORMAT_SUMMARY_RESPONSE))
            return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // wParam is a key into the message table, and Take hands over the body it stands for,
        // owned from here by the promise. A promise accepts one value, so one receiver serves one
        // answer.
        answer.set_value(std::unique_ptr<CZnParamMessage>(GetMessageObjectTable().Take(int32_t(wParam))));
        result = 0;
        return true;
    }
    std::promise<std::unique_ptr<CZnParamMessage>> answer;
};

TEST(VmAppHelperThread, AnswersTheSummaryWithEveryLineWhileTheModulesRun) {
    GetGlobalModuleThread().ClearModuleClasses();
    CZnVmAppHelperThread helper;
    ASSERT_TRUE(helper.StartAndWait());
    SummaryReceiver receiver;
    // Started before the request is filled in, since its thread id is the address for the reply.
    ASSERT_TRUE(receiver.StartThread());
    auto request = std::make_unique<CZnParamMessageWithStringList>();
    request->SetParamUInt(PARAM_REPLY_THREAD, receiver.GetThreadId());
    std::future<std::unique_ptr<CZnParamMessage>> answered = receiver.answer.get_future();
    // release() gives the body away with the post; the test must not touch the request afterwards.
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(&helper, platform::UINT(MSG_FORMAT_SUMMARY_REQUEST),
                                                  request.release()));
    // Checked before get(), which would otherwise block without limit if no answer came.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::unique_ptr<CZnParamMessage> answer = answered.get();
    // A null answer also gives null here, so the next check covers both a missing body and one of
    // another type.
    auto* lines = dynamic_cast<CZnParamMessageWithStringList*>(answer.get());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->GetParamUInt(PARAM_RESULT_CODE), 0u);
    ASSERT_NE(lines->GetLines().GetHead(), nullptr);
    EXPECT_NE(lines->GetLines().GetHead()->value.find(u":"), std::u16string::npos);
    EXPECT_TRUE(StopThreadWithin(receiver, 30000));
    EXPECT_TRUE(helper.StopAndWait(30000));
}

} // namespace
