// The channel manager's Import and Export commands inside the main frame on the
// app module thread: the file dialog's answer, the requests a stand-in
// transceiver receives, and the boxes the user sees.
#include "app/ZnAppModuleThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnPartialModuleThread.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnMainFrame.h"
#include "ui/ZnVelmoraView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Upper limit for waiting on other threads; a passing run continues as soon as the awaited event
// happens.
constexpr auto kLongWait = std::chrono::seconds(30);

// The open and publish requests the transceiver gets; other requests are dropped.
struct Requests {
    // Guards `received`, which the transceiver's thread fills and the test's thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<platform::UINT, std::unique_ptr<CZnParamMessage>>> received;
};
// Global because the recorder is created from its runtime class, so a test has no instance through
// which to reach the recorded requests.
Requests g_requests;

// Registered in place of the file transceiver, so that a test can inspect what the import asks for
// without any channel being opened or published.
class RecordingTransceiver : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(RecordingTransceiver)
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd != 0 || (message != platform::UINT(MSG_OPEN_FILE_REQUEST) &&
                          message != platform::UINT(MSG_PUBLISH_FILE_REQUEST)))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // wParam is a key into the message object table. Take hands the body over to this handler,
        // which must own it so that the record can outlive the call.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        {
            std::lock_guard lock(g_requests.mutex);
            g_requests.received.emplace_back(message, std::move(body));
        }
        // Notified after the lock is released, so the woken test can take the mutex at once.
        g_requests.changed.notify_all();
        result = 0;
        return true;
    }
};
ZN_IMPLEMENT_DYNCREATE(RecordingTransceiver, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    // The step runs on a detached thread, so a start or quit that hangs fails the test instead of
    // blocking it. The promise is shared because the step may finish after this function has given
    // up, and it then still needs somewhere to store its result. On a timeout the && skips get(),
    // which would otherwise block.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

// The same arguments give the same link, so a test can write it into a file and later look for it
// in a box. `low` keeps the channel ids apart.
std::u16string Link(uint32_t low, std::u16string_view name) {
    return BuildChannelLink(UINT128(7, low), 1, u"mms://media.example/" + std::u16string(name), u"example.org", u"",
                            name);
}

// Runs the real app module and main frame against a fake display and the recording transceiver.
// Modules are started and stopped around each test, so no frame carries over to the next one.
class ChannelListImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded before the frame exists, because the tests compare the exact wording of boxes.
        LoadBuiltInStringTable(GetAppProfile());
        {
            // The record outlives a single test, so requests left by an earlier one would upset
            // the counts.
            std::lock_guard lock(g_requests.mutex);
            g_requests.received.clear();
        }
        // Installed before the modules start, so that the frame's windows are created on this
        // display and its commands can be watched.
        SetDisplayBackend(&display);
        CZnMainFrame::SetClientFactory(nullptr);  // the real channel manager view
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, RecordingTransceiver::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        CZnBaseModuleThread* app = global.GetModule(CZnGlobalModuleThread::kAppModule);
        // The frame belongs to the app module's thread, so the test posts a request and then
        // learns of the window from the display's commands.
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, MSG_SHOW_MAIN_FRAME_REQUEST, new CZnParamMessage));
        // Each round waits for one more command than the round before, then rescans the whole
        // list. The window is therefore found even when several commands arrive together.
        for (size_t seen = 0; !frame; ++seen) {
            ASSERT_TRUE(display.WaitForCommands(seen + 1, 30000));
            for (const ZnDisplayCommand& command : display.Commands())
                if (command.kind == ZnDisplayCommand::Kind::kCreateWindow && command.text == u"Velmora")
                    frame = command.window;
        }
    }
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // Quit runs only if PrepareQuit succeeds, and a refusal by either one fails the test.
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        // Removed only after the modules have quit, since their threads may use the display until
        // then, and before the fixture that owns it is destroyed.
        SetDisplayBackend(nullptr);
    }

    // Chooses the command from the frame's menu with the file dialog answering
    // `path` with filter `filterIndex`; returns the modal requests that followed.
    std::vector<ZnModalRequest> Run(int32_t command, const std::string& path, int32_t filterIndex, size_t boxes) {
        // The display keeps requests from earlier steps, so this count marks where the new ones
        // begin.
        const size_t before = display.ModalRequests().size();
        ZnModalResult chosen;
        chosen.text = platform::Utf8ToUtf16(path);
        chosen.filterIndex = filterIndex;
        // Scripted before the click, because the dialog may open on the app thread as soon as the
        // click is handled.
        display.ScriptModalAnswer(chosen);
        EXPECT_TRUE(display.Click(frame, command));
        // The extra 1 is the file dialog itself. With none before and one box expected, this waits
        // for two requests: index 0 is the dialog and index 1 the box.
        EXPECT_TRUE(display.WaitForModalRequests(before + 1 + boxes, 30000));
        std::vector<ZnModalRequest> requests = display.ModalRequests();
        requests.erase(requests.begin(), requests.begin() + ptrdiff_t(before));
        return requests;
    }
    bool WaitForRequests(size_t count) {
        std::unique_lock lock(g_requests.mutex);
        // Returns once at least `count` requests have arrived, or false after the time limit;
        // tests that need an exact number check the size afterwards.
        return g_requests.changed.wait_for(lock, kLongWait, [&] { return g_requests.received.size() >= count; });
    }

    CZnFakeDisplayBackend display;
    platform::HWND frame = 0;
};

TEST_F(ChannelListImportTest, XmlOpensOthersChannelsAndRepublishesOwnOnes) {
    TempFolder folder;
    const std::string path = folder.File("list.xml");
    // Three entries cover three outcomes: another's channel is to be opened, an unreadable link
    // skipped, and an own channel published again. Yes and no values vary in letter case on
    // purpose, as in "yes", "YES" and "Yes".
    WriteBytes(path, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<VelmoraData><ChannelList>"
                     "<Channel><PublishURL>" + platform::Utf16ToUtf8(Link(1, u"Theirs")) +
                         "</PublishURL><IsCreator>No</IsCreator><LockState>yes</LockState></Channel>"
                         "<Channel><PublishURL>not a link</PublishURL></Channel>"
                         "<Channel><PublishURL>" + platform::Utf16ToUtf8(Link(2, u"Mine")) +
                         "</PublishURL><IsCreator>YES</IsCreator><LockState>No</LockState>"
                         "<SourceLocation>mms://media.example/live</SourceLocation>"
                         "<Copyright>(c) A</Copyright><PublisherName>B</PublisherName>"
                         "<PublisherHomepage>http://c.example/</PublisherHomepage>"
                         "<HideSourceLocation>Yes</HideSourceLocation></Channel>"
                         "</ChannelList></VelmoraData>\n");
    // Filter indexes count from 1, so 2 selects the XML entry, the second in the filter string
    // checked below.
    const std::vector<ZnModalRequest> modal = Run(CZnVelmoraView::kCmdImport, path, 2, 1);
    ASSERT_GE(modal.size(), 2u);
    EXPECT_EQ(modal[0].kind, ZnModalRequest::Kind::kOpenFile);
    EXPECT_EQ(modal[0].filterIndex, 2);
    EXPECT_EQ(modal[0].filter, u"Play List Text File(*.txt);;XML File(*.xml)");
    EXPECT_EQ(modal[1].icon, ZnModalRequest::Icon::kInformation);  // the added channel, not the republished one
    EXPECT_NE(modal[1].text.find(u"Theirs:\t" + Link(1, u"Theirs")), std::u16string::npos)
        << platform::Utf16ToUtf8(modal[1].text);
    EXPECT_EQ(modal[1].text.find(u"Mine"), std::u16string::npos);

    ASSERT_TRUE(WaitForRequests(2));
    // Held to the end of the test: the bindings below refer into the vector, and a further append
    // by the recorder could move its elements.
    std::lock_guard lock(g_requests.mutex);
    ASSERT_EQ(g_requests.received.size(), 2u);
    const auto& [openId, open] = g_requests.received[0];
    EXPECT_EQ(openId, platform::UINT(MSG_OPEN_FILE_REQUEST));
    EXPECT_EQ(open->GetParamString(PARAM_DISPLAY_NAME), u"Theirs");
    EXPECT_EQ(open->GetParamUInt(PARAM_LOCKED), 1u);
    const auto& [publishId, publish] = g_requests.received[1];
    EXPECT_EQ(publishId, platform::UINT(MSG_PUBLISH_FILE_REQUEST));
    EXPECT_EQ(publish->GetParamString(PARAM_SOURCE_URL), u"mms://media.example/live");
    EXPECT_EQ(publish->GetParamString(PARAM_COPYRIGHT), u"(c) A");
    EXPECT_EQ(publish->GetParamString(PARAM_PUBLISHER), u"B");
    EXPECT_EQ(publish->GetParamString(PARAM_HOMEPAGE), u"http://c.example/");
    // The file gives this channel no description, so the request must carry an empty one.
    EXPECT_EQ(publish->GetParamString(PARAM_DESCRIPTION), u"");
    EXPECT_EQ(publish->GetParamUInt(PARAM_HIDE_SOURCE), 1u);
    EXPECT_EQ(publish->GetParamUInt(PARAM_LOCKED), 0u);
}

TEST_F(ChannelListImportTest, ALinkListOpensItsLinksButNotOneTooLongToRead) {
    TempFolder folder;
    const std::string path = folder.File("links.txt");
    // Five characters of prefix and 295 letters make a line of 300 characters, which must add
    // neither a link nor a request.
    const std::string longLine = "vm://" + std::string(295, 'A');
    // The file starts with a UTF-8 byte order mark and uses CRLF line ends. The lines that start
    // with a semicolon must not count as links, so only one link is added.
    WriteBytes(path, "\xEF\xBB\xBF;Velmora Link List\r\n;Jazz\r\n" + platform::Utf16ToUtf8(Link(3, u"Jazz")) +
                         "\r\n" + longLine + "\r\n");
    const std::vector<ZnModalRequest> modal = Run(CZnVelmoraView::kCmdImport, path, 1, 1);
    ASSERT_GE(modal.size(), 2u);
    EXPECT_NE(modal[1].text.find(u"Successfully added 1 link(s)"), std::u16string::npos);
    ASSERT_TRUE(WaitForRequests(1));
    std::lock_guard lock(g_requests.mutex);
    ASSERT_EQ(g_requests.received.size(), 1u);
    EXPECT_EQ(g_requests.received[0].second->GetParamString(PARAM_DISPLAY_NAME), u"Jazz");
}

TEST_F(ChannelListImportTest, ABrokenFileIsReportedWithItsPathAndReasonAndOpensNothing) {
    TempFolder folder;
    const std::string path = folder.File("broken.xml");
    // Both elements are left open, which makes the XML not well-formed.
    WriteBytes(path, "<VelmoraData><ChannelList>");
    const std::vector<ZnModalRequest> modal = Run(CZnVelmoraView::kCmdImport, path, 2, 1);
    ASSERT_GE(modal.size(), 2u);
    EXPECT_EQ(modal[1].icon, ZnModalRequest::Icon::kWarning);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // box begins with this text; whatever follows the reason is left open.
    EXPECT_EQ(modal[1].text.rfind(u"Failed to read file.\r\n" + platform::Utf8ToUtf16(path) + u"\r\nnot well-formed", 0),
              0u)
        << platform::Utf16ToUtf8(modal[1].text);
    std::lock_guard lock(g_requests.mutex);
    EXPECT_TRUE(g_requests.received.empty());
}

TEST_F(ChannelListImportTest, ExportingAnEmptyListSaysSoWithoutAskingForAFile) {
    TempFolder folder;
    const std::string path = folder.File("vm_export");
    // Run is not used here, as it scripts a file dialog answer and expects that dialog to come
    // first.
    const size_t before = display.ModalRequests().size();
    ASSERT_TRUE(display.Click(frame, CZnVelmoraView::kCmdExport));
    ASSERT_TRUE(display.WaitForModalRequests(before + 1, 30000));
    // This is the first request after the click, so finding a message box here shows that no file
    // dialog came before it.
    const ZnModalRequest said = display.ModalRequests()[before];
    EXPECT_EQ(said.kind, ZnModalRequest::Kind::kMessageBox);
    EXPECT_EQ(said.text, u"The list shows no channels to export.");
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

} // namespace
