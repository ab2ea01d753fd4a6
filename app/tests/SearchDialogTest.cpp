// The search dialog on the app module thread, between stand-ins of the Kad thread,
// the stream transceiver and the playback thread that answer as those modules do:
// reports go to the dialog's window with the search's cookie.
#include "app/ZnAppModuleThread.h"
#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "kad/ZnSearchKeywords.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnUiText.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The same 30-second bound in two forms: `kLongWait` for condition variables and futures,
// `kLongMs` for the display's calls that take an int of milliseconds. Change both together.
constexpr auto kLongWait = std::chrono::seconds(30);
constexpr int kLongMs = 30000;
using Kind = ZnDisplayCommand::Kind;
using Rows = std::vector<std::vector<std::u16string>>;

// What the dialog asks of the modules, by message.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<platform::UINT, std::vector<std::unique_ptr<CZnParamMessage>>> bodies;

    // `count` is the total since SetUp cleared the map, not the number still to come, so a caller
    // expecting two more adds them to the count it took before. False after 30 seconds without
    // them.
    bool WaitFor(platform::UINT message, size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return bodies[message].size() >= count; });
    }
    // The body of the index-th request of that message (kept here).
    CZnParamMessage& At(platform::UINT message, size_t index) {
        // The reference outlives this lock: the vector holds pointers, so when a later request
        // makes it grow, the pointers move and the bodies stay where they are. An index that has
        // not arrived yet throws from `at`, so wait with WaitFor first.
        std::lock_guard lock(mutex);
        return *bodies[message].at(index);
    }
    size_t Count(platform::UINT message) {
        std::lock_guard lock(mutex);
        return bodies[message].size();
    }
};
Requests g_requests;

// Plays three modules at once. It records the dialog's requests and answers none by itself: a test
// sends the replies with Report, Progress or ToWindow, and so decides their order and content.
class SearchStandInModule : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(SearchStandInModule)
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        const bool recorded = message == platform::UINT(MSG_SEARCH_FILE_REQUEST) ||
                              message == platform::UINT(MSG_OPEN_FILE_LIST_REQUEST) ||
                              message == platform::UINT(MSG_PLAY_FILES_REQUEST);
        // Messages for a window and those not recorded keep the base class's handling, which the
        // start and stop of the module thread go through too.
        if (hwnd != 0 || !recorded)
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // wParam is a key into the message object table, not a pointer. Take hands the body over,
        // and from then on `g_requests` owns it until the next SetUp.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        {
            std::lock_guard lock(g_requests.mutex);
            g_requests.bodies[message].push_back(std::move(body));
        }
        // Notified after the lock is released, so that a woken waiter does not at once block on
        // the mutex again.
        g_requests.changed.notify_all();
        result = 0;
        return true;
    }
};
ZN_IMPLEMENT_DYNCREATE(SearchStandInModule, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    // The step runs on a detached thread, so a start or stop that hangs becomes a failed
    // expectation after 30 seconds instead of a hung test run. The promise is shared because the
    // step may end after this function has returned. A future from std::async would not do: its
    // destructor waits for the task.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

// A found channel as the Kad thread reports it.
struct Found {
    // Used for both halves of the 128-bit hash in Report. Two reports with the same hash, type and
    // name mean the same channel, which is how the tests provoke a merge.
    uint64_t hash;
    int32_t type;
    std::u16string name;
    int64_t quality = -1;   // -1: none
    int64_t audience = -1;
    std::u16string genre;
};

class SearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZnAppProfile& profile = GetAppProfile();
        {
            // The write lock ends with this block, before the modules start and use the profile
            // from their own threads.
            const auto lock = profile.LockForWriting();
            LoadBuiltInStringTable(profile);
            profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
            // The settings live in the fixture's own folder, so the search history starts empty in
            // each test.
            profile.SetIniFolder(platform::Utf8ToUtf16(folder.File("config")));
            profile.SetIniFileName(u"settings.ini");
        }
        // Installed before the modules start, so that the windows they create reach the fake
        // display.
        SetDisplayBackend(&display);
        {
            // Each test counts its own requests from the first.
            std::lock_guard lock(g_requests.mutex);
            g_requests.bodies.clear();
        }
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        // One class serves three cells, and the records are kept by message. A test therefore sees
        // what was asked, but not which of the three modules received it.
        for (int32_t cell : {CZnGlobalModuleThread::kKadNet, CZnGlobalModuleThread::kFileTransceiver,
                             CZnGlobalModuleThread::kPlayback})
            global.SetModuleClass(cell, SearchStandInModule::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
        // The module classes must be set by now, as Start creates the modules from them. If this
        // fails the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        app = global.GetModule(CZnGlobalModuleThread::kAppModule);
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        // Open dialogs go with the app module thread.
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // The modules stop first: their threads use `display` and the settings folder, both of
        // which are destroyed with the fixture right after TearDown.
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
        const auto lock = GetAppProfile().LockForWriting();
        // The profile is shared by the tests of the process, so it is detached from the settings
        // folder before that folder goes.
        GetAppProfile().SetStorageMode(ZnSettingsStore::kStorageNone);
    }

    // Waits until the display got a command that `match` accepts; returns it.
    ZnDisplayCommand WaitForCommand(const std::function<bool(const ZnDisplayCommand&)>& match, size_t from = 0) {
        // Looks through the commands already received from index `from` on, then waits for one
        // more than it has seen: after 12 commands without a match it waits for the 13th. With
        // `from` at 0 an old command can match, so a caller that needs a new one takes the command
        // count before it acts.
        for (size_t seen = from;;) {
            const std::vector<ZnDisplayCommand> commands = display.Commands();
            for (size_t i = seen; i < commands.size(); ++i)
                if (match(commands[i]))
                    return commands[i];
            seen = commands.size();
            if (!display.WaitForCommands(seen + 1, kLongMs)) {
                // The caller gets an empty command and goes on, so further checks on its window or
                // rows may fail as a consequence of this one.
                ADD_FAILURE() << "the display did not get the command";
                return {};
            }
        }
    }
    platform::HWND OpenDialog(const std::u16string& text) {
        // Counted before the request is posted. Without it a second call would find the first
        // dialog's kCreateWindow and return the wrong window.
        const size_t before = display.Commands().size();
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamString(PARAM_SEARCH_TEXT, text);
        EXPECT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_OPEN_SEARCH_DIALOG_REQUEST, request.release()));
        return WaitForCommand([](const ZnDisplayCommand& c) { return c.kind == Kind::kCreateWindow; }, before).window;
    }
    Rows WaitForRows(platform::HWND window, size_t count) {
        // Matches from the first command on, so it suits a row count the window has not shown
        // before. For a change that keeps the count, wait for the changed cell instead.
        return WaitForCommand([&](const ZnDisplayCommand& c) {
                   return c.kind == Kind::kSetRows && c.window == window && c.control == CZnDialogSearch::kResultList &&
                          c.rows.size() == count;
               }).rows;
    }
    // Clicks Search and waits for the dialog's requests to the Kad thread.
    std::vector<uint32_t> Search(platform::HWND window, size_t keywords) {
        // `keywords` is how many requests the click should cause. Those before it are skipped, so
        // the cookies returned belong to this search alone, in the order the requests arrived.
        // Surplus requests go unnoticed here; a test that cares compares Count.
        const size_t before = g_requests.Count(MSG_SEARCH_FILE_REQUEST);
        EXPECT_TRUE(display.Click(window, CZnDialogSearch::kSearchButton));
        EXPECT_TRUE(g_requests.WaitFor(MSG_SEARCH_FILE_REQUEST, before + keywords));
        std::vector<uint32_t> cookies;
        for (size_t i = before; i < before + keywords; ++i)
            cookies.push_back(g_requests.At(MSG_SEARCH_FILE_REQUEST, i).GetParamUInt(PARAM_COOKIE));
        return cookies;
    }
    static bool ToWindow(platform::HWND window, CZnParamMessage* body, platform::UINT message) {
        // The reply routing takes its target from a request's parameters, so a message with just
        // the reply window stands for the original request. The result is false when that window
        // no longer exists.
        CZnParamMessage address;
        address.AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(window));
        return PostMessageToReplyAddress(body, address, message);
    }
    static bool Report(platform::HWND window, uint32_t cookie, const std::vector<Found>& found) {
        auto body = std::make_unique<CZnParamMessageWithKeyword>();
        body->SetParamUInt(PARAM_COOKIE, cookie);
        for (const Found& f : found) {
            const UINT128 hash(f.hash, f.hash);
            CZnKadFileAlias* alias =
                body->GetKeyword().GetFileGroup(true)->FindOrCreateFileAlias(hash, f.type, f.name, u"owner", true);
            CZnVariant value;
            for (const auto& [attribute, number] : {std::pair{FILE_ATTR_QUALITY, f.quality},
                                                    std::pair{FILE_ATTR_AUDIENCE_NUM, f.audience}})
                if (number >= 0) {
                    value.SetInt64(number);
                    alias->AddSubAttribute(attribute, 1, 0, 100, 3600, value);
                }
            if (!f.genre.empty()) {
                value.SetStringObject(f.genre);
                alias->AddSubAttribute(FILE_ATTR_GENRE, 1, 0, 10, 3600, value);
            }
        }
        return ToWindow(window, body.release(), MSG_REPORT_SEARCH_FILE_RESULT_REQUEST);
    }
    // The tests send 100 with state 10 for a finished session, and 50 with state 4 for one still
    // running.
    static bool Progress(platform::HWND window, uint32_t cookie, uint32_t progress, uint32_t state) {
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamUInt(PARAM_COOKIE, cookie);
        body->SetParamUInt(PARAM_SEARCH_PROGRESS, progress);
        body->SetParamUInt(PARAM_SEARCH_STATE, state);
        return ToWindow(window, body.release(), MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST);
    }
    std::u16string StoredHistory() {
        std::u16string stored;
        const auto lock = GetAppProfile().LockForReading();
        // The default is empty, so an empty result covers both a history never written and one
        // that was cleared.
        GetAppProfile().ReadString(stored, ZnSettingsStore::kHiveCurrentUser, u"Search", u"History", u"");
        return stored;
    }

    TempFolder folder;
    CZnFakeDisplayBackend display;
    CZnBaseModuleThread* app = nullptr;
};

TEST_F(SearchDialogTest, EachKeywordIsSearchedAndTheResultsAreListed) {
    // The surrounding spaces are there to be trimmed: the title, the history and the search text
    // read "Jazz News", while the keywords are the lower-case words "jazz" and "news", one request
    // for each.
    const platform::HWND window = OpenDialog(u"  Jazz News ");
    const std::vector<uint32_t> cookies = Search(window, 2);
    std::vector<std::u16string> keywords;
    for (size_t i = 0; i < 2; ++i) {
        const CZnParamMessage& request = g_requests.At(MSG_SEARCH_FILE_REQUEST, i);
        keywords.push_back(request.GetParamString(PARAM_KEYWORD));
        UINT128 id;
        // The id is computed from the keyword that arrived, so this checks that the two belong
        // together.
        ASSERT_TRUE(ComputeKeywordId(id, keywords.back()));
        EXPECT_EQ(request.GetParamUInt128(PARAM_KEYWORD_ID), id);
        EXPECT_EQ(request.GetParamString(PARAM_SEARCH_TEXT), u"Jazz News");
        EXPECT_EQ(request.GetParamUInt(PARAM_SEARCH_FLAGS), 0x0D1Au);
        EXPECT_EQ(request.GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
    }
    EXPECT_EQ(keywords, (std::vector<std::u16string>{u"jazz", u"news"}));
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_NE(cookies[0], 0u);
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.control == 0 && c.text == u"Jazz News - Search";
    });
    // The text went into the saved history.
    std::vector<std::u16string> saved;
    DecodeTextList(StoredHistory(), saved);
    EXPECT_EQ(saved, std::vector<std::u16string>{u"Jazz News"});

    // A channel with an excellent quality sorts first by audience; a movie
    // (another type) keeps an empty row.
    ASSERT_TRUE(Report(window, cookies[0], {{1, 3, u"A movie"}, {2, 1, u"Jazz FM", 800, 40}}));
    Rows rows = WaitForRows(window, 2);
    EXPECT_EQ(rows[0][kSearchColumnName], u"Jazz FM");
    EXPECT_EQ(rows[0][kSearchColumnQuality], u"80");
    EXPECT_EQ(rows[0][kSearchColumnAudience], u"6");
    EXPECT_EQ(rows[1][kSearchColumnName], u"");

    // The same channel from the other keyword merges into its row; a report of a
    // search the dialog does not run adds nothing.
    ASSERT_TRUE(Report(window, 999999, {{3, 1, u"Stray"}}));
    ASSERT_TRUE(Report(window, cookies[1], {{2, 1, u"Jazz FM", -1, -1, u"Radio"}}));
    // Waits for the genre, because the row count is 2 both before and after the merge.
    rows = WaitForCommand([&](const ZnDisplayCommand& c) {
               return c.kind == Kind::kSetRows && c.window == window && !c.rows.empty() &&
                      c.rows[0][kSearchColumnGenre] == u"Radio";
           }).rows;
    EXPECT_EQ(rows.size(), 2u);

    // Progress is the sessions' mean; the search ends when both finished.
    ASSERT_TRUE(Progress(window, cookies[0], 100, 10));
    ASSERT_TRUE(Progress(window, cookies[1], 50, 4));
    WaitForCommand([&](const ZnDisplayCommand& c) {
        // The mean of the two sessions: (100 + 50) / 2 = 75.
        return c.kind == Kind::kSetValue && c.control == CZnDialogSearch::kProgressBar && c.value == 75;
    });
    ASSERT_TRUE(Progress(window, cookies[1], 100, 10));
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kShowControl && c.control == CZnDialogSearch::kSearchButton;
    });
}

TEST_F(SearchDialogTest, AnEmptyTextSearchesTheTopListAndSavesNoHistory) {
    const platform::HWND window = OpenDialog(u"");
    Search(window, 1);
    const CZnParamMessage& request = g_requests.At(MSG_SEARCH_FILE_REQUEST, 0);
    EXPECT_EQ(request.GetParamString(PARAM_KEYWORD), u"list:top100");
    EXPECT_EQ(request.GetParamString(PARAM_SEARCH_TEXT), u"list:top100");
    // The title names the list as the keyword box does, not by the network's keyword.
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.control == 0 && c.text == u"Hot Channels (Top 100) - Search";
    });
    // A new search drops the old one's results: its reports find no session.
    const uint32_t cookie = request.GetParamUInt(PARAM_COOKIE);
    // The list's visible name typed in lower case must still lead to list:top100, so the match
    // ignores case.
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kText, CZnDialogSearch::kKeywordBox,
                                       u"hot channels (top 100)", 0, {}, {}}));
    // Ends the first search, so that the next click on Search starts a new one.
    ASSERT_TRUE(Progress(window, cookie, 100, 10));
    const std::vector<uint32_t> again = Search(window, 1);
    EXPECT_NE(again[0], cookie);
    EXPECT_EQ(g_requests.At(MSG_SEARCH_FILE_REQUEST, 1).GetParamString(PARAM_KEYWORD), u"list:top100");
    // The report with the old cookie goes first. If it were accepted, the first list of one row
    // would show "Old" and the check of the name would fail.
    ASSERT_TRUE(Report(window, cookie, {{5, 1, u"Old"}}));
    ASSERT_TRUE(Report(window, again[0], {{6, 1, u"New"}}));
    const Rows rows = WaitForRows(window, 1);
    EXPECT_EQ(rows[0][kSearchColumnName], u"New");
    EXPECT_EQ(StoredHistory(), u"");
}

// A search that ends with nothing says why when the node knows no other node.
TEST_F(SearchDialogTest, NothingFoundSaysWhenTheNodeIsNotConnected) {
    const struct {
        int32_t networkState;
        const char16_t* status;
    } cases[] = {
        {1, u"No channel found: this node is not connected to the network."},
        {0, u"No channel found: this node is not connected to the network."},
        {4, u"No channel found."},
    };
    const platform::HWND window = OpenDialog(u"jazz");
    // One dialog runs the three searches in turn. `from` is taken before each, otherwise the
    // second and third case would match the status text left by the first.
    for (const auto& c : cases) {
        {
            const auto lock = GetAppProfile().LockForWriting();
            GetAppProfile().SetNetworkState(c.networkState);
        }
        const size_t from = display.Commands().size();
        const std::vector<uint32_t> cookies = Search(window, 1);
        ASSERT_TRUE(Progress(window, cookies[0], 100, 10));
        const ZnDisplayCommand said = WaitForCommand(
            [&](const ZnDisplayCommand& command) {
                return command.kind == Kind::kSetText && command.window == window &&
                       command.control == CZnDialogSearch::kStatusText && command.text.starts_with(u"No channel");
            },
            from);
        EXPECT_EQ(said.text, c.status) << c.networkState;
    }
    // The profile outlives the test, so the state is put back for the tests that follow.
    const auto lock = GetAppProfile().LockForWriting();
    GetAppProfile().SetNetworkState(0);
}

TEST_F(SearchDialogTest, OpenPlaysTheChannelsAndNamesThoseLockedElsewhere) {
    const platform::HWND window = OpenDialog(u"jazz");
    const std::vector<uint32_t> cookies = Search(window, 1);
    ASSERT_TRUE(Report(window, cookies[0], {{1, 1, u"Jazz FM", 900, 100}, {2, 1, u"Jazz Two", 300, 2}}));
    WaitForRows(window, 2);
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kSelection, CZnDialogSearch::kResultList, {}, 0, {0, 1}, {}}));
    // Shift held with the click: a new player.
    ASSERT_TRUE(display.Click(window, CZnDialogSearch::kOpenButton, kInputShift));
    ASSERT_TRUE(g_requests.WaitFor(MSG_OPEN_FILE_LIST_REQUEST, 1));
    // The cast to a reference throws if the dialog sent another kind of body, which fails the test
    // at this point.
    auto& open = dynamic_cast<CZnParamMessageWithList&>(g_requests.At(MSG_OPEN_FILE_LIST_REQUEST, 0));
    // The button's id travels with the request and comes back in the response. It tells the dialog
    // whether the files were to be played (Open) or just added (Add All).
    EXPECT_EQ(open.GetParamUInt(PARAM_OUTER_REQUEST), uint32_t(CZnDialogSearch::kOpenButton));
    EXPECT_EQ(open.GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
    std::vector<std::u16string> names;
    for (const CZnParamMessage& item : open.GetList()) {
        names.push_back(item.GetParamString(PARAM_NAME));
        EXPECT_EQ(item.GetParamUInt(PARAM_FILE_KIND), 1u);
        EXPECT_EQ(item.GetParamString(PARAM_OWNER_NAME), u"owner");
        EXPECT_EQ(item.GetParamUInt(PARAM_LOCKED), 0u);
        EXPECT_NE(item.GetParamUInt(PARAM_SEARCH_RESULT_INDEX), 0u);
        CZnParamMessage aliasList;
        // The aliases travel as a whole message encoded into one binary parameter, so they are
        // decoded before their parameters can be checked.
        ASSERT_GT(CZnParamMessage::Decode(aliasList, item.GetParamBinary(PARAM_ALIAS_LIST)), 0);
        EXPECT_TRUE(aliasList.HasParam(PARAM_TIME_STAMP));
        EXPECT_TRUE(aliasList.HasParam(PARAM_ALIAS_ATTRIBUTES));
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Jazz FM", u"Jazz Two"}));

    // The transceiver opened one, found it again, and found the other locked and stopped.
    auto response = std::make_unique<CZnParamMessageWithList>();
    response->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(CZnDialogSearch::kOpenButton));
    // Captures `response` by reference, so it fills whichever message the variable holds at the
    // time. After a release the pointer is null, and a new message must be assigned before the
    // next call.
    const auto entry = [&](uint32_t number, uint32_t result, uint32_t locked, uint32_t state, const char16_t* name) {
        CZnParamMessage& item = response->GetList().AddTail();
        item.SetParamUInt(PARAM_FILE_NUMBER, number);
        item.SetParamUInt(PARAM_RESULT_CODE, result);
        item.SetParamUInt(PARAM_LOCKED, locked);
        item.SetParamUInt(PARAM_FILE_STATE, state);
        item.SetParamString(PARAM_NAME, name);
    };
    // File 7 comes twice, once with result 0 and once with 35, and must be played once. File 9 has
    // 35 and is locked, so it is left out of the play request and named in the warning.
    entry(7, 0, 0, 20, u"Jazz FM");
    entry(7, 35, 0, 20, u"Jazz FM");
    entry(9, 35, 1, 10, u"Jazz Two");
    ASSERT_TRUE(ToWindow(window, response.release(), MSG_OPEN_FILE_LIST_RESPONSE));
    ASSERT_TRUE(g_requests.WaitFor(MSG_PLAY_FILES_REQUEST, 1));
    auto& play = dynamic_cast<CZnParamMessageWithArray&>(g_requests.At(MSG_PLAY_FILES_REQUEST, 0));
    ASSERT_EQ(play.GetArray().GetCount(), 1);
    EXPECT_EQ(play.GetArray()[0], 7);
    EXPECT_EQ(play.GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
    EXPECT_EQ(play.GetParamUInt(PARAM_NEW_PLAYER), 1u);
    ASSERT_TRUE(display.WaitForModalRequests(1, kLongMs));
    const ZnModalRequest box = display.ModalRequests().back();
    EXPECT_EQ(box.text, u"The following 1 file(s) couldn't be opened.\r\n\r\nJazz Two");
    EXPECT_EQ(box.caption, u"");
    EXPECT_EQ(box.icon, ZnModalRequest::Icon::kWarning);

    // Add All sends every row; channels already in the list are named.
    ASSERT_TRUE(display.Click(window, CZnDialogSearch::kAddAllButton));
    ASSERT_TRUE(g_requests.WaitFor(MSG_OPEN_FILE_LIST_REQUEST, 2));
    auto& add = dynamic_cast<CZnParamMessageWithList&>(g_requests.At(MSG_OPEN_FILE_LIST_REQUEST, 1));
    EXPECT_EQ(add.GetParamUInt(PARAM_OUTER_REQUEST), uint32_t(CZnDialogSearch::kAddAllButton));
    EXPECT_EQ(add.GetList().GetCount(), 2);
    response = std::make_unique<CZnParamMessageWithList>();
    response->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(CZnDialogSearch::kAddAllButton));
    // The same entry that Open still played is a duplicate for Add All: result 35 gets file 7
    // named in the box, while file 9 with result 0 is added without a word.
    entry(7, 35, 0, 20, u"Jazz FM");
    entry(9, 0, 0, 10, u"Jazz Two");
    ASSERT_TRUE(ToWindow(window, response.release(), MSG_OPEN_FILE_LIST_RESPONSE));
    ASSERT_TRUE(display.WaitForModalRequests(2, kLongMs));
    EXPECT_EQ(display.ModalRequests().back().text,
              u"The following 1 file(s) couldn't be added due to duplication.\r\n\r\nJazz FM");
}

TEST_F(SearchDialogTest, EachRequestOpensADialogAndClosingOneLeavesTheOther) {
    const platform::HWND first = OpenDialog(u"one");
    const platform::HWND second = OpenDialog(u"two");
    EXPECT_NE(first, second);
    ASSERT_TRUE(display.Click(first, CZnDialogSearch::kCloseButton));
    WaitForCommand([&](const ZnDisplayCommand& c) { return c.kind == Kind::kDestroy && c.window == first; });
    // A third dialog takes the slot the first one left; once it is up, the first
    // window is gone, and the Kad thread's later reports to it go nowhere.
    EXPECT_NE(OpenDialog(u"three"), 0u);
    EXPECT_FALSE(platform::IsWindow(first));
    // False because the message could not be posted to a window that is gone, not because the
    // dialog turned the report down.
    EXPECT_FALSE(Report(first, 1, {{1, 1, u"Late"}}));
    const std::vector<uint32_t> cookies = Search(second, 1);
    ASSERT_TRUE(Report(second, cookies[0], {{1, 1, u"Two"}}));
    EXPECT_EQ(WaitForRows(second, 1)[0][kSearchColumnName], u"Two");
}

TEST_F(SearchDialogTest, ATraditionalTextIsAlsoSearchedInItsSimplifiedForm) {
    const std::u16string traditional = u"\u570b\u6703 news";  // 國會 news
    const std::u16string simplified = u"\u56fd\u4f1a news";
    // Built with the program's own splitter, first for the traditional and then for the simplified
    // text. Nothing is removed when both forms give the same keyword, so the dialog must send such
    // a keyword twice, with a different search text each time.
    std::vector<std::u16string> expected;
    for (const std::u16string& text : {traditional, simplified}) {
        ZnStringList keywords;
        SplitSearchKeywordsToList(keywords, text, SPLIT_CJK_PIECES | SPLIT_KEEP_WHOLE);
        for (const std::u16string& keyword : keywords)
            expected.push_back(keyword);
    }
    const platform::HWND window = OpenDialog(traditional);
    Search(window, expected.size());
    std::vector<std::u16string> keywords;
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < expected.size(); ++i) {
        keywords.push_back(g_requests.At(MSG_SEARCH_FILE_REQUEST, i).GetParamString(PARAM_KEYWORD));
        texts.push_back(g_requests.At(MSG_SEARCH_FILE_REQUEST, i).GetParamString(PARAM_SEARCH_TEXT));
    }
    EXPECT_EQ(keywords, expected);
    EXPECT_EQ(texts.front(), traditional);
    EXPECT_EQ(texts.back(), simplified);
    // Nothing further: the "news" of both forms and the text without variants.
    ASSERT_TRUE(display.Click(window, CZnDialogSearch::kCloseButton));
    WaitForCommand([&](const ZnDisplayCommand& c) { return c.kind == Kind::kDestroy && c.window == window; });
    // Search returns as soon as enough requests have come, so a surplus one would pass unseen.
    // With the window destroyed the dialog starts no more, and the total can be compared exactly.
    EXPECT_EQ(g_requests.Count(MSG_SEARCH_FILE_REQUEST), expected.size());
}

TEST_F(SearchDialogTest, NoMoreThanAThousandResultsAreKept) {
    const platform::HWND window = OpenDialog(u"radio");
    const std::vector<uint32_t> cookies = Search(window, 1);
    std::vector<Found> found;
    // One channel more than the limit: hashes 1 to 1001, of which "Channel 1001" is the one that
    // must not be listed.
    for (uint64_t i = 1; i <= CZnDialogSearch::kMaxResults + 1; ++i)
        found.push_back({i, 1, u"Channel " + platform::Utf8ToUtf16(std::to_string(i))});
    ASSERT_TRUE(Report(window, cookies[0], found));
    // One more later, and one already listed that changes: only the change shows.
    ASSERT_TRUE(Report(window, cookies[0], {{5000, 1, u"Late"}, {1, 1, u"Channel 1", -1, -1, u"News"}}));
    const Rows rows = WaitForCommand([&](const ZnDisplayCommand& c) {
                          return c.kind == Kind::kSetRows && c.window == window && c.rows.size() == 1000 &&
                                 std::any_of(c.rows.begin(), c.rows.end(),
                                             [](const auto& row) { return row[kSearchColumnGenre] == u"News"; });
                      }).rows;
    for (const auto& row : rows) {
        EXPECT_NE(row[kSearchColumnName], u"Channel 1001");
        EXPECT_NE(row[kSearchColumnName], u"Late");
    }
}

TEST_F(SearchDialogTest, TheLanguageFileNamesTheDialogAndItsCaptionFollows) {
    WriteBytes(folder.File("velmora_de.ini"), "[Dialog.Search]\r\nCaption=Suche\r\n1003=Suchen\r\n"
                                              "1039=Titel;Sparte\r\n");
    {
        const auto lock = GetAppProfile().LockForWriting();
        // Set before the dialog opens, so that its window is built with the German texts.
        GetAppProfile().SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_de.ini")));
        GetAppProfile().SetLanguageCodePage(1252);
    }
    const platform::HWND window = OpenDialog(u"jazz");
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.window == window && c.control == 0 && c.text == u"jazz - Suche";
    });
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.control == CZnDialogSearch::kSearchButton && c.text == u"Suchen";
    });
    // A header text of fewer pieces keeps the other columns' own titles.
    const ZnDisplayCommand header = WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.control == CZnDialogSearch::kResultList;
    });
    // The file gives two titles and the third column stays "Bitrate". 21 is the length of the
    // three titles with their tabs: 6 + 7 + 8.
    EXPECT_EQ(header.text.substr(0, 21), u"Titel\tSparte\tBitrate\t");
    const auto lock = GetAppProfile().LockForWriting();
    GetAppProfile().SetLanguageFilePath(u"");
}

TEST_F(SearchDialogTest, EnterWhileSearchingWarnsAndTheLastItemClearsTheHistory) {
    const platform::HWND window = OpenDialog(u"Jazz");
    const std::vector<uint32_t> cookies = Search(window, 1);
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kEnter, CZnDialogSearch::kKeywordBox, {}, 0, {}, {}}));
    ASSERT_TRUE(display.WaitForModalRequests(1, kLongMs));
    EXPECT_EQ(display.ModalRequests().back().text, u"Searching is in process.");
    // Enter during a search brings up the box and starts no second search.
    EXPECT_EQ(g_requests.Count(MSG_SEARCH_FILE_REQUEST), 1u);

    // The box lists the text searched; choosing its last item empties the history.
    const ZnDisplayCommand items = WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetItems && c.control == CZnDialogSearch::kKeywordBox &&
               std::find(c.items.begin(), c.items.end(), u"Jazz") != c.items.end();
    });
    EXPECT_EQ(items.items.back(), u"<Clear History Items...>");
    EXPECT_NE(StoredHistory(), u"");
    const size_t before = display.Commands().size();
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kComboChoice, CZnDialogSearch::kKeywordBox,
                                       items.items.back(), int32_t(items.items.size() - 1), {}, {}}));
    // Searched from `before` on, since a list without "Jazz" sent before the first search would
    // match as well.
    const ZnDisplayCommand cleared = WaitForCommand(
        [&](const ZnDisplayCommand& c) {
            return c.kind == Kind::kSetItems && c.control == CZnDialogSearch::kKeywordBox &&
                   std::find(c.items.begin(), c.items.end(), u"Jazz") == c.items.end();
        },
        before);
    EXPECT_EQ(cleared.items.size(), 14u);  // the top list, the twelve presets, the clear item
    EXPECT_EQ(StoredHistory(), u"");
    ASSERT_TRUE(Progress(window, cookies[0], 100, 10));
}

} // namespace
