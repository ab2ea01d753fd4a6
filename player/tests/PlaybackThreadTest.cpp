// The playback thread between stand-ins for the transceiver and the comm pool and
// the fake display: play requests open, take over or bring forward player windows
// and start or stop channels; a player asks for its channel's detail every second
// and reaches the playing stage; closing stops the channel unless a key is held
// or the channel is locked; without a display no window is made.
#include "player/ZnPlaybackThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnReplyRouting.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "platform/Window.h"
#include "player/ZnAxDialogWindowsMediaPlayer.h"
#include "player/ZnDialogMediaPlayer.h"
#include "player/ZnMediaSurface.h"
#include "player/tests/PlayerTestSupport.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace player_test;
// This is an upper limit, not a delay: the waits return as soon as their condition holds, so only
// a failing test takes the full time.
constexpr auto kLongWait = std::chrono::seconds(30);
constexpr int kLongMs = 30000;
constexpr uint32_t kInit = 0;
constexpr uint32_t kStopped = 10;
constexpr uint32_t kRunning = 20;
// The number has to differ from the message ids that StandInModule handles, or Settle would count
// the wrong message.
constexpr uint32_t kMarker = 4999;  // the test's own message to the stand-in

// The tests fill this by position, so {kStopped, 1, 1} sets state, command and locked. Reordering
// the fields would change the meaning of those tests without a compile error.
struct Channel {
    uint32_t state = kStopped;
    uint32_t command = 1;
    uint32_t locked = 0;
    bool known = true;  // false: the single-file request is answered "unknown file"
    uint32_t buffered = 0;
    uint32_t localId = 0;
};

// What the stand-in modules were asked, and the channels they know.
struct World {
    // Guards the fields below, which the module threads write while the test thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint32_t, Channel> channels;
    std::vector<std::pair<uint32_t, uint32_t>> fileRequests;  // (message, file number)
    // Counts the list requests that name a reply window. Play takes a rise in this count as the
    // sign that its request has been served.
    int refreshedLists = 0;
    int markers = 0;

    // The condition runs with the mutex held, so it must read the fields directly. Calling Asked
    // from it would lock the same non-recursive mutex twice. The result is false when the time
    // runs out.
    template <class Pred>
    bool WaitFor(Pred done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return done(); });
    }
    // Takes the lock itself, so a caller must not hold it; the tests make these calls before their
    // own lock_guard. It looks at the present moment without waiting, which is why a check that
    // something was not asked needs Settle first.
    bool Asked(uint32_t message, uint32_t file) {
        std::lock_guard lock(mutex);
        return std::find(fileRequests.begin(), fileRequests.end(), std::make_pair(message, file)) != fileRequests.end();
    }
};
// The modules are made from their runtime class and cannot be handed a pointer by the test, so
// both instances and the tests meet in this global.
World g_world;

// The transceiver and the comm pool in one: it answers the file lists, the
// single-file details and the transport base, and records start and stop requests.
class StandInModule : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(StandInModule)
public:
    // The first switch picks out the messages served here before the body is taken from the table.
    // Whatever goes to the base class therefore still has its wParam handle intact.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        switch (message) {
        case platform::UINT(MSG_LIST_FILE_REQUEST):
        case platform::UINT(MSG_LIST_SINGLE_FILE_REQUEST):
        case platform::UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST):
        case platform::UINT(MSG_START_FILE_REQUEST):
        case platform::UINT(MSG_STOP_FILE_REQUEST):
        case kMarker: break;
        default: return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        }
        // Messages addressed to a window belong to the base class; the requests served here are
        // posted to the thread and carry no window.
        if (hwnd != 0)
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        result = 0;
        // Take hands the body over to this function. It is freed on return unless a case releases
        // it into PostResponse.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        std::unique_lock lock(g_world.mutex);
        switch (message) {
        case platform::UINT(MSG_LIST_FILE_REQUEST):
            // A request with a reply window is the refresh for the view that asked to play. It is
            // counted and not answered, while a request without one gets the list of channels.
            if (body->HasParam(PARAM_REPLY_WINDOW)) {
                ++g_world.refreshedLists;
                break;
            }
            for (const auto& [number, channel] : g_world.channels) {
                // The cast is unchecked: whoever sends this message without a reply window must
                // have made its body a CZnParamMessageWithList.
                CZnParamMessage& item = static_cast<CZnParamMessageWithList&>(*body).GetList().AddTail();
                item.SetParamUInt(PARAM_FILE_NUMBER, number);
                item.SetParamUInt(PARAM_LOCKED, channel.locked);
                item.SetParamUInt(PARAM_FILE_STATE, channel.state);
                item.SetParamUInt(PARAM_FILE_COMMAND, channel.command);
            }
            // The request body itself goes back as the response, so parameters the requester put
            // into it return with the list.
            PostResponse(body.release(), platform::UINT(MSG_LIST_FILE_RESPONSE));
            break;
        case platform::UINT(MSG_LIST_SINGLE_FILE_REQUEST): {
            auto* request = static_cast<CZnParamMessageWithDetail*>(body.get());
            const uint32_t number = request->GetParamUInt(PARAM_FILE_NUMBER);
            const auto it = g_world.channels.find(number);
            // A number missing from the map and a channel marked as not known are answered alike,
            // with code 15 and an untouched detail.
            if (it == g_world.channels.end() || !it->second.known) {
                request->SetParamUInt(PARAM_RESULT_CODE, 15);
            } else {
                CZnParamMessage& detail = request->GetDetail();
                detail.SetParamUInt(PARAM_FILE_NUMBER, number);
                // The name is built from a single character, so it reads properly for channels 1
                // to 9 only; 5 gives "Channel 5".
                detail.SetParamString(PARAM_DISPLAY_NAME, u"Channel " + std::u16string(1, char16_t(u'0' + number)));
                detail.SetParamUInt(PARAM_LOCKED, it->second.locked);
                detail.SetParamUInt(PARAM_FILE_STATE, it->second.state);
                detail.SetParamUInt(PARAM_BUFFERED_SECONDS, it->second.buffered);
                detail.SetParamUInt(PARAM_LOCAL_ID, it->second.localId);
                request->SetParamUInt(PARAM_RESULT_CODE, 0);
            }
            PostResponse(body.release(), platform::UINT(MSG_LIST_SINGLE_FILE_RESPONSE));
            break;
        }
        case platform::UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST):
            body->SetParamUInt(PARAM_RESULT_CODE, 0);
            body->SetParamString(PARAM_TRANSPORT_BASE_URL, u"http://127.0.0.1:15900");
            PostResponse(body.release(), platform::UINT(MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE));
            break;
        case kMarker: ++g_world.markers; break;
        // The first switch let nothing else through, so this branch sees the start and stop
        // requests. Storing the message id with the file number lets Asked tell the two apart.
        default: g_world.fileRequests.emplace_back(message, body->GetParamUInt(PARAM_FILE_NUMBER)); break;
        }
        // Unlocking first lets a woken waiter take the mutex at once. Every case above leaves by
        // break so that it reaches this notification.
        lock.unlock();
        g_world.changed.notify_all();
        return true;
    }
};
ZN_IMPLEMENT_DYNCREATE(StandInModule, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

// The view has no behaviour of its own; the tests need it only as a living window that a play
// request can name for its reply.
platform::LRESULT QuietProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

class PlaybackThreadTest : public ::testing::Test {
protected:
    // The world is emptied and the display set before the modules start, because their threads may
    // use both from then on.
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        {
            std::lock_guard lock(g_world.mutex);
            g_world.channels.clear();
            g_world.fileRequests.clear();
            g_world.refreshedLists = 0;
            g_world.markers = 0;
        }
        SetDisplayBackend(&display);
        // SetUp runs for every test, but the window class is registered for the whole process. The
        // static keeps it to a single registration.
        static const bool registered = [] {
            platform::WNDCLASSW windowClass;
            windowClass.lpfnWndProc = &QuietProc;
            windowClass.lpszClassName = u"PlaybackTestView";
            return platform::RegisterClassW(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        view = platform::CreateWindowExW(0, u"PlaybackTestView", u"", 0, 0, nullptr);
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        // One class fills two roles, so two instances run on threads of their own and record into
        // the same g_world.
        global.SetModuleClass(CZnGlobalModuleThread::kCommPool, StandInModule::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, StandInModule::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kPlayback, CZnPlaybackThread::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        // The pointers are fetched after Start and kept for posting, and are not to be used once
        // Quit has run.
        playback = global.GetModule(CZnGlobalModuleThread::kPlayback);
        transceiver = global.GetModule(CZnGlobalModuleThread::kFileTransceiver);
        ASSERT_NE(playback, nullptr);
    }
    // The modules quit first, while the display and the view still exist for windows that are
    // being closed. Only then are the backend and the view taken away.
    void TearDown() override {
        Quit();
        GetGlobalModuleThread().ClearModuleClasses();
        SetDisplayBackend(nullptr);
        platform::DestroyWindow(view);
    }
    void Quit() {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // A test may quit early to look at the result; the state check then makes the second call
        // from TearDown do nothing. This kRunning is the thread's state, not the channel state of
        // the same name above.
        if (global.GetState() == CZnBaseModuleThread::kRunning) {
            // Quit is reached only when PrepareQuit succeeded, and both share one time limit.
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
    }

    void SetChannel(uint32_t number, Channel channel) {
        std::lock_guard lock(g_world.mutex);
        g_world.channels[number] = channel;
    }
    // Plays the files and waits until the thread served the request (it then
    // asks for a refreshed list for the requesting view).
    void Play(const std::vector<int32_t>& files, bool newPlayers) {
        // The count is read before the request is posted. Read afterwards, it might already
        // include the refresh, and the wait would run into its limit.
        int before = 0;
        {
            std::lock_guard lock(g_world.mutex);
            before = g_world.refreshedLists;
        }
        auto request = std::make_unique<CZnParamMessageWithArray>();
        for (int32_t file : files)
            request->GetArray().Add(file);
        request->SetParamUInt(PARAM_NEW_PLAYER, newPlayers ? 1 : 0);
        request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(view));
        // The body is released to the queue here. A failing ASSERT in this helper leaves Play
        // only, so the test that called it carries on.
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(playback, MSG_PLAY_FILES_REQUEST, request.release()));
        ASSERT_TRUE(g_world.WaitFor([&] { return g_world.refreshedLists > before; }));
    }
    // Everything the playback thread posted to the stand-in before now has arrived.
    void Settle() {
        int before = 0;
        {
            std::lock_guard lock(g_world.mutex);
            before = g_world.markers;
        }
        // The marker goes to the transceiver's queue behind the requests already waiting there, so
        // its arrival proves that those were recorded. Without it, a check that no request was
        // made could pass merely by being early.
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(transceiver, kMarker, new CZnParamMessage));
        ASSERT_TRUE(g_world.WaitFor([&] { return g_world.markers > before; }));
    }
    // Reads the recorded commands, so windows that have since been destroyed are still listed, in
    // the order they were made. An unchanged size therefore means that no further window was
    // created.
    std::vector<platform::HWND> Created() const {
        std::vector<platform::HWND> windows;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kCreateWindow)
                windows.push_back(command.window);
        return windows;
    }
    bool Destroyed(platform::HWND window) const {
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kDestroy && command.window == window)
                return true;
        return false;
    }
    // Control 0 is the window itself, which keeps a control's text from being taken for the title.
    bool Titled(platform::HWND window, const std::u16string& title) const {
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == ZnDisplayCommand::Kind::kSetText && command.window == window && command.control == 0 &&
                command.text == title)
                return true;
        return false;
    }
    template <class Pred>
    bool WaitForDisplay(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        size_t seen = 0;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // A command may arrive between the failed check and this count. The wait would then
            // look for one command too many, so it is limited to 200 and the condition is tested
            // again in any case.
            seen = display.Commands().size();
            display.WaitForCommands(seen + 1, 200);
        }
        return true;
    }

    CZnFakeDisplayBackend display;
    CZnBaseModuleThread* playback = nullptr;
    CZnBaseModuleThread* transceiver = nullptr;
    platform::HWND view = 0;
};

TEST_F(PlaybackThreadTest, PlayingOpensAWindowAndStartsTheStoppedChannelThenOnlyBringsItForward) {
    SetChannel(5, {kStopped});
    Play({5}, false);
    ASSERT_EQ(Created().size(), 1u);
    Settle();
    EXPECT_TRUE(g_world.Asked(MSG_START_FILE_REQUEST, 5));

    Play({5}, false);
    Settle();
    EXPECT_EQ(Created().size(), 1u);
    std::lock_guard lock(g_world.mutex);
    EXPECT_EQ(g_world.fileRequests.size(), 1u);
}

TEST_F(PlaybackThreadTest, AStoppedLockedChannelOpensNoWindowInEitherMode) {
    // The third value is the lock. The two requests cover taking an existing player and asking for
    // a new one.
    SetChannel(5, {kStopped, 1, 1});
    Play({5}, false);
    Play({5}, true);
    Settle();
    EXPECT_TRUE(Created().empty());
    std::lock_guard lock(g_world.mutex);
    EXPECT_TRUE(g_world.fileRequests.empty());
}

TEST_F(PlaybackThreadTest, NewPlayersStartOnlyStoppedChannels) {
    SetChannel(5, {kInit});
    SetChannel(6, {kStopped});
    Play({5, 6}, true);
    Settle();
    EXPECT_EQ(Created().size(), 2u);
    // A channel in state kInit gets its window but no start when new players are asked for.
    // Without that flag it is started, as the test of the locked player shows.
    EXPECT_FALSE(g_world.Asked(MSG_START_FILE_REQUEST, 5));
    EXPECT_TRUE(g_world.Asked(MSG_START_FILE_REQUEST, 6));
}

TEST_F(PlaybackThreadTest, TheBottomMostUnlockedPlayerIsTakenOverAndItsRunningChannelStopped) {
    SetChannel(5, {kRunning});
    SetChannel(6, {kRunning});
    SetChannel(7, {kStopped});
    Play({5}, false);
    // The new player comes to the front and leaves that of 5 at the bottom, which makes 5 the one
    // to be taken over next.
    Play({6}, true);
    ASSERT_EQ(Created().size(), 2u);
    Play({7}, false);
    Settle();
    EXPECT_EQ(Created().size(), 2u);  // the player of 5, bottom-most, shows 7 now
    EXPECT_TRUE(g_world.Asked(MSG_STOP_FILE_REQUEST, 5));
    EXPECT_TRUE(g_world.Asked(MSG_START_FILE_REQUEST, 7));
    // The player of 6 is neither taken over nor stopped, although its channel runs too.
    EXPECT_FALSE(g_world.Asked(MSG_STOP_FILE_REQUEST, 6));
}

TEST_F(PlaybackThreadTest, APlayerOfALockedChannelOrOfTheSameRequestIsNeverTakenOver) {
    SetChannel(5, {kRunning, 1, 1});
    SetChannel(6, {kInit});
    SetChannel(7, {kInit});
    Play({5}, false);
    // The files are served from last to first. 7 finds only the locked player of 5 and opens a
    // window, then 6 finds that one and the window just made for 7, so three windows exist in the
    // end.
    Play({6, 7}, false);  // 7 makes a window; 6 may not take it over, nor 5's
    Settle();
    EXPECT_EQ(Created().size(), 3u);
    EXPECT_TRUE(g_world.Asked(MSG_START_FILE_REQUEST, 6));
    EXPECT_TRUE(g_world.Asked(MSG_START_FILE_REQUEST, 7));
}

TEST_F(PlaybackThreadTest, ClosingAChannelsPlayersLeavesTheOthers) {
    SetChannel(5, {kRunning});
    SetChannel(6, {kRunning});
    Play({5, 6}, true);
    // The handles are kept from before the close, so that the two players can be told apart
    // afterwards.
    const std::vector<platform::HWND> windows = Created();
    ASSERT_EQ(windows.size(), 2u);
    auto close = std::make_unique<CZnParamMessage>();
    close->SetParamUInt(PARAM_FILE_NUMBER, 6);
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(playback, MSG_CLOSE_PLAYER_REQUEST, close.release()));
    // Windows are made from the last file to the first: 6's is the first.
    ASSERT_TRUE(WaitForDisplay([&] { return Destroyed(windows[0]); }));
    Play({5}, false);  // the other is still there: brought forward, no new window
    EXPECT_EQ(Created().size(), 2u);
    EXPECT_FALSE(Destroyed(windows[1]));
    Settle();
    EXPECT_FALSE(g_world.Asked(MSG_STOP_FILE_REQUEST, 6));  // closing a player stops nothing

    // Quitting the modules must also destroy the players that are still open.
    Quit();
    EXPECT_TRUE(Destroyed(windows[1]));
}

TEST_F(PlaybackThreadTest, ClosingAPlayerStopsItsChannelUnlessAKeyIsHeldOrItIsLocked) {
    struct Case {
        uint32_t file;
        uint32_t locked;
        bool known;
        platform::LPARAM keys;
        bool stopped;
        bool byEsc = false;  // the window's key for Cancel instead of its close box
    };
    // The cases pair each reason for leaving the channel running with both ways of closing. Every
    // case has a file number of its own, so stop requests recorded earlier cannot answer for a
    // later one.
    const Case cases[] = {
        {1, 0, true, 0, true},
        {2, 0, true, kInputShift, false},
        {3, 0, true, kInputControl, false},
        {4, 1, true, 0, false},
        {5, 0, false, 0, false},  // closed before any detail arrived
        {6, 0, true, 0, true, true},
        {7, 0, true, kInputShift, false, true},
    };
    for (const Case& c : cases) {
        SetChannel(c.file, {kRunning, 1, c.locked, c.known});
        Play({int32_t(c.file)}, true);
        // The newest window is this case's player, since new players were asked for and earlier
        // cases waited until theirs were destroyed.
        const platform::HWND window = Created().back();
        // The title changes only after the channel's detail has arrived, and the lock is known
        // from that detail. Closing earlier would test the unknown case instead. An unknown file
        // never gets this title, so there is nothing to wait for.
        if (c.known) {
            const std::u16string title = u"Channel " + std::u16string(1, char16_t(u'0' + c.file));
            ASSERT_TRUE(WaitForDisplay([&] { return Titled(window, title); }));
        }
        if (c.byEsc) {
            // The id is read from the keys that the window registered with the display, so the
            // click below sends exactly what pressing Esc would send.
            int32_t cancel = 0;
            for (const ZnDisplayCommand& command : display.Commands())
                if (command.kind == ZnDisplayCommand::Kind::kSetAccelerators && command.window == window)
                    for (const ZnMenuItemSpec& key : command.menu)
                        cancel = key.text == u"Esc" ? key.id : cancel;
            ASSERT_EQ(cancel, 2) << "Esc is not the player's Cancel";
            ASSERT_TRUE(display.Click(window, cancel, uint32_t(c.keys)));
        } else {
            ASSERT_TRUE(display.Close(window, c.keys));
        }
        ASSERT_TRUE(WaitForDisplay([&] { return Destroyed(window); }));
        Settle();
        EXPECT_EQ(g_world.Asked(MSG_STOP_FILE_REQUEST, c.file), c.stopped) << "file " << c.file;
    }
}

TEST_F(PlaybackThreadTest, APlayerPlaysTheLocalStreamOnceTheChannelIsBufferedAndTheSurfacePlays) {
    Channel channel{kRunning};
    channel.buffered = 30;
    channel.localId = 4;
    SetChannel(9, channel);
    Play({9}, false);
    const platform::HWND window = Created().front();
    constexpr int32_t kSurface = CZnAxDialogWindowsMediaPlayer::kWindowId;
    const std::vector<std::u16string> open{media_surface::kOpen, u"mmsh://127.0.0.1:15900/4.asf"};
    ASSERT_TRUE(WaitForDisplay([&] {
        // The open command must be the first one the surface gets; a volume or mute command ahead
        // of it would fail the comparison.
        const auto commands = ControlCommands(display, window, kSurface);
        return !commands.empty() && commands.front() == open;
    }));
    // The surface reports that it plays, as the display would.
    auto playing = std::make_unique<CZnParamMessage>();
    // The fake display plays nothing, so the test itself has to report the playing state that
    // takes the player onwards.
    playing->SetParamUInt(PARAM_MESSAGE_KIND, media_surface::kEventPlayState);
    playing->SetParamUInt(PARAM_PLAY_STATE, media_surface::kPlayStatePlaying);
    ASSERT_TRUE(media_surface::PostEvent(window, kSurface, std::move(playing)));
    // A second later the curtains open: both hidden, the picture shows.
    ASSERT_TRUE(WaitForDisplay([&] {
        return LastShown(display, window, CZnDialogMediaPlayer::kLeftCurtainId) == false &&
               LastShown(display, window, CZnDialogMediaPlayer::kRightCurtainId) == false;
    }));
    EXPECT_EQ(LastShown(display, window, kSurface), true);
}

TEST_F(PlaybackThreadTest, WithoutADisplayPlayRequestsMakeNoWindowAndStartNothing) {
    // The backend is removed after the modules have started, while the fixture's own display
    // object stays and shows that nothing was sent to it. Play still returns, because the
    // refreshed list is asked for even when no window can be made.
    SetDisplayBackend(nullptr);
    SetChannel(5, {kStopped});
    Play({5}, false);
    Play({5}, true);
    Settle();
    EXPECT_TRUE(Created().empty());
    std::lock_guard lock(g_world.mutex);
    EXPECT_TRUE(g_world.fileRequests.empty());
}

TEST_F(PlaybackThreadTest, ARequestWhoseViewIsGoneGetsNoRefreshedList) {
    SetChannel(5, {kStopped});
    platform::DestroyWindow(view);
    // The request is built by hand because Play would wait for the very refresh that must not come
    // here.
    auto request = std::make_unique<CZnParamMessageWithArray>();
    request->GetArray().Add(5);
    request->SetParamUInt(PARAM_NEW_PLAYER, 0);
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(view));
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(playback, MSG_PLAY_FILES_REQUEST, request.release()));
    // With no refresh to wait for, the recorded start of channel 5 serves as the sign that the
    // request was handled.
    ASSERT_TRUE(g_world.WaitFor([&] { return !g_world.fileRequests.empty(); }));  // served: 5 started
    Settle();
    std::lock_guard lock(g_world.mutex);
    EXPECT_EQ(g_world.refreshedLists, 0);
}

} // namespace

namespace {

TEST_F(PlaybackThreadTest, AFileListNamingAnotherBodyLeavesThatBodyAlone) {
    SetChannel(5, {kStopped});
    auto* someoneElses = new CZnParamMessage;
    // The table holds the body from here on, and the handle is the only way to get it back. A
    // wrong Take by the playback thread would remove it.
    const int32_t handle = GetMessageObjectTable().Store(someoneElses);
    ASSERT_NE(handle, 0);
    auto forged = std::make_unique<CZnParamMessageWithList>();
    // The list claims that the stranger's handle is the request parked for it. The thread has to
    // notice that it never parked that one.
    forged->SetParamUInt(PARAM_PARKED_REQUEST, uint32_t(handle));
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(playback, MSG_LIST_FILE_RESPONSE, forged.release()));
    Play({5}, false);  // handled after the forged list
    // Getting the same pointer back shows that the body was neither taken nor freed. Take also
    // returns ownership, so the test releases it here.
    std::unique_ptr<CZnParamMessage> back(GetMessageObjectTable().Take(handle));
    EXPECT_EQ(back.get(), someoneElses);
    // The forged list must not disturb the next genuine request either, which opens its window as
    // usual.
    EXPECT_EQ(Created().size(), 1u);
}

} // namespace
