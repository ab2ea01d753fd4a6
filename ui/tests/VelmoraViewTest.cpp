// The channel manager view between stand-in modules and the fake display: the
// file list it asks for and merges, its filter and sort, and the requests and
// reports of its commands.
#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnReplyRouting.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnVelmoraView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr auto kLongWait = std::chrono::seconds(30);

struct Recorded {
    int32_t message = 0;
    std::unique_ptr<CZnParamMessage> body;
};

// What the stand-in modules received, and the files the transceiver lists.
struct Modules {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int32_t, std::vector<Recorded>> received;  // by cell
    std::vector<CZnParamMessage> files;
    // Raised under the mutex after the answer is posted, so a waiter that sees the new count can
    // rely on the response having been sent to the view.
    size_t listAnswers = 0;
    bool holdAnswers = false;  // list answers wait until released

    // Starts the counts afresh and frees the recorded bodies, so pointers returned by Received are
    // dead afterwards. The holdAnswers flag is left as it is.
    void Reset() {
        std::lock_guard lock(mutex);
        received.clear();
        files.clear();
        listAnswers = 0;
    }
};
Modules g_modules;

// Cell is fixed at compile time, so a module knows the key under which it records without
// searching the global table for itself.
template <int32_t Cell>
class StandInModule : public CZnPartialModuleThread {
public:
    // Answers a list request at once and records the others. On the transceiver's cell the body of
    // a list request is filled with the files and travels back as the response; a body of another
    // request is kept under the cell for Received. Messages for a window and ids outside the set
    // go to the base class.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        // Only the requests the view sends carry a parked body; other messages
        // (the first-run notice carries a thread id) go to the base.
        static const std::set<platform::UINT> kRequests = {
            MSG_LIST_FILE_REQUEST,  MSG_START_FILE_REQUEST,   MSG_STOP_FILE_REQUEST,
            MSG_DELETE_FILE_REQUEST, MSG_MODIFY_FILE_REQUEST, MSG_REFRESH_FILE_DETAIL_REQUEST,
            MSG_OPEN_FILE_REQUEST,  MSG_PLAY_FILES_REQUEST,   MSG_CLOSE_PLAYER_REQUEST,
            MSG_OPEN_CHANNEL_PROPERTIES_REQUEST, MSG_OPEN_SEARCH_DIALOG_REQUEST};
        if (hwnd != 0 || !kRequests.count(message))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        result = 0;
        // Take removes the body from the table by the id in wParam. From here on it has one owner
        // on either path: it is handed on with the response or moved into the record.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (Cell == CZnGlobalModuleThread::kFileTransceiver && message == platform::UINT(MSG_LIST_FILE_REQUEST)) {
            auto* list = dynamic_cast<CZnParamMessageWithList*>(body.get());
            std::unique_lock lock(g_modules.mutex);
            // The wait gives up the mutex while answers are held, so the test can change the flag.
            // After 30 seconds it goes on and answers anyway, so a forgotten release does not hang
            // the module.
            g_modules.changed.wait_for(lock, kLongWait, [] { return !g_modules.holdAnswers; });
            for (const CZnParamMessage& file : g_modules.files)
                list->GetList().AddTailCopy(file);
            // The reply address is copied into a message of its own, because the next call gives
            // the list body away and the address must not be read from it after that.
            CZnParamMessage address;
            address.SetParam(PARAM_REPLY_WINDOW, list->GetParam(PARAM_REPLY_WINDOW));
            PostMessageToReplyAddress(body.release(), address, platform::UINT(MSG_LIST_FILE_RESPONSE));
            ++g_modules.listAnswers;
        } else {
            std::lock_guard lock(g_modules.mutex);
            g_modules.received[Cell].push_back({int32_t(message), std::move(body)});
        }
        g_modules.changed.notify_all();
        return true;
    }
};

// These small subclasses give each template instance a plain name, under which the runtime class
// macros make it available to SetModuleClass.
class StandInTransceiver : public StandInModule<CZnGlobalModuleThread::kFileTransceiver> {
    ZN_DECLARE_RUNTIME_CLASS(StandInTransceiver)
};
ZN_IMPLEMENT_DYNCREATE(StandInTransceiver, CZnPartialModuleThread)
class StandInPlayback : public StandInModule<CZnGlobalModuleThread::kPlayback> {
    ZN_DECLARE_RUNTIME_CLASS(StandInPlayback)
};
ZN_IMPLEMENT_DYNCREATE(StandInPlayback, CZnPartialModuleThread)
class StandInAppModule : public StandInModule<CZnGlobalModuleThread::kAppModule> {
    ZN_DECLARE_RUNTIME_CLASS(StandInAppModule)
};
ZN_IMPLEMENT_DYNCREATE(StandInAppModule, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    // Shared with the detached thread, which may finish after the wait has timed out and then
    // still sets this promise. The step has to capture things that live that long.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

bool WaitUntil(const std::function<bool()>& done) {
    // Serves states that no condition variable announces, so it polls and yields. The condition is
    // tested before the deadline, so one that holds already returns at once.
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The frame as the view sees it: a window that takes WM_CLOSE.
platform::LRESULT FrameProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam) {
    if (message == platform::WM_CLOSE) {
        platform::DestroyWindow(hwnd);
        return 0;
    }
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

platform::HWND CreateFrameWindow() {
    // A window class is registered once per process, so the static keeps the first result for
    // later calls; if it failed, the caller gets a null handle.
    static const bool registered = [] {
        platform::WNDCLASSW frameClass;
        frameClass.lpfnWndProc = FrameProc;
        frameClass.lpszClassName = u"ViewTestFrame";
        return platform::RegisterClassW(frameClass) != 0;
    }();
    return registered ? platform::CreateWindowExW(0, u"ViewTestFrame", u"", 0, 0, nullptr) : 0;
}

// The defaults describe a running, unlocked file of a kind that can be played. In these tests
// state 10 is a stopped file, and kind 3 is one that cannot be opened in the player.
struct FileSpec {
    uint32_t number;
    std::u16string name;
    std::u16string genre;
    uint32_t state = 20;
    uint32_t locked = 0;
    uint32_t kind = 1;
};

// The hash is built from the number, so different numbers give different hashes and a test can
// predict the hash in a link. PARAM_NAME gets a ch prefix to differ from the display name: a row
// that shows One cannot have taken it from PARAM_NAME.
CZnParamMessage FileInfo(const FileSpec& spec) {
    CZnParamMessage file;
    file.SetParamUInt128(PARAM_FILE_HASH, UINT128(0x1000, spec.number));
    file.SetParamUInt(PARAM_FILE_NUMBER, spec.number);
    file.SetParamString(PARAM_NAME, u"ch" + spec.name);
    file.SetParamString(PARAM_OWNER_NAME, u"example.org");
    file.SetParamUInt(PARAM_FILE_KIND, spec.kind);
    file.SetParamUInt(PARAM_LOCKED, spec.locked);
    file.SetParamUInt(PARAM_FILE_STATE, spec.state);
    file.SetParamUInt(PARAM_FILE_COMMAND, 1);
    file.SetParamString(PARAM_DISPLAY_NAME, spec.name);
    file.SetParamString(PARAM_GENRE, spec.genre);
    return file;
}

class VelmoraViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        g_modules.Reset();
        SetDisplayBackend(&display);
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, StandInTransceiver::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kPlayback, StandInPlayback::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kAppModule, StandInAppModule::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        // The global module thread starts its modules after it runs itself.
        ASSERT_TRUE(WaitUntil([&] {
            for (int32_t cell : {CZnGlobalModuleThread::kFileTransceiver, CZnGlobalModuleThread::kPlayback,
                                 CZnGlobalModuleThread::kAppModule})
                if (!global.GetModule(cell) || global.GetModule(cell)->GetState() != CZnBaseModuleThread::kRunning)
                    return false;
            return true;
        }));
        ASSERT_TRUE(view.Create(0, ZnRect{0, 0, 640, 400}));
        // The view asks for its list as it opens. Taking that first answer here gives the tests a
        // known start: one answer counted and no rows.
        ASSERT_TRUE(WaitForListAnswers(1));
    }
    void TearDown() override {
        // The view goes first, while the modules still run, and the pump clears what is left in
        // this thread's queue. The display backend is unset only after the modules have quit.
        view.Destroy();
        Pump();
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
        // The profile is shared by the whole process, so the flag is set back for the next test.
        SetMediaPlayer(false);
    }

    static void SetMediaPlayer(bool registered) {
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        profile.SetMediaPlayerControlRegistered(registered);
    }

    // Handles what is queued for the view's thread (this one).
    static void Pump() {
        // PeekMessageW does not block, so this returns as soon as the queue is empty; an answer
        // that a module has yet to post is not waited for.
        platform::MSG msg{};
        while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
            platform::DispatchMessageW(&msg);
    }
    // Waits until the transceiver answered `count` list requests, then lets the
    // view take the answers.
    static bool WaitForListAnswers(size_t count) {
        std::unique_lock lock(g_modules.mutex);
        const bool answered = g_modules.changed.wait_for(lock, kLongWait, [&] { return g_modules.listAnswers >= count; });
        lock.unlock();
        Pump();
        return answered;
    }
    static size_t ListAnswers() {
        std::lock_guard lock(g_modules.mutex);
        return g_modules.listAnswers;
    }
    void SetFiles(const std::vector<FileSpec>& specs) {
        std::lock_guard lock(g_modules.mutex);
        g_modules.files.clear();
        for (const FileSpec& spec : specs)
            g_modules.files.push_back(FileInfo(spec));
    }
    void SetFileInfos(std::vector<CZnParamMessage> files) {
        std::lock_guard lock(g_modules.mutex);
        g_modules.files = std::move(files);
    }
    // The view asks for the list now and merges the answer.
    void Refresh() {
        // Read before the message is sent: the module may answer before the wait begins, and
        // counting from a later value would wait for one answer too many.
        const size_t before = ListAnswers();
        platform::SendMessageW(view.GetWindow(), MSG_REFRESH_WINDOW_NOTIFY, 0, 0);
        ASSERT_TRUE(WaitForListAnswers(before + 1));
    }
    void Command(int32_t id, uint32_t modifiers = 0) {
        platform::SendMessageW(view.GetWindow(), platform::WM_COMMAND, platform::MAKEWPARAM(platform::UINT(id), 0),
                               platform::LPARAM(modifiers));
    }
    void Notify(ZnDisplayInput input) {
        // The input goes through the window's queue, so the pump is needed before its effect can
        // be checked.
        ASSERT_TRUE(PostDisplayInput(view.GetWindow(), std::move(input)));
        Pump();
    }
    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        for (const CZnVelmoraView::Row& row : view.GetRows())
            names.push_back(row.texts[kChannelColumnName]);
        return names;
    }
    // The requests a module got so far, waiting until there are `count`.
    std::vector<const Recorded*> Received(int32_t cell, size_t count) {
        std::unique_lock lock(g_modules.mutex);
        g_modules.changed.wait_for(lock, kLongWait, [&] { return g_modules.received[cell].size() >= count; });
        // The pointers refer to the stored records, so they hold until Reset or until a further
        // request for the cell makes the vector grow. On a timeout the list is simply short, and
        // the caller's size check fails.
        std::vector<const Recorded*> out;
        for (const Recorded& recorded : g_modules.received[cell])
            out.push_back(&recorded);
        return out;
    }
    std::vector<std::u16string> MessageBoxTexts() const {
        std::vector<std::u16string> texts;
        for (const ZnModalRequest& request : display.ModalRequests())
            if (request.kind == ZnModalRequest::Kind::kMessageBox)
                texts.push_back(request.text);
        return texts;
    }
    // The rows the display was last given for the list.
    std::vector<std::vector<std::u16string>> ShownRows() const {
        std::vector<std::vector<std::u16string>> rows;
        // The command list is a history, so the last kSetRows for the list is what the display
        // shows now.
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kSetRows && command.control == CZnVelmoraView::kList)
                rows = command.rows;
        return rows;
    }

    // Members are destroyed in reverse order, so the view goes before the display and the clock.
    // Time stands still until a test calls Advance.
    platform::ManualClock clock;
    platform::ScopedClock useClock{clock};
    CZnFakeDisplayBackend display;
    CZnVelmoraView view;
};

// Names sort naturally and without regard to case, so Alpha 9 precedes alpha 10. The genres Jazz
// and jazz count as one entry, spelled as in file 1, the first of the two in the answer.
TEST_F(VelmoraViewTest, MergesTheListSortedByNameAndDropsFilesThatGo) {
    EXPECT_TRUE(view.GetRows().empty());
    SetFiles({{3, u"Zulu", u"News"}, {1, u"alpha 10", u"Jazz"}, {2, u"Alpha 9", u"jazz"}});
    Refresh();
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha 9", u"alpha 10", u"Zulu"}));
    EXPECT_EQ(view.GetGenreEntries(), (std::vector<std::u16string>{u"All (3)", u"Jazz (2)", u"News (1)"}));
    ASSERT_NE(view.FindFileRecord(3), nullptr);
    EXPECT_EQ(ShownRows().size(), 3u);

    // An answer is the whole list: files 2 and 3 are missing from it, so their rows and records
    // both go.
    SetFiles({{1, u"alpha 10", u"Jazz"}});
    Refresh();
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"alpha 10"});
    EXPECT_EQ(view.FindFileRecord(3), nullptr);

    SetFiles({});
    Refresh();
    EXPECT_TRUE(view.GetRows().empty());
    EXPECT_EQ(view.FindFileRecord(1), nullptr);
    EXPECT_EQ(view.GetGenreEntries(), std::vector<std::u16string>{u"All (0)"});
    EXPECT_TRUE(ShownRows().empty());
}

TEST_F(VelmoraViewTest, AnUnchangedListSendsTheDisplayNothing) {
    SetFiles({{1, u"One", u"Jazz"}, {2, u"Two", u"News"}});
    Refresh();
    // Commands are only ever added to the display's list here, so an equal size after two more
    // merges means that nothing was sent.
    const size_t commands = display.Commands().size();
    Refresh();
    Refresh();
    EXPECT_EQ(display.Commands().size(), commands);

    // A changed record sends the list once, with the new text.
    std::vector<CZnParamMessage> files{FileInfo({1, u"One", u"Jazz"}), FileInfo({2, u"Two", u"News"})};
    files[1].SetParamUInt(PARAM_BITRATE, 9728);
    SetFileInfos(files);
    Refresh();
    ASSERT_EQ(display.Commands().size(), commands + 1);
    // The bitrate is divided by 1024: 9728 / 1024 = 9.5.
    EXPECT_EQ(ShownRows().at(1).at(kChannelColumnBitrate), u"9.5K");
}

TEST_F(VelmoraViewTest, PaintedCellsGoToTheDisplayEncoded) {
    std::vector<CZnParamMessage> files{FileInfo({1, u"One", u"Jazz"}), FileInfo({2, u"Two", u"Jazz", 10})};
    files[0].SetParamBinary(PARAM_BUFFER_MAP, "GGGH", 4);
    files[0].SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 75);
    files[0].SetParamUInt(PARAM_QUALITY, 554);
    files[0].SetParamUInt(PARAM_QUALITY_AGE, 10);
    SetFileInfos(files);
    Refresh();
    const auto rows = ShownRows();
    ASSERT_EQ(rows.size(), 2u);
    ZnPaintedCell cell;
    ASSERT_TRUE(DecodePaintedCell(rows[0][kChannelColumnProgress], cell));
    EXPECT_EQ(cell.map, "GGGH");
    EXPECT_EQ(cell.text, u"75%");
    ASSERT_TRUE(DecodePaintedCell(rows[0][kChannelColumnQuality], cell));
    // Quality is divided by ten and cut to a whole number: 554 / 10 = 55.
    EXPECT_EQ(cell.value, 55);
    EXPECT_EQ(cell.text, u"Normal");
    EXPECT_EQ(rows[1][kChannelColumnProgress], u"Stopped");  // a stopped file keeps its state text
    // The view's own row keeps the map as hex codes, 47 for G and 48 for H; the painted form is
    // made on the way to the display.
    EXPECT_EQ(view.GetRows()[0].texts[kChannelColumnProgress], u"47474748");
}

TEST_F(VelmoraViewTest, AStoppedChannelShowsNoQualityOrAudienceButKeepsItsIcon) {
    std::vector<CZnParamMessage> files{FileInfo({1, u"Running", u"Jazz"}), FileInfo({2, u"Stopped", u"Jazz", 10})};
    for (CZnParamMessage& file : files) {
        file.SetParamUInt(PARAM_QUALITY, 900);
        file.SetParamUInt(PARAM_QUALITY_AGE, 10);
        file.SetParamUInt(PARAM_AUDIENCE_COUNT, 7);
        file.SetParamUInt(PARAM_AUDIENCE_AGE, 10);
    }
    SetFileInfos(files);
    Refresh();
    const auto rows = ShownRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0][kChannelColumnQuality], u"");
    EXPECT_NE(rows[0][kChannelColumnAudience], u"");
    EXPECT_EQ(rows[1][kChannelColumnQuality], u"");
    EXPECT_EQ(rows[1][kChannelColumnAudience], u"");
    // The icons go to the display with the rows: neither owned nor locked, good signal.
    std::vector<int32_t> icons;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == ZnDisplayCommand::Kind::kSetRows && command.control == CZnVelmoraView::kList)
            icons = command.rowIcons;
    EXPECT_EQ(icons, (std::vector<int32_t>{279, 279}));
}

TEST_F(VelmoraViewTest, TheViewMenuSetsTheListsStyle) {
    const std::pair<int32_t, ZnListStyle> choices[] = {{CZnVelmoraView::kCmdViewIcon, ZnListStyle::kIcon},
                                                       {CZnVelmoraView::kCmdViewSmallIcon, ZnListStyle::kSmallIcon},
                                                       {CZnVelmoraView::kCmdViewList, ZnListStyle::kList},
                                                       {CZnVelmoraView::kCmdViewReport, ZnListStyle::kReport}};
    for (const auto& [command, style] : choices) {
        Command(command);
        int32_t shown = -1;
        for (const ZnDisplayCommand& sent : display.Commands())
            if (sent.kind == ZnDisplayCommand::Kind::kSetListStyle && sent.control == CZnVelmoraView::kList)
                shown = sent.value;
        EXPECT_EQ(shown, int32_t(style)) << command;
        EXPECT_EQ(view.GetListStyle(), style);
    }
}

TEST_F(VelmoraViewTest, ARecordWithoutItsNameChangesNothingAndIsReported) {
    SetFiles({{1, u"One", u"Jazz"}});
    Refresh();
    std::vector<CZnParamMessage> files{FileInfo({1, u"One", u"Jazz"}), FileInfo({2, u"Two", u"Jazz"}),
                                       FileInfo({3, u"Three", u"Jazz"})};
    // Leaves file 2 with a number and a genre but no name. File 3 after it is intact and still
    // does not appear: one bad record rejects the whole answer, and the rows from the last good
    // one remain.
    files[1].RemoveAll();
    files[1].SetParamUInt(PARAM_FILE_NUMBER, 2);
    files[1].SetParamString(PARAM_GENRE, u"Jazz");
    SetFileInfos(files);
    Refresh();
    EXPECT_EQ(view.FindFileRecord(2), nullptr);
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"One"});
    // The next good list merges as usual.
    SetFiles({{1, u"One", u"Jazz"}, {3, u"Three", u"Jazz"}});
    Refresh();
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"One", u"Three"}));
}

// Filtering runs from the fast timer once the input has been quiet for 200 ms, so the test moves
// the clock by hand and sends the timer message itself. A file stays visible if its genre equals
// the chosen one and the typed text occurs in, for example, its name or description; both
// comparisons ignore case.
TEST_F(VelmoraViewTest, FilterWaitsForQuietTypingAndMatchesGenreAndText) {
    std::vector<CZnParamMessage> files{FileInfo({1, u"Cup Final", u"SPORTS"}), FileInfo({2, u"League", u"Sports"}),
                                       FileInfo({3, u"Cup Talk", u"Sports Extra"}), FileInfo({4, u"Cup News", u"News"})};
    files[1].SetParamString(PARAM_DESCRIPTION, u"The Cup round");
    SetFileInfos(files);
    Refresh();
    ASSERT_EQ(view.GetGenreEntries(),
              (std::vector<std::u16string>{u"All (4)", u"News (1)", u"SPORTS (2)", u"Sports Extra (1)"}));
    // Index 2 is SPORTS (2), counting from All at 0. It matches SPORTS and Sports but not Sports
    // Extra, which hides file 3; the genre News hides file 4.
    Notify({ZnDisplayInput::Kind::kValue, CZnVelmoraView::kGenreCombo, {}, 2});
    const auto tick = [&](uint32_t ms) {
        clock.Advance(ms);
        platform::SendMessageW(view.GetWindow(), platform::WM_TIMER, CZnVelmoraView::kTimerFastTick, 0);
    };
    tick(199);
    EXPECT_TRUE(view.GetHiddenFiles().empty());  // not before 200 ms of quiet
    tick(1);
    EXPECT_EQ(view.GetHiddenFiles(), (std::set<uint32_t>{3, 4}));
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cup Final", u"League"}));

    // Each change restarts the quiet time. The last text is followed by 50 + 100 + 50 ms, so the
    // filter is due at the third of these ticks, and the blanks around cup do not count.
    for (const char16_t* typed : {u"c", u"cu", u" cup "}) {
        Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, typed});
        tick(50);
        EXPECT_EQ(view.GetHiddenFiles(), (std::set<uint32_t>{3, 4}));
    }
    tick(100);
    EXPECT_EQ(view.GetHiddenFiles(), (std::set<uint32_t>{3, 4}));
    tick(50);
    EXPECT_EQ(view.GetHiddenFiles(), (std::set<uint32_t>{3, 4}));  // "cup" is in League's description
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u"final"});
    tick(200);
    // League has final in neither its name nor its description, so file 2 joins the hidden ones.
    EXPECT_EQ(view.GetHiddenFiles(), (std::set<uint32_t>{2, 3, 4}));
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"Cup Final"});
    // Words that match no channel: the list is empty and says why over its rows.
    const auto hintShown = [&] {
        // Walks the show and hide commands in order; the latest decides, and a label that got
        // neither counts as hidden.
        bool shown = false;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.control == CZnVelmoraView::kNothingMatchesLabel &&
                (command.kind == ZnDisplayCommand::Kind::kShowControl ||
                 command.kind == ZnDisplayCommand::Kind::kHideControl))
                shown = command.kind == ZnDisplayCommand::Kind::kShowControl;
        return shown;
    };
    EXPECT_FALSE(hintShown());
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u"no such words"});
    tick(200);
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(hintShown());

    // Cleared: every file is back, in order.
    Notify({ZnDisplayInput::Kind::kValue, CZnVelmoraView::kGenreCombo, {}, 0});
    // Both conditions have to be lifted: entry 0 chosen above is All, and an empty text matches
    // each file.
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u""});
    tick(200);
    EXPECT_TRUE(view.GetHiddenFiles().empty());
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cup Final", u"Cup News", u"Cup Talk", u"League"}));
    EXPECT_FALSE(hintShown());
}

TEST_F(VelmoraViewTest, AHiddenFileThatGoesDoesNotComeBackWhenTheFilterClears) {
    SetFiles({{1, u"Jazz One", u"Jazz"}, {2, u"News One", u"News"}});
    Refresh();
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u"jazz"});
    clock.Advance(200);
    platform::SendMessageW(view.GetWindow(), platform::WM_TIMER, CZnVelmoraView::kTimerFastTick, 0);
    ASSERT_EQ(view.GetHiddenFiles(), std::set<uint32_t>{2});

    // The answer lacks file 2 while the filter hides it. The file has to be forgotten although it
    // has no row, or clearing the filter would bring a closed file back.
    SetFiles({{1, u"Jazz One", u"Jazz"}});  // the hidden file is closed meanwhile
    Refresh();
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u""});
    clock.Advance(200);
    platform::SendMessageW(view.GetWindow(), platform::WM_TIMER, CZnVelmoraView::kTimerFastTick, 0);
    EXPECT_EQ(Names(), std::vector<std::u16string>{u"Jazz One"});
    EXPECT_EQ(view.FindFileRecord(2), nullptr);
}

TEST_F(VelmoraViewTest, GenreSelectionFollowsItsKeyAndClearsWhenTheGenreGoes) {
    SetFiles({{1, u"One", u"Jazz"}, {2, u"Two", u"News"}});
    Refresh();
    Notify({ZnDisplayInput::Kind::kValue, CZnVelmoraView::kGenreCombo, {}, 2});  // News
    SetFiles({{1, u"One", u"Jazz"}, {2, u"Two", u"News"}, {3, u"Three", u"Blues"}});
    Refresh();
    // Blues sorts in before Jazz, so the entries are All, Blues, Jazz, News, and the selection
    // moves from 2 to 3 with its genre.
    EXPECT_EQ(view.GetGenreEntries()[3], u"News (1)");
    EXPECT_EQ(view.GetGenreSelection(), 3);
    // Only a count changes (a channel deleted, one added): the entries are new, the
    // choice is the same entry, and the display shows it again, not "All".
    SetFiles({{1, u"One", u"Jazz"}, {2, u"Two", u"News"}, {3, u"Three", u"Blues"}, {4, u"Four", u"News"}});
    Refresh();
    EXPECT_EQ(view.GetGenreEntries()[3], u"News (2)");
    EXPECT_EQ(view.GetGenreSelection(), 3);
    // -2 means that no value was sent since the last new items, and differs from -1, the value for
    // no selection. Reading the commands in order proves that a kSetValue follows the last
    // kSetItems.
    int32_t shown = -2;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.control == CZnVelmoraView::kGenreCombo && command.kind == ZnDisplayCommand::Kind::kSetItems)
            shown = -2;  // new items: the display chose the first
        else if (command.control == CZnVelmoraView::kGenreCombo && command.kind == ZnDisplayCommand::Kind::kSetValue)
            shown = command.value;
    EXPECT_EQ(shown, 3);
    // News has no file left, so its entry goes and the selection becomes -1 rather than falling to
    // another genre.
    SetFiles({{1, u"One", u"Jazz"}});
    Refresh();
    EXPECT_EQ(view.GetGenreSelection(), -1);
}

TEST_F(VelmoraViewTest, SortStateFromHeaderAndMenu) {
    std::vector<CZnParamMessage> files{FileInfo({1, u"Stopped", u"A", 10}), FileInfo({2, u"Half", u"A"}),
                                       FileInfo({3, u"Full", u"A"})};
    files[1].SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 50);
    files[2].SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 90);
    SetFileInfos(files);
    Refresh();
    // Progress starts descending: 90, 50 and then the stopped file. A second click on the same
    // column turns the order round.
    Notify({ZnDisplayInput::Kind::kHeaderClick, CZnVelmoraView::kList, {}, kChannelColumnProgress});
    EXPECT_EQ(view.GetSortColumn(), kChannelColumnProgress);
    EXPECT_FALSE(view.IsSortAscending());
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Full", u"Half", u"Stopped"}));
    Notify({ZnDisplayInput::Kind::kHeaderClick, CZnVelmoraView::kList, {}, kChannelColumnProgress});
    EXPECT_TRUE(view.IsSortAscending());
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Stopped", u"Half", u"Full"}));

    Notify({ZnDisplayInput::Kind::kHeaderClick, CZnVelmoraView::kList, {}, kChannelColumnBitrate});
    EXPECT_TRUE(view.IsSortAscending());  // a header click on Bitrate starts ascending
    // Sorting by name first moves the sort off Bitrate, so the next command is a change of column
    // and not a repeat.
    Command(CZnVelmoraView::kCmdSortName);
    Command(CZnVelmoraView::kCmdSortBitrate);
    EXPECT_FALSE(view.IsSortAscending());  // the menu's Bitrate sorts descending
    EXPECT_TRUE(view.IsSortAuto());

    // Choosing a direction turns auto off, and the direction then survives a change of column.
    // With auto back on, Quality returns to descending.
    Command(CZnVelmoraView::kCmdSortAscending);
    EXPECT_FALSE(view.IsSortAuto());
    Command(CZnVelmoraView::kCmdSortQuality);
    EXPECT_EQ(view.GetSortColumn(), kChannelColumnQuality);
    EXPECT_TRUE(view.IsSortAscending());  // keeps ascending with auto off
    Command(CZnVelmoraView::kCmdSortAuto);
    EXPECT_TRUE(view.IsSortAuto());
    EXPECT_FALSE(view.IsSortAscending());

    // The header's mark follows.
    const auto commands = display.Commands();
    const auto mark = std::find_if(commands.rbegin(), commands.rend(), [](const ZnDisplayCommand& c) {
        return c.kind == ZnDisplayCommand::Kind::kSetSortMark;
    });
    ASSERT_NE(mark, commands.rend());
    EXPECT_EQ(mark->column, kChannelColumnQuality);
    EXPECT_FALSE(mark->ascending);
}

TEST_F(VelmoraViewTest, RowCommandsPostRequestsAndReportRefusedFiles) {
    std::vector<FileSpec> specs;
    // Files 1 to 3 are locked already and are named ChB, ChC and ChD, as 'A' + 1 is B. Of the 20
    // selected, 17 are left to be locked.
    for (uint32_t i = 1; i <= 20; ++i)
        specs.push_back({i, u"Ch" + std::u16string(1, char16_t(u'A' + i)), u"Jazz", 20, i <= 3 ? 1u : 0u});
    SetFiles(specs);
    Refresh();
    Notify({ZnDisplayInput::Kind::kSelection, CZnVelmoraView::kList, {}, 0, {}, {}, view.GetAllFileNumbers()});
    ASSERT_EQ(view.GetSelectedFileNumbers().size(), 20u);
    Command(CZnVelmoraView::kCmdLock);
    // The module records on its own thread, hence the wait for 17. The checks then show that a
    // locked file got no request, as each number is above 3.
    const auto locks = Received(CZnGlobalModuleThread::kFileTransceiver, 17);
    ASSERT_EQ(locks.size(), 17u);
    for (const Recorded* lock : locks) {
        EXPECT_EQ(lock->message, MSG_MODIFY_FILE_REQUEST);
        EXPECT_EQ(lock->body->GetParamUInt(PARAM_LOCKED), 1u);
        EXPECT_EQ(lock->body->GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(view.GetWindow()));
        EXPECT_GT(lock->body->GetParamUInt(PARAM_FILE_NUMBER), 3u);
    }
    ASSERT_EQ(MessageBoxTexts().size(), 1u);
    EXPECT_EQ(MessageBoxTexts()[0], u"The following 3 file(s) couldn't be locked.\r\n\r\n"
                                    u"ChB (already locked)\r\nChC (already locked)\r\nChD (already locked)");

    // Stop on a locked running channel only reports; Delete on a stopped one
    // asks the transceiver and closes its player.
    g_modules.Reset();
    SetFiles({{1, u"Locked", u"Jazz", 20, 1}, {2, u"Stopped", u"Jazz", 10, 0}});
    Refresh();
    view.SelectFiles({1});
    Command(CZnVelmoraView::kCmdStop);
    EXPECT_EQ(MessageBoxTexts().back(),
              u"The following 1 file(s) couldn't be stopped.\r\n\r\nLocked (locked: unlock it first)");
    // The commands that cannot act on the selection are greyed: on the locked
    // running channel only Lock; on the stopped unlocked one Stop and Unlock.
    const auto enabled = [&] {
        // The result follows the order of this id list, and the expected vectors are written in
        // the same order.
        std::vector<int32_t> commands;
        for (int32_t id : {CZnVelmoraView::kCmdOpenInBackground, CZnVelmoraView::kCmdStop, CZnVelmoraView::kCmdDelete,
                           CZnVelmoraView::kCmdLock, CZnVelmoraView::kCmdUnlock, CZnVelmoraView::kCmdProperties})
            if (view.IsCommandEnabled(id))
                commands.push_back(id);
        return commands;
    };
    EXPECT_EQ(enabled(), (std::vector<int32_t>{CZnVelmoraView::kCmdUnlock, CZnVelmoraView::kCmdProperties}));
    // Delete of a locked channel says it is locked without asking first.
    const size_t boxes = MessageBoxTexts().size();
    Command(CZnVelmoraView::kCmdDelete);
    ASSERT_EQ(MessageBoxTexts().size(), boxes + 1);
    EXPECT_EQ(MessageBoxTexts().back(),
              u"The following 1 file(s) couldn't be deleted.\r\n\r\nLocked (locked: unlock it first)");
    view.SelectFiles({2});
    EXPECT_EQ(enabled(), (std::vector<int32_t>{CZnVelmoraView::kCmdOpenInBackground, CZnVelmoraView::kCmdDelete,
                                               CZnVelmoraView::kCmdLock, CZnVelmoraView::kCmdProperties}));
    view.SelectFiles({});
    EXPECT_EQ(enabled(), std::vector<int32_t>{});
    // Delete asks first: Cancel (or no answer) deletes nothing.
    view.SelectFiles({2});
    // No answer is scripted yet, so the question counts as cancelled and nothing is posted.
    Command(CZnVelmoraView::kCmdDelete);
    EXPECT_EQ(MessageBoxTexts().back(), u"Delete the 1 selected channel(s) from the list?");
    EXPECT_TRUE(display.ModalRequests().back().withCancel);
    ZnModalResult ok;
    display.ScriptModalAnswer(ok);
    Command(CZnVelmoraView::kCmdDelete);
    // Received returns the requests since Reset, so a size of 1 also shows that Stop, the refused
    // Delete and the cancelled one posted nothing to the transceiver.
    const auto deletes = Received(CZnGlobalModuleThread::kFileTransceiver, 1);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]->message, MSG_DELETE_FILE_REQUEST);
    const auto closes = Received(CZnGlobalModuleThread::kPlayback, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]->message, MSG_CLOSE_PLAYER_REQUEST);
    EXPECT_EQ(closes[0]->body->GetParamUInt(PARAM_FILE_NUMBER), 2u);
}

TEST_F(VelmoraViewTest, OpenPlayerSendsPlayableFilesAndReportsTheOthers) {
    SetFiles({{1, u"Live", u"Jazz"}, {2, u"Other", u"Jazz", 20, 0, 3}, {3, u"Locked", u"Jazz", 10, 1}});
    Refresh();
    view.SelectFiles({1, 2, 3});
    // Without the player control both unlocked files are unsupported, whatever their kind. The
    // locked one is reported in a box of its own.
    Command(CZnVelmoraView::kCmdOpenPlayer);  // no player control
    EXPECT_EQ(MessageBoxTexts().at(0),
              u"The following 2 unsupported file(s) couldn't be opened.\r\n\r\nLive\r\nOther");
    EXPECT_EQ(MessageBoxTexts().at(1),
              u"The following 1 file(s) couldn't be opened due to being locked.\r\n\r\nLocked");

    SetMediaPlayer(true);
    ZnDisplayInput doubleClick{ZnDisplayInput::Kind::kDoubleClick, CZnVelmoraView::kList};
    doubleClick.modifiers = kInputShift;
    // The double click acts on the selection of three files, of which file 1 alone can be played:
    // file 2 is of kind 3 and file 3 is locked.
    Notify(doubleClick);
    const auto plays = Received(CZnGlobalModuleThread::kPlayback, 1);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0]->message, MSG_PLAY_FILES_REQUEST);
    const auto* array = dynamic_cast<const CZnParamMessageWithArray*>(plays[0]->body.get());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetArray().GetCount(), 1);
    EXPECT_EQ(array->GetArray()[0], 1);
    EXPECT_EQ(array->GetParamUInt(PARAM_NEW_PLAYER), 1u);  // Shift held with the double click
}

TEST_F(VelmoraViewTest, PropertiesAndSearchGoToTheAppModule) {
    SetFiles({{1, u"One", u"Sports"}, {2, u"Two", u"News"}});
    Refresh();
    view.SelectFiles({2, 1});
    Command(CZnVelmoraView::kCmdProperties);
    Notify({ZnDisplayInput::Kind::kValue, CZnVelmoraView::kGenreCombo, {}, 2});
    Notify({ZnDisplayInput::Kind::kText, CZnVelmoraView::kFilterCombo, u"  cup "});
    // The button takes the genre and the text as they stand, without the quiet time, for the clock
    // does not move here. The two are joined by a blank, the genre in lower case and the text
    // trimmed: sports cup. The menu's search sends no text.
    Command(CZnVelmoraView::kSearchButton);
    Command(CZnVelmoraView::kCmdSearch);
    const auto requests = Received(CZnGlobalModuleThread::kAppModule, 3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]->message, MSG_OPEN_CHANNEL_PROPERTIES_REQUEST);
    const auto* array = dynamic_cast<const CZnParamMessageWithArray*>(requests[0]->body.get());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetArray().GetCount(), 2);
    EXPECT_EQ(array->GetArray()[0], 1);  // in list order: One, Two
    EXPECT_EQ(requests[1]->message, MSG_OPEN_SEARCH_DIALOG_REQUEST);
    EXPECT_EQ(requests[1]->body->GetParamString(PARAM_SEARCH_TEXT), u"sports cup");
    EXPECT_FALSE(requests[2]->body->HasParam(PARAM_SEARCH_TEXT));
}

TEST_F(VelmoraViewTest, CopyAndPasteLinks) {
    SetFiles({{1, u"One", u"Jazz"}});
    Refresh();
    view.SelectFiles({1});
    Command(CZnVelmoraView::kCmdCopyLink);
    std::u16string copied;
    ASSERT_TRUE(GetClipboardText(copied));
    CZnParamMessage parsed;
    ASSERT_TRUE(ParseChannelLink(copied, parsed));
    // FileInfo built this hash from file number 1, so the link carries the file's own hash.
    EXPECT_EQ(parsed.GetParamUInt128(PARAM_FILE_HASH), UINT128(0x1000, 1));

    // Twelve new links, one of them with blanks around it, and the copied one.
    std::u16string pasted = u"  " + copied + u"  \r\nnot a link\r\n";
    // The values 10 to 21 give twelve names, newa to newl, and hashes that differ from those of
    // FileInfo, so none counts as a duplicate.
    for (uint32_t i = 10; i < 22; ++i)
        pasted += BuildChannelLink(UINT128(0x2000, i), 1, u"new" + std::u16string(1, char16_t(u'a' + i - 10)),
                                   u"example.org", u"Jazz", u"") +
                  u"\r\n";
    ASSERT_TRUE(SetClipboardText(pasted));
    Command(CZnVelmoraView::kCmdPasteLink);
    const auto opens = Received(CZnGlobalModuleThread::kFileTransceiver, 12);
    ASSERT_EQ(opens.size(), 12u);
    EXPECT_EQ(opens[0]->message, MSG_OPEN_FILE_REQUEST);
    EXPECT_FALSE(opens[0]->body->HasParam(PARAM_REPLY_WINDOW));
    const std::vector<std::u16string> boxes = MessageBoxTexts();
    // The line that is not a link gets no box: one box is for the added links and one for the
    // duplicates. The first is cut short, hence the dots at its end.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind(u"Successfully added 12 link(s):\r\n\r\nnewa:\t", 0), 0u);
    EXPECT_EQ(boxes[0].substr(boxes[0].size() - 5), u"\r\n...");
    EXPECT_EQ(boxes[1].rfind(u"Ignored 1 duplicated link(s):\r\n\r\nOne:\t", 0), 0u);
}

TEST_F(VelmoraViewTest, ResizingKeepsTheControlsAnchoredAndTheColumnsInProportion) {
    // Searches from the back for the latest command of this kind for the control; a default
    // command means that there was none.
    const auto last = [&](ZnDisplayCommand::Kind kind, int32_t control) {
        const auto commands = display.Commands();
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->kind == kind && it->control == control)
                return *it;
        return ZnDisplayCommand{};
    };
    // At the template's own size the controls are where the template puts them.
    const auto created = last(ZnDisplayCommand::Kind::kCreateWindow, 0).controls;
    const auto templateRect = [&](int32_t id) {
        for (const ZnControlSpec& control : created)
            if (control.id == id)
                return control.rect;
        return ZnRect{};
    };
    const ZnRect listBefore = templateRect(CZnVelmoraView::kList);
    const ZnRect searchBefore = templateRect(CZnVelmoraView::kSearchButton);
    ASSERT_GT(listBefore.width, 0);
    // The view grows from 640 x 400 by 200 and 100. The list takes up both, while the search
    // button moves with the right edge.
    view.SetRect(ZnRect{0, 0, 840, 500});
    const ZnRect list = last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kList).rect;
    EXPECT_EQ(list.width, listBefore.width + 200);
    EXPECT_EQ(list.height, listBefore.height + 100);
    EXPECT_EQ(last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kSearchButton).rect.x, searchBefore.x + 200);
    const ZnRect genre = last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kGenreCombo).rect;
    EXPECT_EQ(genre.x, 50);
    EXPECT_EQ(genre.width, 200 + 100);  // its right edge moves by half the change
    const std::vector<int32_t> widths = last(ZnDisplayCommand::Kind::kSetColumnWidths, CZnVelmoraView::kList).widths;
    ASSERT_EQ(widths.size(), 7u);
    // 20 pixels are kept back and the rest is shared by weight, here 200 and 80 out of a sum of
    // 640.
    EXPECT_EQ(widths[0], 200 * (list.width - 20) / 640);
    EXPECT_EQ(widths[1], 80 * (list.width - 20) / 640);

    // Very narrow: the labels go, the two boxes share the row before the button
    // without touching; wide again, the labels are back.
    const auto shown = [&](int32_t id) {
        const auto commands = display.Commands();
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->control == id && (it->kind == ZnDisplayCommand::Kind::kShowControl ||
                                      it->kind == ZnDisplayCommand::Kind::kHideControl))
                return it->kind == ZnDisplayCommand::Kind::kShowControl;
        // A control that no command has shown or hidden counts as visible.
        return true;
    };
    view.SetRect(ZnRect{0, 0, 220, 300});
    EXPECT_FALSE(shown(1077));
    EXPECT_FALSE(shown(1078));
    const ZnRect narrowGenre = last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kGenreCombo).rect;
    const ZnRect narrowFilter = last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kFilterCombo).rect;
    const ZnRect narrowSearch = last(ZnDisplayCommand::Kind::kMove, CZnVelmoraView::kSearchButton).rect;
    EXPECT_EQ(narrowGenre.x, 8);
    EXPECT_GT(narrowGenre.width, 0);
    // The comparisons are strict, so at least one pixel stays free between the boxes and before
    // the button, which itself ends within the 220 pixels.
    EXPECT_LT(narrowGenre.x + narrowGenre.width, narrowFilter.x);
    EXPECT_LT(narrowFilter.x + narrowFilter.width, narrowSearch.x);
    EXPECT_LE(narrowSearch.x + narrowSearch.width, 220);
    view.SetRect(ZnRect{0, 0, 640, 400});
    EXPECT_TRUE(shown(1077));
    EXPECT_TRUE(shown(1078));
}

TEST_F(VelmoraViewTest, ThePopupMenuOffersTheFileOrTheListCommands) {
    SetFiles({{1, u"One", u"Jazz"}});
    Refresh();
    const auto lastMenu = [&] {
        const auto commands = display.Commands();
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (it->kind == ZnDisplayCommand::Kind::kPopupMenu)
                return it->menu;
        return std::vector<ZnMenuItemSpec>{};
    };
    // The rectangle gives the point of the click and has no size. Notify takes its input by value,
    // so the same input serves twice.
    ZnDisplayInput menu{ZnDisplayInput::Kind::kContextMenu, CZnVelmoraView::kList};
    menu.rect = ZnRect{300, 200, 0, 0};
    Notify(menu);
    std::vector<ZnMenuItemSpec> items = lastMenu();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].text, u"View");  // nothing selected: the List popup
    ASSERT_FALSE(items[0].items.empty());
    EXPECT_EQ(items[0].items[0].id, CZnVelmoraView::kCmdViewIcon);

    view.SelectFiles({1});
    Notify(menu);
    items = lastMenu();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].id, CZnVelmoraView::kCmdOpenPlayer);
}

TEST_F(VelmoraViewTest, RefreshWaitsWhileTheFrameIsHiddenAndRepliesToAGoneViewAreDropped) {
    // The fixture's view could add list requests of its own, so it goes before the child is made.
    // TearDown destroys it again, so Destroy has to allow a second call.
    view.Destroy();
    const platform::HWND frame = CreateFrameWindow();
    ASSERT_NE(frame, 0u);
    CZnVelmoraView child;
    ASSERT_TRUE(child.Create(frame, ZnRect{0, 0, 400, 300}));
    ASSERT_TRUE(WaitForListAnswers(2));  // the view asks once as it opens
    const auto timerTick = [&] {
        platform::SendMessageW(child.GetWindow(), platform::WM_TIMER, CZnVelmoraView::kTimerRefreshWindow, 0);
    };
    child.SetParentShown(false);
    timerTick();  // a tick that comes while the frame is hidden asks nothing
    child.SetParentShown(true);  // shown again: the rows are asked for at once
    ASSERT_TRUE(WaitForListAnswers(3));
    timerTick();
    ASSERT_TRUE(WaitForListAnswers(4));
    platform::SendMessageW(child.GetWindow(), MSG_REFRESH_WINDOW_NOTIFY, 0, 0);  // the frame's: always asks
    ASSERT_TRUE(WaitForListAnswers(5));
    // SetUp and the child's opening make 2 answers, showing the frame again 3, the visible tick 4
    // and the notification 5. A request from the hidden tick would have pushed the count beyond
    // that.
    EXPECT_EQ(ListAnswers(), 5u);  // the hidden frame's tick asked nothing

    // Esc in the view closes the frame.
    platform::SendMessageW(child.GetWindow(), platform::WM_COMMAND, 2, 0);
    Pump();
    EXPECT_FALSE(platform::IsWindow(frame));

    SetFiles({{1, u"One", u"Jazz"}});
    {
        std::lock_guard lock(g_modules.mutex);
        // Holds the module inside its answer, so the view is sure to be gone when the response is
        // posted.
        g_modules.holdAnswers = true;
    }
    // Taken before the request parks its body. The module takes that body out again, so the count
    // returns to this value only if the response for the gone window leaves no body behind.
    const size_t parked = GetMessageObjectTable().ParkedCount();
    platform::SendMessageW(child.GetWindow(), MSG_REFRESH_WINDOW_NOTIFY, 0, 0);
    child.Destroy();  // before the answer arrives
    {
        std::lock_guard lock(g_modules.mutex);
        // Changed under the mutex, so the module cannot miss it between testing the flag and
        // starting to wait.
        g_modules.holdAnswers = false;
    }
    g_modules.changed.notify_all();
    ASSERT_TRUE(WaitForListAnswers(6));
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
}

} // namespace
