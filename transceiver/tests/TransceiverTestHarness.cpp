/*
 * Runs a transceiver module on the global module thread and carries a test's requests to it and
 * the answers back. The fixture first points the application profile at a temporary folder and
 * starts the collector; the test then calls Start, which fills the module cells and fetches the
 * running modules. Requests leave the test thread with the collector's window or thread id as
 * reply address. Answers arrive on the collector's thread and pass through a locked queue to the
 * test thread, which takes them oldest first.
 */
#include "TransceiverTestHarness.h"

#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnReplyRouting.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "net/ZnFakeCommPool.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Utf.h"
#include "platform/Wait.h"

using namespace platform;

namespace trx_test {

namespace {

bool IsAnswer(UINT message) { return message >= 4112 && message <= 4441; }

} // namespace

ReplyCollector::ReplyCollector() : m_ready(CreateEventW(true, false)) {}

// The thread is stopped first, since it signals the event and its handlers use the queue and lock
// that are destroyed after this body.
ReplyCollector::~ReplyCollector() {
    StopThread();
    CloseHandle(m_ready);
}

// The event is set last, so once StartAndWait succeeds the hidden window exists and can serve as a
// reply address. If a step fails the event stays unset, and StartAndWait returns false after its
// 30 seconds.
bool ReplyCollector::InitInstance() {
    if (!CZnCustomThread::InitInstance() || !CreateHiddenWindow())
        return false;
    SetEvent(m_ready);
    return true;
}

bool ReplyCollector::StartAndWait() {
    return StartThread() && WaitForSingleObject(m_ready, 30000) == WAIT_OBJECT_0;
}

bool ReplyCollector::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          uint32_t mapId) {
    // A thread message carries no window handle; messages for a window go on to the base class.
    if (hwnd == 0 && IsAnswer(message)) {
        Keep(message, wParam, false);
        return true;
    }
    return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

bool ReplyCollector::ProcessHiddenWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                LRESULT& result, uint32_t mapId) {
    if (IsAnswer(message)) {
        Keep(message, wParam, true);
        return true;
    }
    return CZnCustomThread::ProcessHiddenWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

// The wParam is the id of a message object in the global table. Taking it out makes the answer its
// owner, so the body is freed with the answer if no test claims it.
void ReplyCollector::Keep(UINT message, WPARAM wParam, bool byWindow) {
    Answer answer;
    answer.message = message;
    answer.byWindow = byWindow;
    answer.body.reset(GetMessageObjectTable().Take(int32_t(wParam)));
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(std::move(answer));
    m_arrived.notify_all();
}

// The predicate also covers an answer queued before the call, which is returned without waiting.
// On time-out the result has message 0 and a null body.
ReplyCollector::Answer ReplyCollector::Next() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_arrived.wait_for(guard, kWait, [&] { return !m_answers.empty(); }))
        return {};
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

// A snapshot: the collector's thread may add an answer right after the lock is released.
size_t ReplyCollector::Pending() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.size();
}

ZN_IMPLEMENT_DYNCREATE(FakeKadModule, CZnBaseModuleThread)

std::atomic<int32_t> FakeKadModule::syncs{0};

bool FakeKadModule::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                         uint32_t mapId) {
    if (hwnd == 0 && (message == UINT(MSG_LIST_SINGLE_FILE_REQUEST) || message == UINT(MSG_SYNC_FILE_REQUEST))) {
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (message == UINT(MSG_SYNC_FILE_REQUEST)) {
            // What the network knows of each channel: an audience of 7.
            if (auto* sync = dynamic_cast<CZnParamMessageWithFileGroup*>(body.get())) {
                CZnKadFileGroup& files = sync->GetFileGroup();
                std::vector<CZnObject*> aliases;
                files.CollectMatching(aliases, CZnKadFileAlias::GetThisClass(), false, false, true, -1);
                CZnVariant audience;
                audience.SetUInt(7);
                for (CZnObject* alias : aliases)
                    static_cast<CZnKadFileAlias*>(alias)->AddSubAttribute(12, 1, 0, 30, 3600, audience);
                // The reply address is copied to a message of its own because the body is given
                // away in the same call that needs the address. This answer goes to the asking
                // thread, the single-file one below to a window.
                CZnParamMessage address;
                address.SetParam(PARAM_REPLY_THREAD, body->GetParam(PARAM_REPLY_THREAD));
                PostMessageToReplyAddress(body.release(), address, MSG_SYNC_FILE_RESPONSE);
            }
            // Counts a sync whose body is of another type too, though that one gets no answer. The
            // count is static and so runs on from test to test; compare it with its value before
            // the step under test.
            ++syncs;
            return true;
        }
        body->SetParamUInt(PARAM_FLAGS, 0x4ad); // the Kad part was added here
        CZnParamMessage address;
        address.SetParam(PARAM_REPLY_WINDOW, body->GetParam(PARAM_REPLY_WINDOW));
        PostMessageToReplyAddress(body.release(), address, MSG_LIST_SINGLE_FILE_RESPONSE);
        return true;
    }
    return CZnBaseModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

void TransceiverFixture::SetUp() {
    ZnAppProfile& profile = GetAppProfile();
    {
        // The write lock is held just for the swap and is released before the collector thread
        // starts.
        const auto guard = profile.LockForWriting();
        savedDataFolder = profile.GetDataFolder();
        profile.SetDataFolder(platform::Utf8ToUtf16(folder.Path().string()) + u"\\");
    }
    std::filesystem::create_directories(folder.Path() / "config");
    ASSERT_TRUE(collector.StartAndWait());
}

void TransceiverFixture::TearDown() {
    // The modules quit while the profile still names the temporary folder, so what they write on
    // the way out does not land in the saved one.
    Stop();
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForWriting();
    profile.SetDataFolder(savedDataFolder);
}

// The classes must be in their cells before the global module starts. A test may call Stop and
// then Start again: the folder and the collector stay, so the second run finds the store the first
// one left.
bool TransceiverFixture::Start() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, ZnFakeCommPool::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, CZnFileTransceiverThread::GetThisClass());
    if (WithKad())
        global.SetModuleClass(CZnGlobalModuleThread::kKadNet, FakeKadModule::GetThisClass());
    if (!StartGlobal())
        return false;
    pool = static_cast<ZnFakeCommPool*>(global.GetModule(CZnGlobalModuleThread::kCommPool));
    transceiver =
        static_cast<CZnFileTransceiverThread*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    return pool && transceiver;
}

void TransceiverFixture::Stop() {
    QuitGlobal();
    // The pointers refer to modules of the global thread, which has quit by now.
    pool = nullptr;
    transceiver = nullptr;
}

// The body must be a heap object that the caller gives up. The assertion leaves just this
// function, so after a failed post Ask still waits for an answer until its time-out.
void TransceiverFixture::Post(uint32_t message, CZnParamMessage* body, bool replyWindow, bool replyThread) {
    if (replyWindow)
        body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(collector.GetHiddenWindow()));
    if (replyThread)
        body->SetParamUInt(PARAM_REPLY_THREAD, collector.GetThreadId());
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(transceiver, message, body));
}

std::unique_ptr<CZnParamMessage> TransceiverFixture::Ask(uint32_t message, CZnParamMessage* body, uint32_t answer,
                                                         bool replyWindow, bool replyThread) {
    Post(message, body, replyWindow, replyThread);
    // Takes the oldest answer without looking further, so one left over from an earlier request
    // fails this one and is dropped. The caller must be ready for null.
    ReplyCollector::Answer got = collector.Next();
    EXPECT_EQ(got.message, answer) << "request " << message;
    return got.message == answer ? std::move(got.body) : nullptr;
}

// The items are copied because the answer that holds them is freed on return. A missing or wrong
// answer gives an empty list, the same as no files.
std::vector<CZnParamMessage> TransceiverFixture::ListFiles() {
    auto* request = new CZnParamMessageWithList;
    std::unique_ptr<CZnParamMessage> answer = Ask(MSG_LIST_FILE_REQUEST, request, MSG_LIST_FILE_RESPONSE, false, true);
    std::vector<CZnParamMessage> files;
    if (auto* list = dynamic_cast<CZnParamMessageWithList*>(answer.get()))
        for (const CZnParamMessage& item : list->GetList())
            files.push_back(item);
    return files;
}

// Needs no sleep, as every look waits for the module's answer. The deadline is checked between
// looks, so a last look that times out can stretch the wait to nearly twice kWait.
bool TransceiverFixture::WaitForFiles(const std::function<bool(const std::vector<CZnParamMessage>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline)
        if (done(ListFiles()))
            return true;
    return false;
}

CZnParamMessage* PublishRequest(const std::u16string& url, const std::u16string& name) {
    auto* request = new CZnParamMessage;
    request->SetParamUInt(PARAM_FILE_KIND, 1);
    request->SetParamString(PARAM_SOURCE_URL, url);
    request->SetParamString(PARAM_NAME, name);
    request->SetParamString(PARAM_OWNER_NAME, u"Publisher");
    for (int32_t key : {PARAM_GENRE, PARAM_DESCRIPTION, PARAM_KEYWORDS, PARAM_AUTHOR, PARAM_COPYRIGHT,
                        PARAM_PUBLISHER, PARAM_HOMEPAGE})
        request->SetParamString(key, u"");
    // Replaces the empty genre set by the loop above.
    request->SetParamString(PARAM_GENRE, u"News");
    request->SetParamUInt(PARAM_HIDE_SOURCE, 0);
    request->SetParamUInt(PARAM_LOCKED, 0);
    return request;
}

CZnParamMessage* OpenRequest(const UINT128& hash, const std::u16string& name, const std::u16string& owner) {
    auto* request = new CZnParamMessage;
    request->SetParamUInt(PARAM_FILE_KIND, 1);
    request->SetParamUInt128(PARAM_FILE_HASH, hash);
    request->SetParamString(PARAM_NAME, name);
    request->SetParamString(PARAM_OWNER_NAME, owner);
    return request;
}

// The result points into the given vector and is valid while that vector lives unchanged, so keep
// the list in a variable. With duplicate names the first wins; null means none matched.
const CZnParamMessage* FindByName(const std::vector<CZnParamMessage>& files, const std::u16string& name) {
    for (const CZnParamMessage& file : files)
        if (file.GetParamString(PARAM_NAME) == name)
            return &file;
    return nullptr;
}

} // namespace trx_test
