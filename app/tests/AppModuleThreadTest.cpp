// The app module thread between a stand-in transceiver and the display: channel
// properties are asked for, answered and shown once per set of channels.
#include "app/ZnAppModuleThread.h"
#include "app/ZnHandOver.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnStringList.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDialogFileServentDetail.h"
#include "app/ZnDialogPropertyPageFileAttrDetail.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnMainFrame.h"
#include "ui/tests/StubFrameClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Upper limit for one wait, not a delay: a passing run goes on as soon as its condition holds. The
// 30000 passed to the display's waits is the same half minute in milliseconds, so change the two
// together.
constexpr auto kLongWait = std::chrono::seconds(30);

// Records what the app module asks of the transceiver and the playback module.
struct Request {
    // The module slot that got the message, so that one list can hold the requests of both
    // modules. The body is owned here and lives until the list is cleared or the entry is erased.
    int32_t cell;
    platform::UINT message;
    std::unique_ptr<CZnParamMessage> body;
};
// Module threads fill this and the test thread reads it, so the mutex guards all three lists. One
// condition variable serves them all: a wake-up may concern another list, hence the predicate in
// every wait. The mutex is not recursive, so a test that holds it must not call a helper that
// locks it again, such as Sent, Body or Modifies.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> requests;
    std::vector<std::unique_ptr<CZnParamMessage>> pageRequests;
    std::vector<std::unique_ptr<CZnParamMessage>> modifyRequests;

    // True once at least `count` requests are there, false on timeout. The count is a total since
    // the last clear and takes in both modules: after one open request and one play request,
    // WaitFor(2) returns at once. Page and change requests go to lists of their own and do not
    // count.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return requests.size() >= count; });
    }
    // Empties the general list and leaves the page and change requests alone. References obtained
    // through Body end here, because the entries own the bodies.
    void Clear() {
        std::lock_guard lock(mutex);
        requests.clear();
    }
};
Received g_received;

// A module that keeps the requests of `Messages` it gets, in order.
template <int32_t Cell, platform::UINT... Messages>
class StandIn : public CZnPartialModuleThread {
public:
    // Runs on the module's own thread. A listed thread message is taken over whole: its body is
    // stored, the test thread is woken and the message is reported as handled, so the base class
    // does not see it.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        // Window messages and unlisted messages keep the base behaviour. The fold is true when
        // `message` differs from every entry of Messages, so one match is enough to go on below.
        if (hwnd != 0 || ((message != Messages) && ...))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // wParam carries a handle into the message object table, not a pointer. Taking the object
        // out makes this unique_ptr its owner, so the body is freed with the list entry that it
        // moves into.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        // This test has to come before the one for a reply window: change requests carry
        // PARAM_REPLY_WINDOW too, namely that of the General page, and would otherwise land among
        // the Detail page's requests.
        if (message == platform::UINT(MSG_MODIFY_FILE_REQUEST)) {
            std::lock_guard lock(g_received.mutex);
            g_received.modifyRequests.push_back(std::move(body));
        } else if (body && body->HasParam(PARAM_REPLY_WINDOW)) {
            // A sheet's Detail page asks for its rows with its own window for the answer.
            std::lock_guard lock(g_received.mutex);
            g_received.pageRequests.push_back(std::move(body));
        } else {
            // Everything else is kept with its cell and message. A message without a body also
            // ends up here, since the branch above needs a body to look into.
            std::lock_guard lock(g_received.mutex);
            g_received.requests.push_back({Cell, message, std::move(body)});
        }
        // Each branch has released its lock by now, so a woken waiter can take the mutex straight
        // away. All waiters are notified, as they may be waiting for different lists.
        g_received.changed.notify_all();
        result = 0;
        return true;
    }
};

// The message list decides what is recorded. A test that expects a further message from the app
// needs it added here, or it goes to the base class and a wait for it runs into the time limit.
class StandInTransceiver
    : public StandIn<CZnGlobalModuleThread::kFileTransceiver, MSG_LIST_MULTIPLE_FILE_REQUEST, MSG_OPEN_FILE_REQUEST,
                     MSG_FIND_SINGLE_FILE_REQUEST, MSG_START_FILE_REQUEST, MSG_STOP_FILE_REQUEST,
                     MSG_DELETE_FILE_REQUEST, MSG_MODIFY_FILE_REQUEST> {
    ZN_DECLARE_RUNTIME_CLASS(StandInTransceiver)
};
// The second argument names the class behind the template. The template's own name with its
// arguments could not stand here as it is, because its commas would split it into several macro
// arguments.
ZN_IMPLEMENT_DYNCREATE(StandInTransceiver, CZnPartialModuleThread)

class StandInPlayback
    : public StandIn<CZnGlobalModuleThread::kPlayback, MSG_PLAY_FILES_REQUEST, MSG_CLOSE_PLAYER_REQUEST> {
    ZN_DECLARE_RUNTIME_CLASS(StandInPlayback)
};
ZN_IMPLEMENT_DYNCREATE(StandInPlayback, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    // The promise is shared with the detached thread, so it is still there if the step ends after
    // the wait was given up. A future from a promise does not block when it is destroyed, unlike
    // one from std::async, so a hanging step becomes a false result and not a hanging test. A step
    // that returns false in time gives false as well.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

// Starts the real app module between recording neighbours for each test. Requests leave through
// g_received, windows show up as commands in `display`, and tests act by posting to `app` or by
// feeding input to the display. Derived fixtures choose which neighbours exist by overriding
// WithPlayback and WithTransceiver.
class AppModuleThreadTest : public ::testing::Test {
protected:
    // Order matters: the string table, the display and the module classes have to be in place
    // before Start, because the threads use them from then on. If an ASSERT fails here, GoogleTest
    // skips the test body but still runs TearDown.
    void SetUp() override {
        {
            std::lock_guard lock(g_received.mutex);
            g_received.requests.clear();
            g_received.pageRequests.clear();
            g_received.modifyRequests.clear();
        }
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // The global module thread outlives a test, so classes registered earlier are dropped
        // first. Without this a fixture that leaves out the player or the transceiver could still
        // get one.
        global.ClearModuleClasses();
        // The virtual call works because this is SetUp and not a constructor: the overrides of the
        // derived fixture are already in effect.
        if (WithTransceiver())
            global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, StandInTransceiver::GetThisClass());
        if (WithPlayback())
            global.SetModuleClass(CZnGlobalModuleThread::kPlayback, StandInPlayback::GetThisClass());
        g_received.Clear();
        global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        app = global.GetModule(CZnGlobalModuleThread::kAppModule);
        ASSERT_NE(app, nullptr);
    }
    // The threads are ended before the display is taken away, since the app thread still issues
    // commands, such as destroying its windows, while it ends, and `display` dies with the
    // fixture.
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // A test that has ended the threads itself sets `quit`, so they are not asked to quit
        // twice.
        if (!quit) {
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
    }
    virtual bool WithPlayback() const { return true; }
    virtual bool WithTransceiver() const { return true; }

    // Posts the channel numbers as an array, in the given order. The order counts: {5, 7} and {7,
    // 5} are two different sets to the app module and get a sheet each.
    void AskForProperties(const std::vector<int32_t>& fileNumbers) {
        auto request = std::make_unique<CZnParamMessageWithArray>();
        for (int32_t number : fileNumbers)
            request->GetArray().Add(number);
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_OPEN_CHANNEL_PROPERTIES_REQUEST, request.release()));
    }
    // The transceiver's answer; a channel with an empty name is sent without one.
    void Answer(const std::vector<std::pair<uint32_t, std::u16string>>& channels) {
        // These are values owned here; AnswerWith copies them into the response, so the vector may
        // go when this returns. Leaving out the name key altogether is what lets a test show a
        // channel whose name is not known.
        std::vector<CZnParamMessage> details;
        for (const auto& [number, name] : channels) {
            CZnParamMessage& sub = details.emplace_back();
            sub.SetParamUInt(PARAM_FILE_NUMBER, number);
            if (!name.empty())
                sub.SetParamString(PARAM_DISPLAY_NAME, name);
        }
        AnswerWith(details);
    }
    void AnswerWith(const std::vector<CZnParamMessage>& details) {
        auto response = std::make_unique<CZnParamMessageWithList>();
        // PARAM_OUTER_REQUEST names the request that the list belongs to, the same value the app
        // module put into its own request (see RequestedNumbers). Result code 0 reports success.
        response->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST));
        response->SetParamUInt(PARAM_RESULT_CODE, 0);
        for (const CZnParamMessage& detail : details)
            CZnParamMessage::Copy(response->GetList().AddTail(), detail);
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_LIST_MULTIPLE_FILE_RESPONSE, response.release()));
    }
    // Returns the channel numbers of one recorded request in list order and checks on the way that
    // it names the app thread for the reply and the properties request as its cause. It returns a
    // value, so ASSERT macros cannot be used: a body of another type is reported by EXPECT and
    // gives an empty vector. An index past the end makes at() throw.
    std::vector<uint32_t> RequestedNumbers(size_t index) {
        std::lock_guard lock(g_received.mutex);
        std::vector<uint32_t> numbers;
        const auto* list = dynamic_cast<const CZnParamMessageWithList*>(g_received.requests.at(index).body.get());
        EXPECT_NE(list, nullptr);
        if (!list)
            return numbers;
        EXPECT_EQ(list->GetParamUInt(PARAM_REPLY_THREAD), app->GetThreadId());
        EXPECT_EQ(list->GetParamUInt(PARAM_OUTER_REQUEST), uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST));
        for (auto* node = list->GetList().GetHead(); node; node = node->next)
            numbers.push_back(node->value.GetParamUInt(PARAM_FILE_NUMBER));
        return numbers;
    }
    // Titles of top-level windows in the order of creation. The pages of a sheet have a parent and
    // are left out, so one sheet adds one title.
    std::vector<std::u16string> CreatedTitles() const {
        std::vector<std::u16string> titles;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow && command.parent == 0)
                titles.push_back(command.text);
        return titles;
    }

    // The display commands for one window, of one kind.
    std::vector<ZnDisplayCommand> CommandsFor(platform::HWND window, ZnDisplayCommand::Kind kind) const {
        std::vector<ZnDisplayCommand> found;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.window == window && command.kind == kind)
                found.push_back(command);
        return found;
    }
    // Waits until the display has got `count` commands of this kind for the window, counted from
    // the start of the test. `seen` is read before the commands are searched: one that arrives in
    // between has already raised the total, so the wait below returns at once and the search is
    // repeated. The time limit applies to each wait for a further command, not to the whole call.
    bool WaitForCommandFor(platform::HWND window, ZnDisplayCommand::Kind kind, size_t count) const {
        for (size_t seen = display.Commands().size();; ++seen) {
            if (CommandsFor(window, kind).size() >= count)
                return true;
            if (!display.WaitForCommands(seen + 1, 30000))
                return false;
        }
    }
    // The windows the display was asked to make with the frame's title, in order.
    std::vector<platform::HWND> Frames() const {
        std::vector<platform::HWND> frames;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow && command.text == u"Velmora")
                frames.push_back(command.window);
        return frames;
    }
    void ShowMainFrame() {
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_SHOW_MAIN_FRAME_REQUEST, new CZnParamMessage));
    }
    // Input to the frame, then a command it passes to its view: once the view has
    // it, the input before it was handled.
    void InputToFrame(platform::HWND frame, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
        // Taken before anything is posted, so that the message the click causes is sure to lie
        // beyond this count. Read later, it might already include that message and the wait would
        // then look for one more.
        const size_t before = frame_test::TheRecord().Messages().size();
        ASSERT_TRUE(PostInputToOwner(frame, message, wParam, lParam));
        ASSERT_TRUE(display.Click(frame, 32789));
        ASSERT_TRUE(frame_test::TheRecord().WaitForMessages(before + 1));
    }
    // Waits until the display's commands satisfy `done`, at most 30 s.
    template <class Pred>
    bool WaitFor(Pred done) const {
        // The number of commands is read before `done` is evaluated, in the first round and in
        // each later one. A command that comes in after the reading makes the next wait return at
        // once, so no change is missed.
        for (size_t seen = display.Commands().size(); !done(); seen = display.Commands().size())
            if (!display.WaitForCommands(seen + 1, 30000))
                return done();
        return true;
    }
    bool WaitForFrames(size_t count) const {
        return WaitFor([&] { return Frames().size() >= count; });
    }

    CZnFakeDisplayBackend display;
    CZnBaseModuleThread* app = nullptr;
    bool quit = false;
};

// The main frame with a stand-in view that records what the frame passes on.
class AppModuleMainFrameTest : public AppModuleThreadTest {
protected:
    // The record is emptied and the client factory set before the threads start, so any frame the
    // app thread makes gets the recording view. TearDown goes the other way round: the factory is
    // reset once the threads have ended.
    void SetUp() override {
        frame_test::TheRecord().Clear();
        CZnMainFrame::SetClientFactory([] { return std::make_unique<frame_test::StubClient>(); });
        AppModuleThreadTest::SetUp();
    }
    void TearDown() override {
        AppModuleThreadTest::TearDown();
        CZnMainFrame::SetClientFactory(nullptr);
    }
};

TEST_F(AppModuleMainFrameTest, CreatedOnceCentredThenBroughtForwardOrRestored) {
    ShowMainFrame();
    ASSERT_TRUE(WaitForFrames(1));
    const platform::HWND frame = Frames()[0];
    const ZnDisplayCommand created = CommandsFor(frame, ZnDisplayCommand::Kind::kCreateWindow).at(0);
    const ZnRect desktop = GetDesktopRect();
    // The frame is 640 by 480, so half of that is taken from the middle of the desktop. On a
    // desktop of 1024 by 768 at the origin, x is 512 - 320 = 192 and y is 384 - 240 = 144.
    EXPECT_EQ(created.rect.x, desktop.x + desktop.width / 2 - 320);
    EXPECT_EQ(created.rect.y, desktop.y + desktop.height / 2 - 240);
    EXPECT_EQ(created.rect.width, 640);
    EXPECT_EQ(created.rect.height, 480);
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kShow, 1));

    ShowMainFrame();  // visible: to the foreground
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kBringToFront, 1));
    // The user minimised it.
    ASSERT_TRUE(display.Input(frame, {ZnDisplayInput::Kind::kResize, 0, {}, int32_t(platform::SIZE_MINIMIZED)}));
    // WM_NULL changes nothing; the call serves as a sync point. When it returns, the frame has
    // handled the minimising before it, so the next request finds a minimised frame.
    InputToFrame(frame, platform::WM_NULL, 0, 0);
    ShowMainFrame();  // minimised: restored
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kRestore, 1));
    EXPECT_EQ(Frames().size(), 1u);
    // Still one: restoring a minimised frame did not bring it to the front as well. The count also
    // shows that no late second command came from the earlier request.
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kBringToFront).size(), 1u);

    // Closed: minimised, then hidden by its timer; asked again, the same frame
    // refreshes its view and shows.
    ASSERT_TRUE(display.Close(frame));
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kHide, 1));
    ShowMainFrame();
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kBringToFront, 2));
    // Show and restore are checked without a wait of their own, so the frame has to issue them
    // before the bring-to-front awaited above. Each total includes one from earlier: the first
    // showing, and the restore after the user minimised the frame.
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kShow).size(), 2u);
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kRestore).size(), 2u);
    const auto messages = frame_test::TheRecord().Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         std::pair<platform::UINT, platform::WPARAM>{platform::UINT(MSG_REFRESH_WINDOW_NOTIFY), 0}),
              1);
    EXPECT_EQ(Frames().size(), 1u);

    // The thread's end destroys the frame's window.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // Ending the threads here, and not in TearDown, makes the result visible to the test. Quit has
    // returned by the next check, so the destroy command needs no wait.
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    quit = true;
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kDestroy).size(), 1u);
}

TEST_F(AppModuleMainFrameTest, AFrameWhoseWindowWentIsReplaced) {
    ShowMainFrame();
    ASSERT_TRUE(WaitForFrames(1));
    const platform::HWND first = Frames()[0];
    ASSERT_TRUE(display.Click(first, frame_test::kDestroyFrameCommand));
    // The next request must not be posted until the first window is gone, or the app module could
    // still find a live frame and bring it forward.
    ASSERT_TRUE(WaitForCommandFor(first, ZnDisplayCommand::Kind::kDestroy, 1));
    ShowMainFrame();
    // Frames lists creations and does not drop destroyed windows, so the replacement is the second
    // entry.
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_NE(Frames()[1], first);
    EXPECT_TRUE(WaitForCommandFor(Frames()[1], ZnDisplayCommand::Kind::kShow, 1));
}

TEST_F(AppModuleThreadTest, OneSheetPerSetOfChannelsInOrder) {
    AskForProperties({5, 7});
    ASSERT_TRUE(g_received.WaitFor(1));
    EXPECT_EQ(RequestedNumbers(0), (std::vector<uint32_t>{5, 7}));
    Answer({{5, u"Jazz"}, {7, u"News"}});
    ASSERT_TRUE(display.WaitForCommands(1, 30000));

    AskForProperties({5, 7});  // already open: brought forward, nothing asked
    AskForProperties({7, 5});  // another order: a sheet of its own
    ASSERT_TRUE(g_received.WaitFor(2));
    // This also proves that the repeated {5, 7} asked for nothing. It was posted before {7, 5}, so
    // a request from it would stand at index 1 in place of this one.
    EXPECT_EQ(RequestedNumbers(1), (std::vector<uint32_t>{7, 5}));
    // Two channels were asked for and one is answered. The title follows the answer: two channels
    // give "Jazz,... Properties", a single one gives "News Properties" without the dots.
    Answer({{7, u"News"}});
    ASSERT_TRUE(display.WaitForCommands(4, 30000));
    ASSERT_TRUE(WaitFor([&] { return CreatedTitles().size() >= 2; }));
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Jazz,... Properties", u"News Properties"}));
    std::lock_guard lock(g_received.mutex);
    EXPECT_EQ(g_received.requests.size(), 2u);
}

TEST_F(AppModuleThreadTest, AChannelWithoutItsNameOpensNothingAndLeaksNothing) {
    // No request came before these answers. The app module builds a sheet from the answer alone,
    // which lets a test post one directly.
    Answer({{5, u"Jazz"}, {6, u""}});  // the second lacks its display name
    Answer({{8, u""}, {9, u"Talk"}});  // the first lacks it, the second names the sheet
    Answer({{3, u"Rock"}});
    // Answers are handled in order: when the first window shows, the others are done.
    ASSERT_TRUE(display.WaitForCommands(1, 30000));
    // One nameless channel spoils its whole answer, wherever it stands in the list. Neither Jazz
    // nor Talk gets a sheet, although both have names.
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Rock Properties"}));
    // The leak checker at the end of the process finds no half-built sheet.
}

TEST_F(AppModuleThreadTest, TheSheetLocalizesItselfOnceItIsUp) {
    TempFolder folder;
    // The file holds bytes of code page 1251, one per letter: C7 becomes U+0417, the first letter
    // of the text expected for control 1. In the entry for 1068 the semicolon separates two column
    // titles, which reach the display separated by a tab.
    WriteBytes(folder.File("velmora_ru.ini"), "[Dialog.ChannelProperties]\r\n1=\xC7\xE0\xEA\xF0\xFB\xF2\xFC\r\n"
                                              "[Dialog.ChannelProperties.Detail]\r\n1068=\xC8\xEC\xFF;\xCD\xEE\xEC\xE5\xF0\r\n");
    ZnAppProfile& profile = GetAppProfile();
    {
        // The guard lives in a block of its own so that the profile is unlocked again before the
        // answer is posted and the app thread needs the settings.
        const auto guard = profile.LockForWriting();
        profile.SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")));
        profile.SetLanguageCodePage(1251);
    }
    Answer({{4, u"Jazz"}});
    // Created, filled, shown, then localized: the sheet's button and the Detail page's list titles.
    const auto textOf = [&](int32_t control) {
        // The last text wins, because the control may be filled in the built-in language first and
        // overwritten when the sheet localizes itself.
        std::u16string text;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kSetText && command.control == control)
                text = command.text;
        return text;
    };
    ASSERT_TRUE(WaitFor([&] { return !textOf(1).empty() && !textOf(1068).empty(); }));
    EXPECT_EQ(textOf(1), u"\u0417\u0430\u043a\u0440\u044b\u0442\u044c");
    EXPECT_EQ(textOf(1068), u"\u0418\u043c\u044f\t\u041d\u043e\u043c\u0435\u0440");
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Jazz Properties"}));
    // The profile is shared by the tests of this process, so the path is taken out again before
    // the folder with the file goes away.
    const auto guard = profile.LockForWriting();
    profile.SetLanguageFilePath(u"");
}

// Links handed over or opened from the tray reach the transceiver and the player.
class AppModuleLinks : public AppModuleThreadTest {
protected:
    // Builds a link that can be opened when called without arguments. Tests replace one argument
    // at a time, so that a refusal can be put down to that part.
    static std::u16string Link(uint32_t kind = 1, UINT128 id = UINT128(1, 2), std::u16string_view name = u"news",
                               std::u16string_view domain = u"example.org") {
        return BuildChannelLink(id, int32_t(kind), name, domain, u"", u"News");
    }
    // Sends what a second start of the program hands over, with the kind of command in
    // PARAM_MESSAGE_KIND. A flag of -1 leaves its key out of the message, which differs from
    // sending it as 0.
    void HandOver(uint32_t kind, const std::u16string& link, int noPlayer = -1, int noBreak = -1) {
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamUInt(PARAM_MESSAGE_KIND, kind);
        body->SetParamString(PARAM_NAME, link);
        if (noPlayer >= 0)
            body->SetParamUInt(PARAM_OPEN_PLAYER, uint32_t(noPlayer));
        if (noBreak >= 0)
            body->SetParamUInt(PARAM_NO_BREAK, uint32_t(noBreak));
        Post(MSG_EXECUTE_COMMAND_LINE_REQUEST, std::move(body));
    }
    // The tray has a message of its own and asks for the player every time. It sends no no-break
    // key and no kind.
    void OpenFromTray(const std::u16string& link) {
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamString(PARAM_NAME, link);
        body->SetParamUInt(PARAM_OPEN_PLAYER, 1);
        Post(MSG_OPEN_LINK_REQUEST, std::move(body));
    }
    // A transceiver's answer about a channel (9 unless told).
    void Respond(int32_t message, uint32_t result, std::initializer_list<std::pair<int32_t, uint32_t>> keys,
                 uint32_t fileNumber = 9) {
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamUInt(PARAM_RESULT_CODE, result);
        body->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
        for (const auto& [key, value] : keys)
            body->SetParamUInt(key, value);
        Post(message, std::move(body));
    }
    void Post(int32_t message, std::unique_ptr<CZnParamMessage> body) {
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, platform::UINT(message), body.release()));
    }
    // The requests so far as (cell, message) pairs.
    std::vector<std::pair<int32_t, platform::UINT>> Sent() {
        std::lock_guard lock(g_received.mutex);
        std::vector<std::pair<int32_t, platform::UINT>> sent;
        for (const Request& request : g_received.requests)
            sent.emplace_back(request.cell, request.message);
        return sent;
    }
    // The reference is used after the lock is gone. That works because the body sits on the heap:
    // when the vector grows, the entry moves and the body stays where it is. It ends when the
    // entry is removed, by Clear or, for marker requests, by Settle.
    const CZnParamMessage& Body(size_t index) {
        std::lock_guard lock(g_received.mutex);
        return *g_received.requests.at(index).body;
    }
    // Each module gets the app's requests in the order they were made: once the
    // requests for a marker channel arrived, whatever was posted before is handled.
    bool Settle() {
        constexpr uint32_t kMarker = 999;
        // Taken as the answer to a close request (action 2) for a running channel in standby
        // (command 1, state 20). This is the case that makes the app module write to both
        // neighbours, so the marker passes through both queues.
        Respond(MSG_FIND_SINGLE_FILE_RESPONSE, 0,
                {{PARAM_OUTER_REQUEST, 2}, {PARAM_FILE_COMMAND, 1}, {PARAM_FILE_STATE, 20}}, kMarker);
        const auto isMarker = [](const Request& r) { return r.body->GetParamUInt(PARAM_FILE_NUMBER) == kMarker; };
        const size_t markers = WithPlayback() ? 2 : 1;  // the stop, and the player's close
        std::unique_lock lock(g_received.mutex);
        if (!g_received.changed.wait_for(lock, kLongWait, [&] {
                return size_t(std::count_if(g_received.requests.begin(), g_received.requests.end(), isMarker)) >=
                       markers;
            }))
            return false;
        // The markers are removed under the same lock, so Sent afterwards shows just what the test
        // itself caused and can be compared with an empty list.
        std::erase_if(g_received.requests, isMarker);
        return true;
    }

    static constexpr int32_t kTransceiver = CZnGlobalModuleThread::kFileTransceiver;
    static constexpr int32_t kPlayback = CZnGlobalModuleThread::kPlayback;
};

TEST_F(AppModuleLinks, AHandedOverLinkOpensItsChannelAndPlaysItInANewPlayer) {
    // Flags 1 and 0 ask for a player and for no protection of a running one. They travel with the
    // open request and come back in the answer below, which is where the app module takes them
    // from.
    HandOver(kHandOverOpenLink, u"  " + Link() + u"  ", 1, 0);  // the hand-over trims
    ASSERT_TRUE(g_received.WaitFor(1));
    ASSERT_EQ(Sent(), (std::vector<std::pair<int32_t, platform::UINT>>{{kTransceiver, MSG_OPEN_FILE_REQUEST}}));
    const CZnParamMessage& open = Body(0);
    EXPECT_EQ(open.GetParamUInt(PARAM_REPLY_THREAD), app->GetThreadId());
    EXPECT_EQ(open.GetParamUInt(PARAM_OPEN_PLAYER), 1u);
    EXPECT_EQ(open.GetParamUInt(PARAM_NO_BREAK), 0u);
    EXPECT_EQ(open.GetParamString(PARAM_NAME), u"news");
    EXPECT_EQ(open.GetParamString(PARAM_OWNER_NAME), u"example.org");

    // "Already exists" counts as opened; no-break 0 asks for a player window of its own.
    Respond(MSG_OPEN_FILE_RESPONSE, 35, {{PARAM_OPEN_PLAYER, 1}, {PARAM_NO_BREAK, 0}});
    ASSERT_TRUE(g_received.WaitFor(2));
    ASSERT_EQ(Sent()[1], (std::pair<int32_t, platform::UINT>{kPlayback, MSG_PLAY_FILES_REQUEST}));
    const auto* play = dynamic_cast<const CZnParamMessageWithArray*>(&Body(1));
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->GetParamUInt(PARAM_NEW_PLAYER), 1u);
    EXPECT_EQ(play->GetParamUInt(PARAM_REPLY_THREAD), app->GetThreadId());
    ASSERT_EQ(play->GetArray().GetCount(), 1);
    EXPECT_EQ(play->GetArray()[0], 9);
}

// Nothing can be awaited when nothing is expected, so the refused links are followed by Settle:
// once the markers are through, a request from one of them would have been recorded. The valid
// link at the end shows that the thread still takes links.
TEST_F(AppModuleLinks, LinksThatCannotBeOpenedAskForNothing) {
    OpenFromTray(u" " + Link());                    // the tray's link is not trimmed
    OpenFromTray(u"http://example.org/");
    HandOver(kHandOverOpenLink, Link(2));            // another kind
    HandOver(kHandOverOpenLink, Link(1, UINT128()));  // no channel id
    HandOver(kHandOverOpenLink, Link(1, UINT128(1, 2), u""));
    HandOver(kHandOverOpenLink, Link(1, UINT128(1, 2), u"news", u""));
    HandOver(kHandOverClose, u"vm://not-base64");
    HandOver(7, Link());                             // an unknown hand-over
    // Result 5 is a failure, unlike 0 and 35. The player is not asked for, even though the answer
    // carries the wish for one.
    Respond(MSG_OPEN_FILE_RESPONSE, 5, {{PARAM_OPEN_PLAYER, 1}});  // the channel did not open
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Sent().empty());

    // substr(3) cuts off the lower-case scheme with its colon, so the rest of the link stays valid
    // and the case of the scheme is the one difference.
    OpenFromTray(u"VM:" + Link().substr(3));  // the scheme in any case
    ASSERT_TRUE(g_received.WaitFor(1));
    EXPECT_EQ(Sent()[0], (std::pair<int32_t, platform::UINT>{kTransceiver, MSG_OPEN_FILE_REQUEST}));
}

TEST_F(AppModuleLinks, AnswersStartStopOrDeleteOnlyAnIdleUnlockedChannel) {
    using Sends = std::vector<std::pair<int32_t, platform::UINT>>;
    // One answer of the transceiver and the requests it must lead to. `sends` has to be written in
    // ascending order of cell and message, since it is compared with a sorted list.
    struct Case {
        const char* what;
        int32_t message;
        uint32_t action;  // 230 of a find answer
        uint32_t command;
        uint32_t state;
        uint32_t locked;
        Sends sends;
    };
    // The names tell the states: 10 stopped, 15 paused, 20 running. Opening starts a channel that
    // is stopped or paused, closing stops a running one, and deleting works on a paused one too. A
    // lock blocks opening and deleting alike, and a command other than 1 blocks closing. Stopping
    // and deleting also close the player.
    const Case cases[] = {
        {"opened without a player, stopped", MSG_OPEN_FILE_RESPONSE, 0, 1, 10, 0, {{kTransceiver, MSG_START_FILE_REQUEST}}},
        {"opened without a player, paused", MSG_OPEN_FILE_RESPONSE, 0, 1, 15, 0, {{kTransceiver, MSG_START_FILE_REQUEST}}},
        {"opened without a player, running", MSG_OPEN_FILE_RESPONSE, 0, 1, 20, 0, {}},
        {"opened without a player, locked", MSG_OPEN_FILE_RESPONSE, 0, 1, 10, 1, {}},
        {"close, running", MSG_FIND_SINGLE_FILE_RESPONSE, 2, 1, 20, 0,
         {{kTransceiver, MSG_STOP_FILE_REQUEST}, {kPlayback, MSG_CLOSE_PLAYER_REQUEST}}},
        {"close, stopped", MSG_FIND_SINGLE_FILE_RESPONSE, 2, 1, 10, 0, {}},
        {"close, not standby", MSG_FIND_SINGLE_FILE_RESPONSE, 2, 2, 20, 0, {}},
        {"delete, paused", MSG_FIND_SINGLE_FILE_RESPONSE, 3, 1, 15, 0,
         {{kTransceiver, MSG_DELETE_FILE_REQUEST}, {kPlayback, MSG_CLOSE_PLAYER_REQUEST}}},
        {"delete, locked", MSG_FIND_SINGLE_FILE_RESPONSE, 3, 1, 20, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests of the case before. None can arrive late, because that case ended
        // with Settle.
        g_received.Clear();
        Respond(c.message, 0,
                {{PARAM_OPEN_PLAYER, 0}, {PARAM_OUTER_REQUEST, c.action}, {PARAM_FILE_COMMAND, c.command},
                 {PARAM_FILE_STATE, c.state}, {PARAM_LOCKED, c.locked}});
        ASSERT_TRUE(Settle());
        Sends sent = Sent();
        std::sort(sent.begin(), sent.end());  // two modules: no order between them
        EXPECT_EQ(sent, c.sends);
        for (size_t i = 0; i < c.sends.size(); ++i)
            EXPECT_EQ(Body(i).GetParamUInt(PARAM_FILE_NUMBER), 9u);
    }
}

TEST_F(AppModuleLinks, CloseAndDeleteAskTheTransceiverForTheChannelFirst) {
    HandOver(kHandOverClose, Link());
    HandOver(kHandOverDelete, u"\t" + Link());
    ASSERT_TRUE(g_received.WaitFor(2));
    EXPECT_EQ(Sent(), (std::vector<std::pair<int32_t, platform::UINT>>{{kTransceiver, MSG_FIND_SINGLE_FILE_REQUEST},
                                                                        {kTransceiver, MSG_FIND_SINGLE_FILE_REQUEST}}));
    // The action travels in PARAM_OUTER_REQUEST: 2 for close, 3 for delete. The answer brings the
    // number back, and with it the app module decides what to do with the channel it found.
    EXPECT_EQ(Body(0).GetParamUInt(PARAM_OUTER_REQUEST), 2u);
    EXPECT_EQ(Body(1).GetParamUInt(PARAM_OUTER_REQUEST), 3u);
    EXPECT_EQ(Body(1).GetParamUInt(PARAM_REPLY_THREAD), app->GetThreadId());
}

// Without the player nothing a link asks for can be done: the link is dropped.
class AppModuleLinksWithoutPlayback : public AppModuleLinks {
protected:
    bool WithPlayback() const override { return false; }
};

TEST_F(AppModuleLinksWithoutPlayback, NoLinkIsOpenedOrClosed) {
    // Even a link that wants no player (flag 0) is dropped, so the presence of the player is a
    // condition for links as such and not just for playing.
    HandOver(kHandOverOpenLink, Link(), 0, 1);
    HandOver(kHandOverClose, Link());
    OpenFromTray(Link());
    Respond(MSG_OPEN_FILE_RESPONSE, 0, {{PARAM_OPEN_PLAYER, 1}});
    // Settle works without the player: the marker's stop request still reaches the transceiver,
    // and it then waits for one marker instead of two.
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Sent().empty());
}

// Without the transceiver a channel can be neither played nor closed: the
// player is not asked either.
class AppModuleLinksWithoutTransceiver : public AppModuleLinks {
protected:
    bool WithTransceiver() const override { return false; }
};

TEST_F(AppModuleLinksWithoutTransceiver, NothingGoesToThePlayer) {
    // With both modules present this answer yields a stop and a player close. Settle cannot be
    // used in this fixture, because its marker is the same kind of answer and nothing would come
    // of it.
    Respond(MSG_FIND_SINGLE_FILE_RESPONSE, 0,
            {{PARAM_OUTER_REQUEST, 2}, {PARAM_FILE_COMMAND, 1}, {PARAM_FILE_STATE, 20}});
    Respond(MSG_OPEN_FILE_RESPONSE, 0, {{PARAM_OPEN_PLAYER, 1}});
    // The sheet of a later answer shows once the app thread has handled both;
    // then a marker of our own reaches the player after anything the app sent it.
    Answer({{3, u"Rock"}});
    ASSERT_TRUE(display.WaitForCommands(1, 30000));
    auto marker = std::make_unique<CZnParamMessage>();
    marker->SetParamUInt(PARAM_FILE_NUMBER, 999);
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(GetGlobalModuleThread().GetModule(kPlayback),
                                                  MSG_CLOSE_PLAYER_REQUEST, marker.release()));
    ASSERT_TRUE(g_received.WaitFor(1));
    // The marker is the sole request recorded. One sent by the app module would have been queued
    // before it and would make this two.
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Body(0).GetParamUInt(PARAM_FILE_NUMBER), 999u);
}

// The windows the display was asked to create, show in front or destroy.
std::vector<std::pair<ZnDisplayCommand::Kind, platform::HWND>> WindowCommands(const CZnFakeDisplayBackend& display) {
    std::vector<std::pair<ZnDisplayCommand::Kind, platform::HWND>> seen;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kCreateWindow || command.kind == ZnDisplayCommand::Kind::kBringToFront ||
            command.kind == ZnDisplayCommand::Kind::kDestroy)
            seen.emplace_back(command.kind, command.window);
    return seen;
}

TEST_F(AppModuleThreadTest, OneConnectionListPerChannelBroughtForwardWhenAskedAgain) {
    const auto ask = [&](uint32_t fileNumber, const std::u16string& name) {
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
        if (!name.empty())
            request->SetParamString(PARAM_DISPLAY_NAME, name);
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_OPEN_CONNECTION_LIST_REQUEST, request.release()));
    };
    using Kind = ZnDisplayCommand::Kind;
    const auto windowsMade = [&] {
        size_t made = 0;
        for (const auto& [kind, window] : WindowCommands(display))
            made += kind == Kind::kCreateWindow ? 1 : 0;
        return made;
    };
    ask(5, u"Jazz");
    ask(5, u"Jazz");
    ask(6, u"");  // without its name: nothing
    ask(6, u"News");
    ask(5, u"Jazz");
    // A sync point behind the requests, on the same queue.
    ZnStringList lines;
    // The call returns after the app thread has handled it, and so after the five requests posted
    // before it. The lines it brings back are of no interest.
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    auto seen = WindowCommands(display);
    ASSERT_EQ(windowsMade(), 2u);
    const platform::HWND jazz = seen[0].second;
    // Five requests give four commands: 5 opens, 5 comes forward, the nameless 6 leaves no trace,
    // 6 opens, 5 comes forward again. That 6 opens afterwards shows that the nameless request did
    // not occupy its place.
    std::vector<std::pair<Kind, platform::HWND>> expected = {
        {Kind::kCreateWindow, jazz}, {Kind::kBringToFront, jazz}, {Kind::kCreateWindow, seen[2].second},
        {Kind::kBringToFront, jazz}};
    EXPECT_EQ(seen, expected);

    // Closed by the user: its slot is freed, and the next request opens a new one.
    // The click is a window message and the thread takes its own requests first, so
    // a request behind it is no sync point: the window's end is.
    ASSERT_TRUE(display.Click(jazz, 2));
    ASSERT_TRUE(WaitForCommandFor(jazz, Kind::kDestroy, 1));
    ask(5, u"Jazz");
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    // The earlier two plus a new list for channel 5. Had its slot still been taken, the request
    // would have led to a bring-to-front and the count would have stayed at two.
    EXPECT_EQ(windowsMade(), 3u);

    // The thread's end takes the open lists with it.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    size_t destroyed = 0;
    for (const auto& [kind, window] : WindowCommands(display))
        destroyed += kind == Kind::kDestroy ? 1 : 0;
    // The first list of channel 5, which the user closed, then its successor and the list of
    // channel 6, which the end of the thread took down.
    EXPECT_EQ(destroyed, 3u);
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));  // for the fixture's own end
}

// A channel as the transceiver describes it to a sheet.
CZnParamMessage Detail(uint32_t number, std::u16string name, uint32_t owned, std::u16string genre = u"News",
                       uint32_t locked = 0) {
    CZnParamMessage detail;
    detail.SetParamUInt(PARAM_FILE_NUMBER, number);
    detail.SetParamString(PARAM_DISPLAY_NAME, name);
    detail.SetParamUInt(PARAM_OWNED, owned);
    detail.SetParamString(PARAM_GENRE, genre);
    detail.SetParamUInt(PARAM_LOCKED, locked);
    detail.SetParamString(PARAM_DESCRIPTION, u"About " + name);
    return detail;
}

// A sheet made by the app module thread from an answer, with its pages found.
class ChannelPropertiesPagesTest : public AppModuleThreadTest {
protected:
    // Posts the answer and waits until the sheet and both pages exist, then leaves their handles
    // in the members. The sheet is the window without a parent and the pages are told apart by
    // their titles, so this relies on the built-in English texts. The handles are reset in every
    // round, as the condition runs again for each new command.
    void Open(const std::vector<CZnParamMessage>& details) {
        AnswerWith(details);
        ASSERT_TRUE(WaitFor([&] {
            sheet = general = detailPage = 0;
            for (const ZnDisplayCommand& command : display.Commands()) {
                if (command.kind != ZnDisplayCommand::Kind::kCreateWindow)
                    continue;
                if (command.parent == 0)
                    sheet = command.window;
                else if (command.text == u"General")
                    general = command.window;
                else if (command.text == u"Detail")
                    detailPage = command.window;
            }
            return sheet && general && detailPage;
        }));
    }
    // What the display was last told for a control of a window (text or check state).
    std::optional<std::u16string> TextOf(platform::HWND window, int32_t control) const {
        std::optional<std::u16string> text;
        for (const ZnDisplayCommand& command : display.Commands()) {
            if (command.window != window)
                continue;
            if (command.kind == ZnDisplayCommand::Kind::kSetText && command.control == control)
                text = command.text;
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow)
                for (const ZnControlSpec& spec : command.controls)
                    if (spec.id == control && !spec.text.empty())
                        text = spec.text;
        }
        return text;
    }
    // The last value set for the control. No value means that it was not set at all, which a
    // comparison with 0 would not mistake for unchecked.
    std::optional<int32_t> CheckOf(platform::HWND window, int32_t control) const {
        std::optional<int32_t> state;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.window == window && command.kind == ZnDisplayCommand::Kind::kSetValue &&
                command.control == control)
                state = command.value;
        return state;
    }
    bool HasControl(platform::HWND window, int32_t control) const {
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.window == window && command.kind == ZnDisplayCommand::Kind::kCreateWindow)
                for (const ZnControlSpec& spec : command.controls)
                    if (spec.id == control)
                        return true;
        return false;
    }
    // Acts as the user typing into the General page, and replaces the whole text of the control.
    // Needs Open first, which sets the page's handle.
    void Type(int32_t control, std::u16string text) {
        ASSERT_TRUE(display.Input(general, {ZnDisplayInput::Kind::kText, control, std::move(text)}));
    }
    // Presses a sheet button and waits until `requests` change requests came in all.
    void Press(int32_t button, size_t requests) {
        ASSERT_TRUE(display.Click(sheet, button));
        std::unique_lock lock(g_received.mutex);
        ASSERT_TRUE(g_received.changed.wait_for(lock, kLongWait,
                                                [&] { return g_received.modifyRequests.size() >= requests; }));
    }
    // Presses a sheet button and waits for the `boxes`-th box.
    void PressForBox(int32_t button, size_t boxes) {
        ASSERT_TRUE(display.Click(sheet, button));
        ASSERT_TRUE(display.WaitForModalRequests(boxes, 30000));
    }
    size_t Modifies() {
        std::lock_guard lock(g_received.mutex);
        return g_received.modifyRequests.size();
    }

    platform::HWND sheet = 0;
    platform::HWND general = 0;
    platform::HWND detailPage = 0;
};

TEST_F(ChannelPropertiesPagesTest, TwoChannelsShowWhatTheyShareAndOkRenamesBoth) {
    Open({Detail(5, u"Jazz", 0, u"Music", 1), Detail(7, u"News", 0, u"Music", 0)});
    // The optional itself has to be without a value: the name control was given no text at all,
    // because the two names differ.
    EXPECT_FALSE(TextOf(general, 1058));                // names differ: empty
    EXPECT_EQ(TextOf(general, 1059), u"Music");         // shared genre
    EXPECT_EQ(CheckOf(general, 1060), 2);               // one locked: indeterminate
    EXPECT_TRUE(HasControl(general, 1054));             // not ours: the read-only description
    EXPECT_FALSE(HasControl(general, 1050));
    Type(1058, u"  Renamed  ");
    Press(1, 2);
    std::lock_guard lock(g_received.mutex);
    ASSERT_EQ(g_received.modifyRequests.size(), 2u);
    // One request per channel, in the order of the sheet. The typed name arrives trimmed, and
    // fields the user did not touch are left out, so that the different locks of the two channels
    // stay as they are.
    for (size_t i = 0; i < 2; ++i) {
        const CZnParamMessage& request = *g_received.modifyRequests[i];
        EXPECT_EQ(request.GetParamUInt(PARAM_FILE_NUMBER), i == 0 ? 5u : 7u);
        EXPECT_EQ(request.GetParamString(PARAM_DISPLAY_NAME), u"Renamed");
        EXPECT_EQ(uint64_t(request.GetParam(PARAM_REPLY_WINDOW).GetUInt64()), uint64_t(general));
        EXPECT_FALSE(request.HasParam(PARAM_LOCKED));  // untouched
        EXPECT_FALSE(request.HasParam(PARAM_GENRE));
    }
}

TEST_F(ChannelPropertiesPagesTest, ChangedFieldsAreCheckedInOrderAndARefusalSendsNothing) {
    Open({Detail(5, u"Mine", 1)});
    EXPECT_TRUE(HasControl(general, 1050));  // ours: the editable description
    EXPECT_FALSE(HasControl(general, 1054));
    struct Case {
        int32_t control;
        std::u16string text;
        const char16_t* refusal;  // null: accepted
    };
    // The limits are tried on both sides where the table has an accepted partner: 32 characters of
    // genre pass and 33 do not, 255 of keywords pass and 256 do not. A name of 129 and a home page
    // of 256 are refused. An owned channel must also have a genre.
    const Case cases[] = {
        {1059, u"", u"Genre is required."},
        {1059, std::u16string(33, u'g'), u"Genre is too long."},
        {1059, std::u16string(32, u'g'), nullptr},
        {1056, std::u16string(256, u'k'), u"Keywords are too long."},
        {1056, std::u16string(255, u'k'), nullptr},
        {1058, std::u16string(129, u'n'), u"Name is too long."},
        {1052, std::u16string(256, u'h'), u"Publisher home page is too long."},
    };
    size_t boxes = 0;
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text.substr(0, 3)) + " in " + std::to_string(c.control));
        Type(c.control, c.text);
        if (c.refusal) {
            PressForBox(12321, ++boxes);
            EXPECT_EQ(display.ModalRequests().back().text, c.refusal);
            // Without this the bad text would still be in its field at the next press, and the box
            // could name this field again and not the one under test.
            Type(c.control, u"ok");  // back to a valid text
        } else {
            Press(12321, ++requests);
        }
        // A refused press must leave the total unchanged: one bad field stops the whole request,
        // including fields that are valid.
        EXPECT_EQ(Modifies(), requests);
    }
    // The flags stay set: the last accepted apply sent every field changed so far.
    std::lock_guard lock(g_received.mutex);
    const CZnParamMessage& last = *g_received.modifyRequests.back();
    // The last two cases were refused, so the latest request is the one with 255 letters of
    // keywords. The genre was changed two accepted presses' worth earlier and is sent again with
    // its 32 letters.
    EXPECT_EQ(last.GetParamString(PARAM_KEYWORDS), std::u16string(255, u'k'));
    EXPECT_EQ(last.GetParamString(PARAM_GENRE), std::u16string(32, u'g'));
}

TEST_F(ChannelPropertiesPagesTest, OthersChannelMayLoseItsGenreAndKeepsItsTexts) {
    Open({Detail(9, u"Theirs", 0)});
    Type(1059, u"");
    Type(1050, u"not sent: the description is not ours");  // ignored: no such field here
    ASSERT_TRUE(display.Click(general, 1053));               // disabled for others' channels
    Press(1, 1);
    std::lock_guard lock(g_received.mutex);
    const CZnParamMessage& request = *g_received.modifyRequests.at(0);
    // An empty genre passes here, while an owned channel refuses it. It is sent as an empty text,
    // whereas fields that others' channels cannot change are not in the request at all.
    EXPECT_EQ(request.GetParamString(PARAM_GENRE), u"");
    EXPECT_FALSE(request.HasParam(PARAM_DESCRIPTION));
    EXPECT_FALSE(request.HasParam(PARAM_HIDE_SOURCE));
}

TEST_F(ChannelPropertiesPagesTest, TheDetailPageAsksEverySecondAndShowsTheAnswer) {
    Open({Detail(5, u"Jazz", 0)});
    ASSERT_TRUE(Bounded([&] {
        std::unique_lock lock(g_received.mutex);
        return g_received.changed.wait_for(lock, kLongWait, [&] { return !g_received.pageRequests.empty(); });
    }));
    {
        std::lock_guard lock(g_received.mutex);
        // The page may have asked again by now, so the first request is taken and not the last. It
        // names the page's own window for the reply, which is why the recording module files it
        // apart from the thread's requests.
        const CZnParamMessage& request = *g_received.pageRequests.front();
        EXPECT_EQ(request.GetParamUInt(PARAM_FLAGS), 1u);
        EXPECT_EQ(uint64_t(request.GetParam(PARAM_REPLY_WINDOW).GetUInt64()), uint64_t(detailPage));
    }
    auto answer = std::make_unique<CZnParamMessageWithList>();
    CZnParamMessage& file = answer->GetList().AddTail();
    file.SetParamUInt(PARAM_FILE_NUMBER, 5);
    file.SetParamString(PARAM_DISPLAY_NAME, u"Jazz");
    file.SetParamUInt(PARAM_LOCAL_ID, 1234567);
    // The answer goes to a window, not to a thread, so the test does by hand what is needed: the
    // table takes over the object and the message carries its handle in wParam.
    const int32_t handle = GetMessageObjectTable().Store(answer.release());
    ASSERT_TRUE(platform::PostMessageW(detailPage, platform::UINT(MSG_LIST_MULTIPLE_FILE_RESPONSE),
                                       platform::WPARAM(handle), 0));
    ASSERT_TRUE(WaitFor([&] {
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.window == detailPage && command.kind == ZnDisplayCommand::Kind::kSetRows)
                return true;
        return false;
    }));
    // The page may have set its rows more than once, so the last set counts. A row appears for
    // what the answer holds, the local ID is shown with thousands separators, and a file without a
    // kind has type 0.
    std::vector<std::vector<std::u16string>> rows;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.window == detailPage && command.kind == ZnDisplayCommand::Kind::kSetRows)
            rows = command.rows;
    EXPECT_EQ(rows, (std::vector<std::vector<std::u16string>>{
                        {u"Type", u"0"}, {u"Local ID", u"1,234,567"}, {u"Name", u"Jazz"}}));
}

// Calls the row builder directly, without threads or a display. Three files are described
// together: one owned, one not, and one that came back with an error result.
TEST(FileAttrDetailRows, JoinDistinctValuesAndLeaveOutRowsWithNothingToShow) {
    CZnParamMessage news;
    news.SetParamUInt(PARAM_FILE_KIND, 1);
    news.SetParamString(PARAM_GENRE, u"News");
    news.SetParamUInt(PARAM_OWNED, 1);
    news.SetParamString(PARAM_SOURCE_URL, u"mms://a/");
    news.SetParamUInt(PARAM_REGISTERED, 2);
    // 90061 seconds are 86400 + 3600 + 60 + 1, shown as "1 d, 01:01:01".
    news.SetParamUInt(PARAM_AUDIENCE_AGE, 90061);
    CZnParamMessage sports;
    sports.SetParamUInt(PARAM_FILE_KIND, 1);
    sports.SetParamString(PARAM_GENRE, u"Sports");
    sports.SetParamString(PARAM_SOURCE_URL, u"mms://hidden/");  // not ours: not shown
    sports.SetParamUInt(PARAM_REGISTERED, 1);
    // Given in tenths of a percent: 554 is 55.4 percent and is shown as "55%".
    sports.SetParamUInt(PARAM_QUALITY, 554);
    CZnParamMessage gone;  // a file the transceiver no longer has
    gone.SetParamUInt(PARAM_RESULT_CODE, 15);
    const std::vector<ZnDetailRow> rows = BuildFileAttrDetailRows({&news, &sports, &gone});
    // Equal values are written once and different ones are joined by semicolons in file order. The
    // first two files share a kind, and the third, which has none, adds the 0. In the registered
    // row 2 reads as Yes and 1 as No; the third file has no figure and adds nothing.
    EXPECT_EQ(rows, (std::vector<ZnDetailRow>{{u"Type", u"Microsoft Media Stream;0"},
                                              {u"Genre", u"News;Sports"},
                                              {u"Source URL", u"mms://a/"},
                                              {u"Registered", u"Yes;No"},
                                              {u"Audience Age", u"1 d, 01:01:01"},
                                              {u"Quality", u"55%"}}));
    // Without audience and quality figures those rows are not there at all.
    CZnParamMessage bare;
    bare.SetParamString(PARAM_DISPLAY_NAME, u"Bare");
    for (const ZnDetailRow& row : BuildFileAttrDetailRows({&bare}))
        EXPECT_TRUE(row.label == u"Type" || row.label == u"Name") << platform::Utf16ToUtf8(row.label);
}

} // namespace
