// The app module thread between a stand-in transceiver and the display: channel
// properties are asked for, answered and shown once per set of channels.
#include "app/ZnAppModuleThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnMainFrame.h"
#include "ui/tests/StubFrameClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kLongWait = std::chrono::seconds(30);

// Records what the app module asks of the transceiver.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<CZnParamMessage>> requests;
    std::vector<std::unique_ptr<CZnParamMessage>> pageRequests;

    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return requests.size() >= count; });
    }
};
Received g_received;

class StandInTransceiver : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(StandInTransceiver)
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd != 0 || message != platform::UINT(MSG_LIST_MULTIPLE_FILE_REQUEST))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        {
            std::lock_guard lock(g_received.mutex);
            // A sheet's Detail page asks for its rows with its own window for the answer.
            auto& into = body && body->HasParam(PARAM_REPLY_WINDOW) ? g_received.pageRequests : g_received.requests;
            into.push_back(std::move(body));
        }
        g_received.changed.notify_all();
        result = 0;
        return true;
    }
};
ZN_IMPLEMENT_DYNCREATE(StandInTransceiver, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

class AppModuleThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, StandInTransceiver::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        app = global.GetModule(CZnGlobalModuleThread::kAppModule);
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        if (!quit) {
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
    }

    void AskForProperties(const std::vector<int32_t>& fileNumbers) {
        auto request = std::make_unique<CZnParamMessageWithArray>();
        for (int32_t number : fileNumbers)
            request->GetArray().Add(number);
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_OPEN_CHANNEL_PROPERTIES_REQUEST, request.release()));
    }
    // The transceiver's answer; a channel with an empty name is sent without one.
    void Answer(const std::vector<std::pair<uint32_t, std::u16string>>& channels) {
        auto response = std::make_unique<CZnParamMessageWithList>();
        response->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST));
        response->SetParamUInt(PARAM_RESULT_CODE, 0);
        for (const auto& [number, name] : channels) {
            CZnParamMessage& sub = response->GetList().AddTail();
            sub.SetParamUInt(PARAM_FILE_NUMBER, number);
            if (!name.empty())
                sub.SetParamString(PARAM_DISPLAY_NAME, name);
        }
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_LIST_MULTIPLE_FILE_RESPONSE, response.release()));
    }
    std::vector<uint32_t> RequestedNumbers(size_t index) {
        std::lock_guard lock(g_received.mutex);
        std::vector<uint32_t> numbers;
        const auto* list = dynamic_cast<const CZnParamMessageWithList*>(g_received.requests.at(index).get());
        EXPECT_NE(list, nullptr);
        if (!list)
            return numbers;
        EXPECT_EQ(list->GetParamUInt(PARAM_REPLY_THREAD), app->GetThreadId());
        EXPECT_EQ(list->GetParamUInt(PARAM_OUTER_REQUEST), uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST));
        for (auto* node = list->GetList().GetHead(); node; node = node->next)
            numbers.push_back(node->value.GetParamUInt(PARAM_FILE_NUMBER));
        return numbers;
    }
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
        const size_t before = frame_test::TheRecord().Messages().size();
        ASSERT_TRUE(PostInputToOwner(frame, message, wParam, lParam));
        ASSERT_TRUE(display.Click(frame, 32789));
        ASSERT_TRUE(frame_test::TheRecord().WaitForMessages(before + 1));
    }
    // Waits until the display's commands satisfy `done`, at most 30 s.
    template <class Pred>
    bool WaitFor(Pred done) const {
        for (size_t seen = display.Commands().size(); !done(); seen = display.Commands().size())
            if (!display.WaitForCommands(seen + 1, 30000))
                return done();
        return true;
    }
    bool WaitForFrames(size_t count) const {
        while (Frames().size() < count)
            if (!display.WaitForCommands(display.Commands().size() + 1, 30000))
                return false;
        return true;
    }

    CZnFakeDisplayBackend display;
    CZnBaseModuleThread* app = nullptr;
    bool quit = false;
};

// The main frame with a stand-in view that records what the frame passes on.
class AppModuleMainFrameTest : public AppModuleThreadTest {
protected:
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
    EXPECT_EQ(created.rect.x, desktop.x + desktop.width / 2 - 320);
    EXPECT_EQ(created.rect.y, desktop.y + desktop.height / 2 - 240);
    EXPECT_EQ(created.rect.width, 640);
    EXPECT_EQ(created.rect.height, 480);
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kShow, 1));

    ShowMainFrame();  // visible: to the foreground
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kActivate, 1));
    InputToFrame(frame, platform::WM_SIZE, platform::SIZE_MINIMIZED, 0);  // the user minimised it
    ShowMainFrame();  // minimised: restored
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kRestore, 1));
    EXPECT_EQ(Frames().size(), 1u);
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kActivate).size(), 1u);

    // Closed: minimised, then hidden by its timer; asked again, the same frame
    // refreshes its view and shows.
    ASSERT_TRUE(display.Close(frame));
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kHide, 1));
    ShowMainFrame();
    ASSERT_TRUE(WaitForCommandFor(frame, ZnDisplayCommand::Kind::kActivate, 2));
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kShow).size(), 2u);
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kRestore).size(), 2u);
    const auto messages = frame_test::TheRecord().Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         std::pair<platform::UINT, platform::WPARAM>{platform::UINT(MSG_REFRESH_WINDOW_NOTIFY), 0}),
              1);
    EXPECT_EQ(Frames().size(), 1u);

    // The thread's end destroys the frame's window.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    quit = true;
    EXPECT_EQ(CommandsFor(frame, ZnDisplayCommand::Kind::kDestroy).size(), 1u);
}

TEST_F(AppModuleMainFrameTest, AFrameWhoseWindowWentIsReplaced) {
    ShowMainFrame();
    ASSERT_TRUE(WaitForFrames(1));
    const platform::HWND first = Frames()[0];
    ASSERT_TRUE(display.Click(first, frame_test::kDestroyFrameCommand));
    ASSERT_TRUE(WaitForCommandFor(first, ZnDisplayCommand::Kind::kDestroy, 1));
    ShowMainFrame();
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_NE(Frames()[1], first);
    EXPECT_EQ(CommandsFor(Frames()[1], ZnDisplayCommand::Kind::kShow).size(), 1u);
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
    EXPECT_EQ(RequestedNumbers(1), (std::vector<uint32_t>{7, 5}));
    Answer({{7, u"News"}});
    ASSERT_TRUE(display.WaitForCommands(4, 30000));
    ASSERT_TRUE(WaitFor([&] { return CreatedTitles().size() >= 2; }));
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Jazz,... Properties", u"News Properties"}));
    std::lock_guard lock(g_received.mutex);
    EXPECT_EQ(g_received.requests.size(), 2u);
}

TEST_F(AppModuleThreadTest, AChannelWithoutItsNameOpensNothingAndLeaksNothing) {
    Answer({{5, u"Jazz"}, {6, u""}});  // the second lacks its display name
    Answer({{8, u""}, {9, u"Talk"}});  // the first lacks it, the second names the sheet
    Answer({{3, u"Rock"}});
    // Answers are handled in order: when the first window shows, the others are done.
    ASSERT_TRUE(display.WaitForCommands(1, 30000));
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Rock Properties"}));
    // The leak checker at the end of the process finds no half-built sheet.
}

TEST_F(AppModuleThreadTest, TheSheetLocalizesItselfOnceItIsUp) {
    TempFolder folder;
    WriteBytes(folder.File("velmora_ru.ini"), "[Dialog.ChannelProperties]\r\n1=\xC7\xE0\xEA\xF0\xFB\xF2\xFC\r\n"
                                              "[Dialog.ChannelProperties.Detail]\r\n1068=\xC8\xEC\xFF;\xCD\xEE\xEC\xE5\xF0\r\n");
    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        profile.SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")));
        profile.SetLanguageCodePage(1251);
    }
    Answer({{4, u"Jazz"}});
    // Created, filled, shown, then localized: the sheet's button and the Detail page's list titles.
    const auto textOf = [&](int32_t control) {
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
    const auto guard = profile.LockForWriting();
    profile.SetLanguageFilePath(u"");
}

} // namespace
