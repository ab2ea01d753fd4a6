// The open and publish live-stream dialogs run modally on a thread of their own,
// as on the channel manager's thread; the user types through the display, and a
// stand-in transceiver takes the publish request.
#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnReplyRouting.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "platform/Window.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDialogOpenLiveStream.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The same limit in two forms: a chrono duration for the standard waits and milliseconds for the
// platform and display ones. It bounds a hang and is no delay, since the waits end as soon as
// their condition holds.
constexpr auto kLongWait = std::chrono::seconds(30);
constexpr int kLongMs = 30000;
using Kind = ZnDisplayCommand::Kind;
using InputKind = ZnDisplayInput::Kind;

// Carries requests from the transceiver's thread to the test's thread. The mutex guards the
// vector, which owns the messages until the next SetUp clears it.
struct Published {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<CZnParamMessage>> requests;
    // Counts what has arrived since the last clear, not since the call. The condition is tested
    // before sleeping, so a request that came early is not missed; false means that time ran out.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return requests.size() >= count; });
    }
};
// At namespace scope because the test hands the module thread a class, not an object, and so has
// no instance of its own from which to read the requests.
Published g_published;

class PublishStandInTransceiver : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(PublishStandInTransceiver)
public:
    // Takes the publish request when it comes as a thread message, that is with no window.
    // Everything else goes on to the base class, so the module's other messages keep their normal
    // handling.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd != 0 || message != platform::UINT(MSG_PUBLISH_FILE_REQUEST))
            return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // The message carries a key in wParam, not a pointer. Take gives the object behind it,
        // which the unique_ptr owns from here on.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        {
            // The inner block frees the mutex before the notification, so that a woken waiter does
            // not at once block on it again.
            std::lock_guard lock(g_published.mutex);
            g_published.requests.push_back(std::move(body));
        }
        g_published.changed.notify_all();
        result = 0;
        return true;
    }
};
ZN_IMPLEMENT_DYNCREATE(PublishStandInTransceiver, CZnPartialModuleThread)

bool Bounded(std::function<bool()> step) {
    // Shared between this call and the detached thread: after a time-out this function returns
    // while the step may still run, and the promise must still exist when the step sets it.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    // The order matters: get() would block without a limit, so it is reached only once the result
    // is ready. A step that times out therefore counts as false, like one that fails.
    return result.wait_for(kLongWait) == std::future_status::ready && result.get();
}

// Runs a dialog's DoModal on a thread of its own; Wait gives what it returned.
class ModalThread {
public:
    // The thread starts at once and stores into this object, so the object must outlive it. The
    // dialog's result goes through m_result; the 0 returned is merely the thread's exit code.
    explicit ModalThread(std::function<int32_t()> run) {
        m_handle = platform::CreateThread([this, run = std::move(run)] {
            m_result = run();
            return 0u;
        }, 0, &m_id);
    }
    // Covers a test that leaves early through a failed ASSERT. Tests declare the dialog before its
    // ModalThread, so this wait runs before the dialog is destroyed.
    ~ModalThread() {
        if (m_handle)
            Wait();
    }
    // To be called once: it closes the handle and sets it to 0, which also tells the destructor
    // that nothing is left to wait for.
    int32_t Wait() {
        EXPECT_EQ(platform::WaitForSingleObject(m_handle, kLongMs), platform::WAIT_OBJECT_0);
        platform::CloseHandle(m_handle);
        m_handle = 0;
        return m_result;
    }

private:
    platform::HANDLE m_handle = 0;
    platform::DWORD m_id = 0;
    // Atomic because the modal thread writes it and the test's thread reads it.
    std::atomic<int32_t> m_result{0};
};

class LiveStreamDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // What an earlier test (or an earlier run of this one) had published.
            std::lock_guard lock(g_published.mutex);
            g_published.requests.clear();
        }
        ZnAppProfile& profile = GetAppProfile();
        {
            // One write lock covers both the string table and the node name. The name comes back
            // in the publish test as the text of the domain box and as the owner name in the
            // request.
            const auto lock = profile.LockForWriting();
            LoadBuiltInStringTable(profile);
            profile.SetNodeName(u"example.org");
        }
        SetDisplayBackend(&display);
    }
    void TearDown() override {
        // Set by StartTransceiver alone; tests that never started the modules have nothing to
        // stop.
        if (started) {
            CZnGlobalModuleThread& global = GetGlobalModuleThread();
            // Quit is tried only if PrepareQuit succeeds, and both run under the time limit, so a
            // module that does not stop fails the test instead of hanging it.
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
            global.ClearModuleClasses();
        }
        SetDisplayBackend(nullptr);
    }
    void StartTransceiver() {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, PublishStandInTransceiver::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        // A failed ASSERT returns from this function, so the flag is set only after a successful
        // start.
        started = true;
    }
    // Gives the first matching command at or after index `from`, whether it is already recorded or
    // still to come. On a time-out it records a failure and returns an empty command, since ASSERT
    // cannot be used in a function that returns a value.
    ZnDisplayCommand WaitForCommand(const std::function<bool(const ZnDisplayCommand&)>& match, size_t from = 0) {
        for (size_t seen = from;;) {
            const std::vector<ZnDisplayCommand> commands = display.Commands();
            for (size_t i = seen; i < commands.size(); ++i)
                if (match(commands[i]))
                    return commands[i];
            // Commands already looked at are not tested again. With 5 scanned, the wait is for a
            // sixth. The time limit applies to each such wait, not to the whole search.
            seen = commands.size();
            if (!display.WaitForCommands(seen + 1, kLongMs)) {
                ADD_FAILURE() << "the display did not get the command";
                return {};
            }
        }
    }
    // The window of that title made after the first `from` commands.
    platform::HWND WaitForWindow(const std::u16string& title, size_t from = 0) {
        return WaitForCommand([&](const ZnDisplayCommand& c) {
                   return c.kind == Kind::kCreateWindow && c.text == title;
               }, from).window;
    }
    void Type(platform::HWND window, int32_t control, const std::u16string& text) {
        // The text is the field's whole new content, not an addition: typing again into the same
        // field replaces what was there.
        ASSERT_TRUE(display.Input(window, {InputKind::kText, control, text, 0, {}, {}}));
    }
    // Clicks OK and waits for what it says is wrong beside the fields: each
    // field's control and words, from the top field down (`count` of them).
    using Said = std::pair<int32_t, std::u16string>;
    std::vector<Said> OkSaysAll(platform::HWND window, size_t count) {
        // Taken before the click, so that notes left by an earlier OK are not counted as answers
        // to this one.
        const size_t before = display.Commands().size();
        EXPECT_TRUE(display.Click(window, CZnModalDialog::kIdOk));
        std::vector<Said> notes;
        for (;;) {
            const std::vector<ZnDisplayCommand> commands = display.Commands();
            // Each round collects again from `before`, so the list is emptied first; otherwise
            // notes found in the last round would appear twice.
            notes.clear();
            for (size_t i = before; i < commands.size(); ++i)
                if (commands[i].kind == Kind::kSetFieldError && commands[i].window == window &&
                    !commands[i].text.empty())
                    notes.push_back({commands[i].control, commands[i].text});
            // Stops at `count` notes or when no further command comes in time. Too few or too many
            // in the snapshot both fail the size check below.
            if (notes.size() >= count || !display.WaitForCommands(commands.size() + 1, kLongMs))
                break;
        }
        // A refused OK must leave the dialog open, so this is checked on every such click.
        EXPECT_TRUE(platform::IsWindow(window));
        EXPECT_EQ(notes.size(), count);
        return notes;
    }
    Said OkSays(platform::HWND window) {
        const std::vector<Said> notes = OkSaysAll(window, 1);
        // With no note, an empty pair makes the caller's comparison fail, where front() on an
        // empty vector would be undefined.
        return notes.empty() ? Said() : notes.front();
    }
    static void Answer(const CZnParamMessage& request, const std::function<void(CZnParamMessage&)>& fill) {
        // The answer starts as a copy of the request, and `fill` adds or changes parameters. The
        // request itself stays untouched and supplies the reply address, so a test can answer the
        // same one several times.
        auto answer = std::make_unique<CZnParamMessage>(request);
        fill(*answer);
        ASSERT_TRUE(PostMessageToReplyAddress(answer.release(), request, MSG_PUBLISH_FILE_RESPONSE));
    }

    CZnFakeDisplayBackend display;
    bool started = false;
};

TEST_F(LiveStreamDialogsTest, OpenGivesTheTypedLinksOnlyOnOk) {
    const std::u16string typed = BuildChannelLink(UINT128(1, 1), 1, u"One", u"example.org", u"", u"") + u"\r\n" +
                                 BuildChannelLink(UINT128(1, 2), 1, u"Two", u"example.org", u"", u"");
    for (const int32_t button : {CZnModalDialog::kIdOk, CZnModalDialog::kIdCancel}) {
        // Both rounds open a window of the same title. Searching from here finds this round's
        // window and not the closed one of the round before.
        const size_t before = display.Commands().size();
        CZnDialogOpenLiveStream dialog;
        ModalThread thread([&] { return dialog.DoModal(); });
        const platform::HWND window = WaitForWindow(u"Add Live Stream", before);
        Type(window, CZnDialogOpenLiveStream::kLinksEdit, typed);
        ASSERT_TRUE(display.Click(window, button));
        EXPECT_EQ(thread.Wait(), button);
        // The same text was typed in both rounds, so the empty result after Cancel shows that the
        // dialog does not hand over text that was not confirmed.
        EXPECT_EQ(dialog.GetText(), button == CZnModalDialog::kIdOk ? typed : u"");
        EXPECT_FALSE(platform::IsWindow(window));
    }
}

TEST_F(LiveStreamDialogsTest, OpenNamesTheLineThatIsNoLinkAndStaysOpen) {
    // It has the right prefix, so its refusal below shows that the prefix alone does not make a
    // line a link.
    const std::u16string link = u"vm://AAAA";  // no record inside
    CZnDialogOpenLiveStream dialog;
    ModalThread thread([&] { return dialog.DoModal(); });
    const platform::HWND window = WaitForWindow(u"Add Live Stream");
    const UINT128 id(1, 2);
    const std::u16string good = BuildChannelLink(id, 1, u"One", u"example.org", u"News", u"");
    Type(window, CZnDialogOpenLiveStream::kLinksEdit, good + u"\r\n\r\nnot a link\r\n" + good);
    EXPECT_EQ(OkSays(window), std::make_pair(CZnDialogOpenLiveStream::kLinksEdit,
                                             std::u16string(u"Line 3 is not a channel link. Links begin with vm:// "
                                                            u"and are pasted whole, one a line.")));
    Type(window, CZnDialogOpenLiveStream::kLinksEdit, good + u"\n" + link);
    EXPECT_EQ(OkSays(window).second.substr(0, 7), u"Line 2 ");
    // Corrected, OK gives the links.
    Type(window, CZnDialogOpenLiveStream::kLinksEdit, good + u"\n \n");
    ASSERT_TRUE(display.Click(window, CZnModalDialog::kIdOk));
    EXPECT_EQ(thread.Wait(), CZnModalDialog::kIdOk);
    // The text comes back exactly as typed, with its blank lines; the check does not tidy it.
    EXPECT_EQ(dialog.GetText(), good + u"\n \n");
    EXPECT_TRUE(display.ModalRequests().empty());
}

TEST_F(LiveStreamDialogsTest, PublishChecksTheFieldsAndStaysOpenUntilPublished) {
    // Must come before OK is clicked: while the modules do not run, the dialog ignores that
    // button.
    StartTransceiver();
    CZnDialogPublishLiveStream dialog;
    ModalThread thread([&] { return dialog.DoModal(); });
    const platform::HWND window = WaitForWindow(u"Publish Live Stream");
    // Filled: the one type, the node's domain, the genres once localized.
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetItems && c.control == CZnDialogPublishLiveStream::kTypeList &&
               c.items == std::vector<std::u16string>{u"Microsoft Media Stream(MMS)"};
    });
    WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetText && c.control == CZnDialogPublishLiveStream::kDomainBox &&
               c.text == u"example.org";
    });
    const ZnDisplayCommand genres = WaitForCommand([&](const ZnDisplayCommand& c) {
        return c.kind == Kind::kSetItems && c.control == CZnDialogPublishLiveStream::kGenreBox;
    });
    ASSERT_EQ(genres.items.size(), 12u);
    // The position matters as well as the word: the choices made below pass index 6 together with
    // "Radio".
    EXPECT_EQ(genres.items[6], u"Radio");

    // Nothing typed: every required field says so beside itself, and nothing is sent.
    EXPECT_EQ(OkSaysAll(window, 3),
              (std::vector<Said>{{CZnDialogPublishLiveStream::kLocationEdit, u"Invalid Location."},
                                 {CZnDialogPublishLiveStream::kNameEdit, u"Name is required."},
                                 {CZnDialogPublishLiveStream::kGenreBox, u"Genre is required."}}));
    Type(window, CZnDialogPublishLiveStream::kNameEdit, u"Jazz");
    ASSERT_TRUE(display.Input(window, {InputKind::kComboChoice, CZnDialogPublishLiveStream::kGenreBox, u"Radio", 6,
                                       {}, {}}));
    // 99999 is above 65535. Name and genre are filled by now, so the port gives the single note
    // that OkSays expects.
    Type(window, CZnDialogPublishLiveStream::kLocationEdit, u"mms://127.0.0.1:99999/live");
    EXPECT_EQ(OkSays(window), Said(CZnDialogPublishLiveStream::kLocationEdit,
                                   u"Source URL's port must be a number from 1 to 65535."));
    Type(window, CZnDialogPublishLiveStream::kLocationEdit, u"mms://127.0.0.1:1755/live");
    // One character more than the 128 allowed, with the location now valid, so that only the name
    // is refused.
    Type(window, CZnDialogPublishLiveStream::kNameEdit, std::u16string(129, u'n'));
    EXPECT_EQ(OkSays(window), Said(CZnDialogPublishLiveStream::kNameEdit,
                                   u"Name is too long. Please specify no more than 128 characters."));
    EXPECT_TRUE(display.ModalRequests().empty());
    Type(window, CZnDialogPublishLiveStream::kNameEdit, u"Jazz");
    ASSERT_TRUE(display.Input(window, {InputKind::kComboChoice, CZnDialogPublishLiveStream::kGenreBox, u"Radio", 6,
                                       {}, {}}));
    ASSERT_TRUE(display.Input(window, {InputKind::kValue, CZnDialogPublishLiveStream::kLockCheck, {}, 1, {}, {}}));
    ASSERT_TRUE(display.Click(window, CZnModalDialog::kIdOk));
    // The request is recorded on the transceiver's thread, so the test must wait for it after the
    // click.
    ASSERT_TRUE(g_published.WaitFor(1));
    // Refers to the message itself, which g_published owns, so it stays usable for the answers
    // below.
    const CZnParamMessage& request = *g_published.requests[0];
    EXPECT_EQ(request.GetParamString(PARAM_SOURCE_URL), u"mms://127.0.0.1:1755/live");
    EXPECT_EQ(request.GetParamString(PARAM_NAME), u"Jazz");
    EXPECT_EQ(request.GetParamString(PARAM_GENRE), u"Radio");
    EXPECT_EQ(request.GetParamString(PARAM_OWNER_NAME), u"example.org");
    EXPECT_EQ(request.GetParamUInt(PARAM_FILE_COMMAND), 2u);
    // The dialog gives its own window as the reply address, which is how the answers posted below
    // reach it.
    EXPECT_EQ(request.GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));

    // An answer without its result is dropped; "already published" keeps the
    // dialog open; success ends it with OK.
    const size_t boxes = display.ModalRequests().size();
    // If this answer raised a box of its own, the count of boxes + 1 at the end would not hold.
    Answer(request, [](CZnParamMessage&) {});
    Answer(request, [](CZnParamMessage& a) { a.SetParamUInt(PARAM_RESULT_CODE, 35); });
    ASSERT_TRUE(display.WaitForModalRequests(boxes + 1, kLongMs));
    EXPECT_EQ(display.ModalRequests().back().text, u"File was already published.");
    // Posted to the same dialog after the refusal, which shows that an "already published" answer
    // does not end the wait for a result.
    Answer(request, [](CZnParamMessage& a) { a.SetParamUInt(PARAM_RESULT_CODE, 0); });
    EXPECT_EQ(thread.Wait(), CZnModalDialog::kIdOk);
    EXPECT_EQ(display.ModalRequests().size(), boxes + 1);
}

TEST_F(LiveStreamDialogsTest, PublishDoesNothingWhileTheModulesDoNotRun) {
    // StartTransceiver is left out on purpose, so `started` stays false and TearDown stops
    // nothing.
    CZnDialogPublishLiveStream dialog;
    ModalThread thread([&] { return dialog.DoModal(); });
    const platform::HWND window = WaitForWindow(u"Publish Live Stream");
    // Nothing typed, yet no check runs: OK is ignored, and Cancel still ends it.
    ASSERT_TRUE(display.Click(window, CZnModalDialog::kIdOk));
    // Follows the OK click without a wait between them. Had OK ended the dialog, DoModal would
    // have returned kIdOk instead of kIdCancel.
    ASSERT_TRUE(display.Click(window, CZnModalDialog::kIdCancel));
    EXPECT_EQ(thread.Wait(), CZnModalDialog::kIdCancel);
    EXPECT_TRUE(display.ModalRequests().empty());
}

} // namespace
