// The diagnosis dialog: its text tasks, and its requests to stand-in modules.
#include "core/ZnDumpWriter.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnStringUtils.h"
#include "core/tests/TempFolder.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Utf.h"
#include "ui/ZnDiagnosisTasks.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/tests/UiTestThreads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace ui_test;
using Dialog = CZnDialogDiagnosis;

std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

TEST(DiagnosisTasksTest, FileAttributes) {
    TempFolder folder;
    WriteBytes(folder.File("plain"), "x");
    WriteBytes(folder.File(".hidden"), "x");
    WriteBytes(folder.File("locked"), "x");
    // Checked at once, because with write permission left on, the read-only case below would test
    // nothing.
    ASSERT_EQ(::chmod(folder.File("locked").c_str(), 0444), 0);
    EXPECT_EQ(FileAttributeLines(U(folder.Path().string())),
              (ZnLines{u"Attributes:", u"FILE_ATTRIBUTE_DIRECTORY"}));
    // NORMAL is reported only when no other attribute applies, as the cases around it show.
    EXPECT_EQ(FileAttributeLines(U(folder.File("plain"))), (ZnLines{u"Attributes:", u"FILE_ATTRIBUTE_NORMAL"}));
    EXPECT_EQ(FileAttributeLines(U(folder.File(".hidden"))), (ZnLines{u"Attributes:", u"FILE_ATTRIBUTE_HIDDEN"}));
    EXPECT_EQ(FileAttributeLines(U(folder.File("locked"))), (ZnLines{u"Attributes:", u"FILE_ATTRIBUTE_READONLY"}));
    EXPECT_EQ(FileAttributeLines(U(folder.File("missing"))),
              (ZnLines{u"GetFileAttributes got error 2, No such file or directory"}));
}

TEST(DiagnosisTasksTest, NumbersAndTexts) {
    // Conversion stops at the first character that is no digit and this is no error, so errno
    // stays 0.
    EXPECT_EQ(TextToNumericLines(u"12abc"), (ZnLines{u"_tstoi(\"12abc\") got 12, errno=0",
                                                     u"_tstoi64(\"12abc\") got 12, errno=0",
                                                     u"_tstof(\"12abc\") got 12.000000, errno=0"}));
    // 3000000000 is above 2147483647, so the result is held at that limit and errno becomes 34,
    // the Linux value of ERANGE. The 64-bit form below behaves alike at its own limit.
    EXPECT_EQ(TextToNumericLines(u"3000000000")[0], u"_tstoi(\"3000000000\") got 2147483647, errno=34");
    EXPECT_EQ(TextToNumericLines(u"99999999999999999999")[1],
              u"_tstoi64(\"99999999999999999999\") got 9223372036854775807, errno=34");
    const struct {
        const char16_t* text;
        // Leading blanks and trailing letters are tolerated. No digits and a number too large both
        // give 0, so 0 cannot tell a caller which happened. A negative number passes through
        // unchanged.
        int32_t port;
    } ports[] = {{u"abc", 0}, {u"80", 80}, {u" 443x", 443}, {u"", 0}, {u"99999999999", 0}, {u"-5", -5}};
    for (const auto& item : ports)
        EXPECT_EQ(ParsePortText(item.text), item.port);
    const ZnLines md5 = Md5Lines(u"abc");
    ASSERT_EQ(md5.size(), 2u);
    EXPECT_EQ(md5[0], u"Original Text: abc");
    // Lowered before comparing, so the letter case of the hex digits is left open.
    EXPECT_EQ(ToLowerCaseString(md5[1]), u"encoded text: 900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ExecutablePathLines(u"/home/u/bin/velmora", u"/home/u"),
              (ZnLines{u"Executale Path: /home/u/bin/velmora", u"UnExpanded Executale Path: $HOME/bin/velmora"}));
    // "/home/user2" begins with the same characters as "/home/u" but is another folder, so the
    // home folder is replaced only where a whole path part ends.
    EXPECT_EQ(ExecutablePathLines(u"/home/user2/v", u"/home/u")[1], u"UnExpanded Executale Path: /home/user2/v");
    // The comment and the empty line give no output, which leaves two locales. The encoding is cut
    // off and the underscore becomes a hyphen: en_US.UTF-8 turns into en-US.
    const ZnLines locales = LocaleLines("# comment\nen_US.UTF-8 UTF-8\nde_DE ISO-8859-1\n\n");
    ASSERT_EQ(locales.size(), 2u);
    EXPECT_NE(locales[0].find(u"LOCALE_SNAME: en-US,"), std::u16string::npos);
    EXPECT_NE(locales[1].find(u"LOCALE_SISO3166CTRYNAME:DE,"), std::u16string::npos);
    EXPECT_EQ(SizeOfObjectsLines().front(), u"sizeof(char)==1(0x1)");
}

class DialogDiagnosisTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display has to be in place before the dialog opens, and the watched messages and
        // module classes before the module threads start.
        SetDisplayBackend(&display);
        StandInModules::Watch({platform::UINT(MSG_DUMP_DEBUG_INFO_REQUEST), platform::UINT(MSG_CLEANUP_FILES_REQUEST),
                               platform::UINT(MSG_CLEANUP_HOSTS_REQUEST), platform::UINT(MSG_KAD_BOOTSTRAP_REQUEST),
                               platform::UINT(MSG_DUMP_KAD_BUCKETS_REQUEST), platform::UINT(MSG_REGISTER_FILE_REQUEST)});
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // The module thread object is global, so classes set earlier are removed first.
        global.ClearModuleClasses();
        for (int32_t cell : {CZnGlobalModuleThread::kCommPool, CZnGlobalModuleThread::kKadNet,
                             CZnGlobalModuleThread::kFileTransceiver, CZnGlobalModuleThread::kDatabase})
            global.SetModuleClass(cell, StandInModule::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        ASSERT_TRUE(Bounded([&] { return thread.Start(); }));
        // The dialog belongs to the thread that creates it, so it is created, read and destroyed
        // through this thread.
        thread.Run([&] {
            dialog = std::make_unique<Dialog>();
            // A failure here leaves only the lambda, not SetUp.
            ASSERT_TRUE(dialog->Open());
            window = dialog->GetWindow();
        });
    }
    void TearDown() override {
        // The dialog must be gone before its thread quits. The modules stop after that, and the
        // display is released last, while the member it points to still exists.
        thread.Run([&] { dialog.reset(); });
        EXPECT_TRUE(Bounded([&] { return thread.PrepareQuit() && thread.Quit(); }));
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
        StandInModules::Clear();
    }

    // Chooses the task, types the parameters and presses "Test"; returns the console.
    std::u16string Run(int32_t task, const std::u16string& first = u"", const std::u16string& second = u"") {
        // The order follows a user's: choosing the task comes first, since it decides which fields
        // are shown. Both fields are written every time, so no parameter is left over from an
        // earlier run.
        EXPECT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kSelection, Dialog::kTaskList, {}, 0, {task}}));
        EXPECT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kText, Dialog::kFields[0], first}));
        EXPECT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kText, Dialog::kFields[1], second}));
        EXPECT_TRUE(display.Click(window, 1));
        return Console();
    }
    std::u16string Console() {
        std::u16string console;
        // Reading on the dialog's thread avoids a race with its output. The tests also count on an
        // answer posted before this call having been handled by then.
        thread.Run([&] { console = dialog->GetConsole(); });
        return console;
    }
    static int32_t TaskIndex(const std::u16string& name) {
        for (size_t i = 0; i < Dialog::Tasks().size(); ++i)
            if (Dialog::Tasks()[i].name == name)
                return int32_t(i);
        // No task has this name; as a selection it chooses none of the tasks.
        return -1;
    }

    CZnFakeDisplayBackend display;
    WindowThread thread;
    std::unique_ptr<Dialog> dialog;
    platform::HWND window = 0;
};

TEST_F(DialogDiagnosisTest, TestWithoutATaskPrintsNothing) {
    ASSERT_TRUE(display.Click(window, 1));
    EXPECT_EQ(Console(), u"");
}

TEST_F(DialogDiagnosisTest, ATaskShowsItsDescriptionAndItsFieldsAndPrintsBetweenBeginAndEnd) {
    // A missing required parameter is reported between the two marker lines, so the task still
    // ends in the normal way.
    EXPECT_EQ(Run(TaskIndex(u"Print File Attributes")),
              u"==== Print File Attributes  (Begin) =====\r\nERROR: file/folder name is required.\r\n"
              u"==== Print File Attributes  (End) =====\r\n");
    thread.Run([&] {
        const CZnWindowMirror& mirror = *dialog->GetMirror();
        EXPECT_EQ(mirror.GetText(Dialog::kDescription), u"Print File Attributes");
        EXPECT_TRUE(mirror.IsControlShown(Dialog::kLabels[0]));
        EXPECT_EQ(mirror.GetText(Dialog::kLabels[0]), u"Folder/File Full Path");
        // The task takes one parameter, so the fields it does not use are hidden.
        EXPECT_FALSE(mirror.IsControlShown(Dialog::kFields[1]));
        EXPECT_FALSE(mirror.IsControlShown(Dialog::kFields[3]));
    });
    // Emptying the console here lets the next run be compared with its complete text.
    ASSERT_TRUE(display.Click(window, Dialog::kClearButton));
    EXPECT_EQ(Console(), u"");
    EXPECT_EQ(Run(TaskIndex(u"Clear Kad Configuration")),
              u"==== Clear Kad Configuration  (Begin) =====\r\n==== Clear Kad Configuration  (End) =====\r\n");
}

TEST_F(DialogDiagnosisTest, DumpObjectsAsksTheNamedModulesOnly) {
    // The first request is awaited alone so that index 0 is surely the one to the Kad module. The
    // name is given in lower case and still matches.
    Run(TaskIndex(u"Dump Objects"), u"kad");
    ASSERT_TRUE(StandInModules::WaitFor(1));
    Run(TaskIndex(u"Dump Objects"), u"Net");
    Run(TaskIndex(u"Dump Objects"), u"");
    ASSERT_TRUE(StandInModules::WaitFor(4));
    // Lets the dialog's thread get through what is queued before it, so that the exact count below
    // would show a fifth request.
    thread.Run([] {});
    EXPECT_EQ(StandInModules::Count(), 4u);
    ReceivedRequest kad = StandInModules::Take(0);
    EXPECT_EQ(kad.message, platform::UINT(MSG_DUMP_DEBUG_INFO_REQUEST));
    EXPECT_EQ(kad.cell, CZnGlobalModuleThread::kKadNet);
    ASSERT_NE(dynamic_cast<CZnParamMessageWithStringList*>(kad.body.get()), nullptr);
    EXPECT_EQ(kad.body->GetParamString(PARAM_CLASS_NAME), u"StandInModule");
    // The request carries the dialog's window, which is where the answer is to be delivered.
    EXPECT_EQ(kad.body->GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
    std::set<int32_t> cells;
    // The cells go into a set because the order among the modules is of no interest. Three
    // requests giving three different cells also shows that none of these modules was asked twice.
    for (size_t i = 1; i < 4; ++i)
        cells.insert(StandInModules::Take(i).cell);
    EXPECT_EQ(cells, (std::set<int32_t>{0, 2, 3}));
}

TEST_F(DialogDiagnosisTest, KadRequests) {
    // "abc" is no port number and becomes 0. The request is still sent with it, and the module has
    // to deal with that.
    Run(TaskIndex(u"Bootstrap"), u"node.example", u"abc");
    Run(TaskIndex(u"Clear Kad Files and Keywords"));
    Run(TaskIndex(u"Clear Boot Candidates"));
    ASSERT_TRUE(StandInModules::WaitFor(3));
    ReceivedRequest bootstrap = StandInModules::Take(0);
    EXPECT_EQ(bootstrap.message, platform::UINT(MSG_KAD_BOOTSTRAP_REQUEST));
    EXPECT_EQ(bootstrap.cell, CZnGlobalModuleThread::kKadNet);
    ASSERT_NE(bootstrap.body, nullptr);
    EXPECT_EQ(bootstrap.body->GetParamString(PARAM_HOST_NAME), u"node.example");
    EXPECT_EQ(bootstrap.body->GetParamUInt(PARAM_HOST_PORT), 0u);
    ReceivedRequest files = StandInModules::Take(1);
    EXPECT_EQ(files.message, platform::UINT(MSG_CLEANUP_FILES_REQUEST));
    // The cleanup requests have no parameters, so they come without a body.
    EXPECT_EQ(files.body, nullptr);
    EXPECT_EQ(StandInModules::Take(2).message, platform::UINT(MSG_CLEANUP_HOSTS_REQUEST));
}

TEST_F(DialogDiagnosisTest, ADumpIsWrittenInChunksOfAThousandLines) {
    Run(TaskIndex(u"Dump Objects"), u"file");
    ASSERT_TRUE(StandInModules::WaitFor(1));
    ReceivedRequest request = StandInModules::Take(0);
    auto* body = dynamic_cast<CZnParamMessageWithStringList*>(request.body.get());
    ASSERT_NE(body, nullptr);
    // At most 1000 lines go into one dump, so 2500 lines make three: 1000, 1000 and 500.
    for (int i = 0; i < 2500; ++i)
        body->GetLines().AddTail(u"line");
    body->SetParamUInt(PARAM_RESULT_CODE, 0);
    SetDumpDataFolder("");  // texts wait, so they can be counted
    // Pending dumps are shared by the whole process, so leftovers from before would spoil the
    // count.
    ClearPendingDumps();
    // The request itself is sent back as the answer, so it still names the window to reply to.
    // Ownership passes to the message; without the release the body would be deleted twice.
    request.body.release();
    ASSERT_TRUE(PostResponse(body, MSG_DUMP_DEBUG_INFO_RESPONSE));
    // Must come before the count, because it waits until the dialog has handled the answer and
    // produced its dumps.
    const std::u16string console = Console();
    EXPECT_EQ(PendingDumpTextCount(), 3 * 2);  // three dumps, each a kind and a text
    ClearPendingDumps();
    EXPECT_NE(console.find(u"Writing 2500 lines of thread StandInModule\r\nWritten 2500 lines\r\n"),
              std::u16string::npos);
}

TEST_F(DialogDiagnosisTest, ImportedChannelsAreRegisteredAndTheirAnswersPrinted) {
    TempFolder folder;
    const std::u16string source = U("Driver={SQLite3};Database=" + folder.File("source.db") + ";");
    {
        // The inner block closes this connection before the dialog opens the same file.
        ZnDbConnection connection;
        ASSERT_TRUE(connection.Open(source, 0)) << connection.GetLastError();
        ASSERT_TRUE(ExecuteSqlCommand(connection,
                                      u"CREATE TABLE tb_source (fd_status INTEGER, fd_title_final TEXT, "
                                      u"fd_genre_final TEXT, fd_author_final TEXT, fd_copyright_final TEXT, "
                                      u"fd_description_final TEXT, fd_publisher_final TEXT, fd_stream_location TEXT, "
                                      u"fd_audience_num INTEGER, fd_quality_evaluate REAL, fd_rate_origin INTEGER, "
                                      u"fd_hide_address_custom INTEGER, fd_keywords_admin TEXT)"));
        ASSERT_TRUE(ExecuteSqlCommand(connection, u"INSERT INTO tb_source VALUES (2, 'Jazz', '', '', '', '', '', "
                                                  u"'mms://h/jazz', 5, 1.0, 0, 0, '')"));
        ASSERT_TRUE(ExecuteSqlCommand(connection, u"INSERT INTO tb_source VALUES (2, 'Blues', '', '', '', '', '', "
                                                  u"'mms://h/blues', 5, 1.0, 0, 0, '')"));
    }
    {
        // The lock ends with this block. Held during the run, it could stop the dialog's thread as
        // soon as that needs the profile.
        const auto guard = GetAppProfile().LockForWriting();
        GetAppProfile().SetDatabaseConnected(true);
    }
    Run(TaskIndex(u"Import TVANTS Sources"), source, u"me");
    ASSERT_TRUE(StandInModules::WaitFor(2));
    // The first already registered; the second registered with a value its column
    // cannot keep left out, which is no failure.
    for (const auto& [index, code] : {std::pair{0, 31}, std::pair{1, 33}}) {
        ReceivedRequest request = StandInModules::Take(size_t(index));
        EXPECT_EQ(request.cell, CZnGlobalModuleThread::kDatabase);
        auto* registration = dynamic_cast<CZnParamMessageWithFileAlias*>(request.body.get());
        ASSERT_NE(registration, nullptr) << index;
        EXPECT_EQ(registration->GetFileAlias().ownerName, u"me");
        registration->SetParamUInt(PARAM_RESULT_CODE, uint32_t(code));
        // Released only after the last use through request, since the posted answer takes over the
        // object.
        request.body.release();
        ASSERT_TRUE(PostResponse(registration, MSG_REGISTER_FILE_RESPONSE));
    }
    // Both answers are posted before this read, so their lines are in the text.
    const std::u16string console = Console();
    EXPECT_NE(console.find(u"parsing 2 files\r\nImporting Jazz (No. 1)\r\n"), std::u16string::npos) << platform::Utf16ToUtf8(console);
    EXPECT_NE(console.find(u"Imported Jazz failed(error code: 31).\r\n"), std::u16string::npos);
    EXPECT_NE(console.find(u"Imported Blues with a value left out (code: 33).\r\n"), std::u16string::npos);
    const auto guard = GetAppProfile().LockForWriting();
    // The profile outlives this test, so the mark is put back for the tests that follow.
    GetAppProfile().SetDatabaseConnected(false);
}

} // namespace
