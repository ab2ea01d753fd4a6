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
#include "ui/ZnFakeDisplayBackend.h"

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

constexpr auto kLongWait = std::chrono::seconds(30);

// Records what the app module asks of the transceiver and the playback module.
struct Request {
    int32_t cell;
    platform::UINT message;
    std::unique_ptr<CZnParamMessage> body;
};
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> requests;

    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return requests.size() >= count; });
    }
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
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd != 0 || ((message != Messages) && ...))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        {
            std::lock_guard lock(g_received.mutex);
            g_received.requests.push_back({Cell, message, std::move(body)});
        }
        g_received.changed.notify_all();
        result = 0;
        return true;
    }
};

class StandInTransceiver
    : public StandIn<CZnGlobalModuleThread::kFileTransceiver, MSG_LIST_MULTIPLE_FILE_REQUEST, MSG_OPEN_FILE_REQUEST,
                     MSG_FIND_SINGLE_FILE_REQUEST, MSG_START_FILE_REQUEST, MSG_STOP_FILE_REQUEST,
                     MSG_DELETE_FILE_REQUEST> {
    ZN_DECLARE_RUNTIME_CLASS(StandInTransceiver)
};
ZN_IMPLEMENT_DYNCREATE(StandInTransceiver, CZnPartialModuleThread)

class StandInPlayback
    : public StandIn<CZnGlobalModuleThread::kPlayback, MSG_PLAY_FILES_REQUEST, MSG_CLOSE_PLAYER_REQUEST> {
    ZN_DECLARE_RUNTIME_CLASS(StandInPlayback)
};
ZN_IMPLEMENT_DYNCREATE(StandInPlayback, CZnPartialModuleThread)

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
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
    }
    virtual bool WithPlayback() const { return true; }
    virtual bool WithTransceiver() const { return true; }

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
    ASSERT_TRUE(display.WaitForCommands(7, 30000));  // the first sheet brought forward, the second made
    EXPECT_EQ(CreatedTitles(), (std::vector<std::u16string>{u"Jazz,...", u"News"}));
    const std::vector<ZnDisplayCommand> commands = display.Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [&](const ZnDisplayCommand& c) {
                                return c.kind == ZnDisplayCommand::Kind::kBringToFront && c.window == commands[0].window;
                            }),
              1);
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

// Links handed over or opened from the tray reach the transceiver and the player.
class AppModuleLinks : public AppModuleThreadTest {
protected:
    static std::u16string Link(uint32_t kind = 1, UINT128 id = UINT128(1, 2), std::u16string_view name = u"news",
                               std::u16string_view domain = u"example.org") {
        return BuildChannelLink(id, int32_t(kind), name, domain, u"", u"News");
    }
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
    const CZnParamMessage& Body(size_t index) {
        std::lock_guard lock(g_received.mutex);
        return *g_received.requests.at(index).body;
    }
    // Each module gets the app's requests in the order they were made: once the
    // requests for a marker channel arrived, whatever was posted before is handled.
    bool Settle() {
        constexpr uint32_t kMarker = 999;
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
        std::erase_if(g_received.requests, isMarker);
        return true;
    }

    static constexpr int32_t kTransceiver = CZnGlobalModuleThread::kFileTransceiver;
    static constexpr int32_t kPlayback = CZnGlobalModuleThread::kPlayback;
};

TEST_F(AppModuleLinks, AHandedOverLinkOpensItsChannelAndPlaysItInANewPlayer) {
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

TEST_F(AppModuleLinks, LinksThatCannotBeOpenedAskForNothing) {
    OpenFromTray(u" " + Link());                    // the tray's link is not trimmed
    OpenFromTray(u"http://example.org/");
    HandOver(kHandOverOpenLink, Link(2));            // another kind
    HandOver(kHandOverOpenLink, Link(1, UINT128()));  // no channel id
    HandOver(kHandOverOpenLink, Link(1, UINT128(1, 2), u""));
    HandOver(kHandOverOpenLink, Link(1, UINT128(1, 2), u"news", u""));
    HandOver(kHandOverClose, u"vm://not-base64");
    HandOver(7, Link());                             // an unknown hand-over
    Respond(MSG_OPEN_FILE_RESPONSE, 5, {{PARAM_OPEN_PLAYER, 1}});  // the channel did not open
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Sent().empty());

    OpenFromTray(u"VM:" + Link().substr(3));  // the scheme in any case
    ASSERT_TRUE(g_received.WaitFor(1));
    EXPECT_EQ(Sent()[0], (std::pair<int32_t, platform::UINT>{kTransceiver, MSG_OPEN_FILE_REQUEST}));
}

TEST_F(AppModuleLinks, AnswersStartStopOrDeleteOnlyAnIdleUnlockedChannel) {
    using Sends = std::vector<std::pair<int32_t, platform::UINT>>;
    struct Case {
        const char* what;
        int32_t message;
        uint32_t action;  // 230 of a find answer
        uint32_t command;
        uint32_t state;
        uint32_t locked;
        Sends sends;
    };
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
    HandOver(kHandOverOpenLink, Link(), 0, 1);
    HandOver(kHandOverClose, Link());
    OpenFromTray(Link());
    Respond(MSG_OPEN_FILE_RESPONSE, 0, {{PARAM_OPEN_PLAYER, 1}});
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
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(app, lines); }));
    auto seen = WindowCommands(display);
    ASSERT_EQ(windowsMade(), 2u);
    const platform::HWND jazz = seen[0].second;
    std::vector<std::pair<Kind, platform::HWND>> expected = {
        {Kind::kCreateWindow, jazz}, {Kind::kBringToFront, jazz}, {Kind::kCreateWindow, seen[2].second},
        {Kind::kBringToFront, jazz}};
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
