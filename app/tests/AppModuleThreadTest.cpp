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
#include "core/ZnStringList.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "ui/ZnDialogFileServentDetail.h"
#include "ui/ZnFakeDisplayBackend.h"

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
            g_received.requests.push_back(std::move(body));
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
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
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
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow)
                titles.push_back(command.text);
        return titles;
    }

    CZnFakeDisplayBackend display;
    CZnBaseModuleThread* app = nullptr;
};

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
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Jazz,...", u"News"}));
    std::lock_guard lock(g_received.mutex);
    EXPECT_EQ(g_received.requests.size(), 2u);
}

TEST_F(AppModuleThreadTest, AChannelWithoutItsNameOpensNothingAndLeaksNothing) {
    Answer({{5, u"Jazz"}, {6, u""}});  // the second lacks its display name
    Answer({{8, u""}, {9, u"Talk"}});  // the first lacks it, the second names the sheet
    Answer({{3, u"Rock"}});
    // Answers are handled in order: when the first window shows, the others are done.
    ASSERT_TRUE(display.WaitForCommands(1, 30000));
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Rock"}));
    // The leak checker at the end of the process finds no half-built sheet.
}

TEST_F(AppModuleThreadTest, TheSheetLocalizesItselfOnceItIsUp) {
    TempFolder folder;
    WriteBytes(folder.File("velmora_ru.ini"),
               "[Dialog.ChannelProperties]\r\n1001=\xC8\xEC\xFF;\xCD\xEE\xEC\xE5\xF0\r\n1=\xC7\xE0\xEA\xF0\xFB\xF2\xFC\r\n");
    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        profile.SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")));
        profile.SetLanguageCodePage(1251);
    }
    Answer({{4, u"Jazz"}});
    // Created, filled, shown, then localized: the list's titles and the button.
    ASSERT_TRUE(display.WaitForCommands(5, 30000));
    std::vector<std::pair<int32_t, std::u16string>> texts;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kSetText)
            texts.emplace_back(command.control, command.text);
    EXPECT_EQ(texts, (std::vector<std::pair<int32_t, std::u16string>>{
                         {1, u"\u0417\u0430\u043a\u0440\u044b\u0442\u044c"},
                         {1001, u"\u0418\u043c\u044f\t\u041d\u043e\u043c\u0435\u0440"}}));
    const auto guard = profile.LockForWriting();
    profile.SetLanguageFilePath(u"");
}

// The windows the display was asked to create, show in front or destroy.
std::vector<std::pair<ZnDisplayCommand::Kind, platform::HWND>> WindowCommands(const CZnFakeDisplayBackend& display) {
    std::vector<std::pair<ZnDisplayCommand::Kind, platform::HWND>> seen;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kCreateWindow || command.kind == ZnDisplayCommand::Kind::kActivate ||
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
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    auto seen = WindowCommands(display);
    ASSERT_EQ(windowsMade(), 2u);
    const platform::HWND jazz = seen[0].second;
    std::vector<std::pair<Kind, platform::HWND>> expected = {
        {Kind::kCreateWindow, jazz}, {Kind::kActivate, jazz}, {Kind::kCreateWindow, seen[2].second},
        {Kind::kActivate, jazz}};
    EXPECT_EQ(seen, expected);

    // Closed by the user: its slot is freed, and the next request opens a new one.
    ASSERT_TRUE(display.Click(jazz, 2));
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    ask(5, u"Jazz");
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    EXPECT_EQ(windowsMade(), 3u);

    // The thread's end takes the open lists with it.
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    size_t destroyed = 0;
    for (const auto& [kind, window] : WindowCommands(display))
        destroyed += kind == Kind::kDestroy ? 1 : 0;
    EXPECT_EQ(destroyed, 3u);
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));  // for the fixture's own end
}

} // namespace
