#include "TestNodeCall.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/ZnCustomThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"

namespace {

// A call parked in the message object table like any other message body, so that
// it is taken out exactly once, or freed with the table at the end.
class CZnTestNodeCall : public CZnParamMessage {
public:
    std::function<void()> call;
};

} // namespace

bool RunTestNodeCallAndWait(CZnBaseThread* thread, platform::UINT message, std::function<void()> call,
                            int32_t waitMs) {
    if (!thread)
        return false;
    struct Done {
        std::mutex lock;
        std::condition_variable ran;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto* body = new CZnTestNodeCall;
    body->call = [done, call = std::move(call)] {
        call();
        const std::lock_guard<std::mutex> guard(done->lock);
        done->done = true;
        done->ran.notify_all();
    };
    if (!CZnCustomThread::PostParamMessage(thread, message, body))
        return false;
    std::unique_lock<std::mutex> guard(done->lock);
    return done->ran.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return done->done; });
}

void RunTestNodeCall(platform::WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    if (auto* call = dynamic_cast<CZnTestNodeCall*>(body.get()))
        call->call();
}
