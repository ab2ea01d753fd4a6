/*
 * Runs the diagnosis dialog: a list of tasks, up to four parameter fields and a console text.
 * Display input records the selected row and the typed texts, and the test button runs the task
 * with what was recorded. Some tasks finish at once and print their lines; others post a request
 * to a module thread with this window as the reply address. The answers come back later through
 * OnMessage and are printed then. Controls are reached through the window mirror, which may be
 * absent, so the dialog keeps its state in its own members.
 */
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnModuleRequests.h"

#include "core/ZnAppProfile.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnPathUtils.h"
#include "core/ZnStringUtils.h"
#include "database/ZnDatabaseThread.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Format.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "ui/ZnDiagnosisDatabaseTasks.h"
#include "ui/ZnDiagnosisTasks.h"
#include "ui/ZnDisplayInput.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

// Compared with the low word of a WM_COMMAND's wParam in OnMessage.
constexpr int32_t kTestButton = 1;
constexpr int32_t kCloseButton = 2;
constexpr const char* kSupportedLocales = "/usr/share/i18n/SUPPORTED";

// The cell of each "Dump Objects" target, by the parameter's word.
const struct {
    // Must be lower case, as the parameter is lowered before the comparison.
    const char16_t* word;
    int32_t cell;
} kDumpTargets[] = {
    {u"comm", CZnGlobalModuleThread::kCommPool},
    {u"kad", CZnGlobalModuleThread::kKadNet},
    {u"file", CZnGlobalModuleThread::kFileTransceiver},
};

std::u16string Text(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

} // namespace

// A task's position is its row in the list and the value of m_selected. Its name is also the key
// that RunTask compares, so a renamed task must be changed there as well. An empty label means
// that the task does not use that field.
const std::vector<CZnDialogDiagnosis::Task>& CZnDialogDiagnosis::Tasks() {
    static const std::vector<Task> tasks = {
        {u"Test Windows Roaming", u"Test Windows Vista File Roaming", u"", u""},
        {u"Print File Attributes", u"Print File Attributes", u"Folder/File Full Path", u""},
        {u"Print Executable Path", u"Print Executable File Path", u"", u""},
        {u"Print System Directories", u"Print System Directories", u"", u""},
        {u"Dump Objects", u"Dump System Objects(Administrators Only)", u"File/Kad/Comm(or Empty for All)", u""},
        {u"MD5 Encode", u"Encoding String Using MD5 algorithm", u"Text(Case Sensitive)", u""},
        {u"Import TVANTS Sources", u"Import Channels Data From TVANTS Database", u"TVANTS DSN", u"Target Owner Name"},
        {u"Fix VM Database", u"Re-generate Publish Location of VM Database", u"VM DSN", u""},
        {u"Text To Numeric", u"Convert Text to Numeric", u"Text", u""},
        {u"Clear Kad Files and Keywords", u"Clear Kad Files and Keywords", u"", u""},
        {u"Clear Kad Configuration", u"Clear Kad Configuration", u"", u""},
        {u"Clear Boot Candidates", u"Clear Boot Candidates", u"", u""},
        {u"Bootstrap", u"Bootstrap from host", u"Host Name", u"Port"},
        {u"Size of Objects", u"Report size of common objects / classes", u"", u""},
        {u"EnumSystemLocales", u"Test function EnumSystemLocales", u"", u""},
        {u"Dump Kad Buckets", u"Dump Kad Buckets as Tree Structure", u"", u""},
    };
    return tasks;
}

CZnDialogDiagnosis::CZnDialogDiagnosis() : CZnTemplateDialog("Diagnosis") {}

// Destroys the window while this class's members and overrides still exist; once the base
// destructor runs, virtual calls no longer reach them.
CZnDialogDiagnosis::~CZnDialogDiagnosis() { Destroy(); }

bool CZnDialogDiagnosis::Open() {
    // A second call keeps the open window with its console and selection and only brings it to the
    // front.
    if (IsOpen()) {
        BringForward();
        return true;
    }
    return CreateFromTemplate();
}

void CZnDialogDiagnosis::OnInitDialog() {
    RegisterWithMessageLoop();
    // The same object can be opened again after closing, so what the last session left is cleared
    // here. A selection of -1 makes the test button do nothing until a task is picked.
    m_console.clear();
    m_selected = -1;
    m_parameters = {};
    if (CZnWindowMirror* mirror = GetMirror()) {
        std::vector<std::vector<std::u16string>> rows;
        for (const Task& task : Tasks())
            rows.push_back({task.name});
        mirror->SetRows(kTaskList, std::move(rows));
        // No task is selected yet, so all label and field pairs start hidden; ShowTask reveals
        // those that a task uses.
        for (size_t i = 0; i < kLabels.size(); ++i) {
            mirror->ShowControl(kLabels[i], false);
            mirror->ShowControl(kFields[i], false);
        }
    }
}

void CZnDialogDiagnosis::OnDisplayInput(const ZnDisplayInput& input) {
    // A selection without rows means that the list has nothing selected.
    if (input.kind == ZnDisplayInput::Kind::kSelection && input.control == kTaskList)
        ShowTask(input.rows.empty() ? -1 : input.rows.front());
    if (input.kind != ZnDisplayInput::Kind::kText)
        return;
    // The position of the field is the position of the parameter. Tasks run on these recorded
    // texts and do not read the controls. Picking another task leaves them as they are, so a text
    // typed earlier is still there for it.
    for (size_t i = 0; i < kFields.size(); ++i)
        if (kFields[i] == input.control)
            m_parameters[i] = input.text;
}

// Returns true for the messages handled here and false for the rest. In the two response messages
// wParam is an id in the message object table, not a pointer.
bool CZnDialogDiagnosis::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    switch (message) {
    case platform::WM_COMMAND:
        switch (platform::LOWORD(wParam)) {
        case kTestButton: RunSelectedTask(); return true;
        case kCloseButton: Destroy(); return true;
        case kClearButton:
            m_console.clear();
            if (CZnWindowMirror* mirror = GetMirror())
                mirror->SetText(kConsole, m_console);
            return true;
        default: return false;
        }
    case MSG_DUMP_DEBUG_INFO_RESPONSE: OnDumpDebugInfoResponse(wParam); return true;
    case MSG_REGISTER_FILE_RESPONSE: OnRegisterFileResponse(wParam); return true;
    default: return false;
    }
}

void CZnDialogDiagnosis::ShowTask(int32_t index) {
    // A row outside the list clears the selection but leaves the description and fields as last
    // shown.
    if (index < 0 || size_t(index) >= Tasks().size()) {
        m_selected = -1;
        return;
    }
    // Set before the mirror is looked up, so the task can be run even when there is nothing to
    // show it on.
    m_selected = index;
    const Task& task = Tasks()[size_t(index)];
    CZnWindowMirror* mirror = GetMirror();
    if (!mirror)
        return;
    mirror->SetText(kDescription, task.description);
    // Tasks have two labels at most. The blanks keep the later pairs hidden and give the loop an
    // entry for each label control.
    const char16_t* labels[4] = {task.label1, task.label2, u"", u""};
    for (size_t i = 0; i < kLabels.size(); ++i) {
        const std::u16string label = labels[i];
        mirror->ShowControl(kLabels[i], !label.empty());
        mirror->ShowControl(kFields[i], !label.empty());
        if (!label.empty())
            mirror->SetText(kLabels[i], label);
    }
}

// The member holds the whole console, and the control gets it anew with each line. It grows until
// the clear button is used or the dialog is opened again.
void CZnDialogDiagnosis::Print(const std::u16string& line) {
    m_console += line;
    m_console += u"\r\n";
    if (CZnWindowMirror* mirror = GetMirror())
        mirror->SetText(kConsole, m_console);
}

void CZnDialogDiagnosis::PrintLines(const std::vector<std::u16string>& lines) {
    for (const std::u16string& line : lines)
        Print(line);
}

void CZnDialogDiagnosis::RunSelectedTask() {
    if (m_selected < 0)
        return;
    // Row index to name: from here on the task is known by its name alone.
    const std::u16string name = Tasks()[size_t(m_selected)].name;
    Print(platform::Format(u"==== %s  (Begin) =====", name));
    RunTask(name, m_parameters);
    // Marks the end of the work done in this call. For a task that only posts a request, the
    // result lines follow after this one.
    Print(platform::Format(u"==== %s  (End) =====", name));
}

bool CZnDialogDiagnosis::PostToModule(int32_t cell, UINT message, CZnParamMessage* body) {
    // Takes over the body before anything can fail, so it is freed when the module is not running.
    // Callers hand over a new object and must not use it after the call.
    std::unique_ptr<CZnParamMessage> owned(body);
    CZnBaseModuleThread* module = GetRunningModule(cell);
    if (!module)
        return false;
    // A request without a body goes out as a bare message; one with a body is passed on with its
    // ownership.
    if (!owned)
        return CZnBaseThread::PostToThread(module, message, 0, 0);
    return CZnCustomThread::PostParamMessage(module, message, owned.release());
}

void CZnDialogDiagnosis::DumpObjects(const std::u16string& which) {
    for (const auto& target : kDumpTargets) {
        // An empty parameter selects all targets, "KAD" selects the kad one, and an unknown word
        // matches nothing, so no request is sent.
        if (!which.empty() && ToLowerCaseString(which) != target.word)
            continue;
        // Looked up before the body is built because the class name is read from the running
        // module; a target that is not running is passed over without a line.
        CZnBaseModuleThread* module = GetRunningModule(target.cell);
        if (!module)
            continue;
        auto* body = new CZnParamMessageWithStringList;
        body->SetParamUInt(PARAM_FLAGS, 0);
        // The window handle travels as a number and tells the module where to send its answer,
        // which arrives in OnDumpDebugInfoResponse.
        body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
        body->SetParamString(PARAM_CLASS_NAME, module->GetRuntimeClass()->GetClassName());
        PostToModule(target.cell, UINT(MSG_DUMP_DEBUG_INFO_REQUEST), body);
    }
}

// Compares the name with each task in turn; a name without a branch does nothing. Branches that
// end in PostToModule print nothing themselves and ignore its result, so a module that is not
// running leaves only the begin and end lines.
void CZnDialogDiagnosis::RunTask(const std::u16string& name, const std::array<std::u16string, 4>& parameters) {
    const std::u16string& first = parameters[0];
    if (name == u"Test Windows Roaming") {
        PrintLines(CurrentDirectoryLines());
    } else if (name == u"Print File Attributes") {
        if (first.empty())
            Print(u"ERROR: file/folder name is required.");
        else
            PrintLines(FileAttributeLines(first));
    } else if (name == u"Print Executable Path") {
        const char* home = std::getenv("HOME");
        // getenv returns null when HOME is unset, and a null pointer must not reach the string
        // conversion; the empty home leaves the path unshortened.
        PrintLines(ExecutablePathLines(GetModuleFilePath(), home ? Text(home) : std::u16string()));
    } else if (name == u"Print System Directories") {
        const ZnAppProfile& profile = GetAppProfile();
        // Held until the end of the branch, so both folders are read under the same lock.
        const auto guard = profile.LockForReading();
        Print(u"Executable Dir: " + profile.GetProgramFolder());
        Print(u"Profile Dir: " + profile.GetDataFolder());
    } else if (name == u"Dump Objects") {
        DumpObjects(first);
    } else if (name == u"MD5 Encode") {
        PrintLines(Md5Lines(first));
    } else if (name == u"Import TVANTS Sources") {
        ImportSources(first, parameters[1]);
    } else if (name == u"Fix VM Database") {
        ZnLines lines;
        ListPublishLocationRepairs(first, lines);
        PrintLines(lines);
    } else if (name == u"Text To Numeric") {
        PrintLines(TextToNumericLines(first));
    } else if (name == u"Clear Kad Files and Keywords") {
        PostToModule(CZnGlobalModuleThread::kKadNet, UINT(MSG_CLEANUP_FILES_REQUEST), nullptr);
    } else if (name == u"Clear Boot Candidates") {
        PostToModule(CZnGlobalModuleThread::kKadNet, UINT(MSG_CLEANUP_HOSTS_REQUEST), nullptr);
    } else if (name == u"Bootstrap") {
        auto* body = new CZnParamMessage;
        body->SetParamString(PARAM_HOST_NAME, first);
        // An empty or non-numeric port text is sent as 0.
        body->SetParamUInt(PARAM_HOST_PORT, uint32_t(ParsePortText(parameters[1])));
        PostToModule(CZnGlobalModuleThread::kKadNet, UINT(MSG_KAD_BOOTSTRAP_REQUEST), body);
    } else if (name == u"Size of Objects") {
        PrintLines(SizeOfObjectsLines());
    } else if (name == u"EnumSystemLocales") {
        // If the list can't be opened the text stays empty and no locale line is printed.
        std::ifstream file(kSupportedLocales);
        std::ostringstream text;
        text << file.rdbuf();
        PrintLines(LocaleLines(text.str()));
    } else if (name == u"Dump Kad Buckets") {
        auto* body = new CZnParamMessageWithStringList;
        body->SetParamUInt(PARAM_FLAGS, 0);
        body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
        // The target is fixed here, so the class name is written out, where DumpObjects asks the
        // module for it.
        body->SetParamString(PARAM_CLASS_NAME, u"CZnKadNetThread");
        PostToModule(CZnGlobalModuleThread::kKadNet, UINT(MSG_DUMP_KAD_BUCKETS_REQUEST), body);
    }
    // "Clear Kad Configuration" has no action.
}

void CZnDialogDiagnosis::ImportSources(const std::u16string& connectionString, const std::u16string& owner) {
    // The block keeps the profile locked only while the flag is read; the import that follows runs
    // without the lock.
    bool ready = false;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForReading();
        ready = profile.IsDatabaseConnected();
    }
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // A connected database is not enough: the requests go to the database module, so the global
    // thread must be running and that module must exist. When this is false, the import still
    // prints the row count but sends nothing.
    ready = ready && global.GetState() == CZnBaseModuleThread::kRunning &&
            global.GetModule(CZnGlobalModuleThread::kDatabase) != nullptr;
    // Gathered during the import and printed in one go afterwards, when the requests have already
    // been posted.
    ZnLines lines;
    ImportChannelSources(connectionString, owner, ready, lines,
                         [&](std::unique_ptr<CZnParamMessageWithFileAlias> request) {
                             // Makes the database module's answer come back to this window, where
                             // OnRegisterFileResponse prints one line for it.
                             request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
                             PostToModule(CZnGlobalModuleThread::kDatabase, UINT(MSG_REGISTER_FILE_REQUEST),
                                          request.release());
                         });
    PrintLines(lines);
}

void CZnDialogDiagnosis::OnDumpDebugInfoResponse(WPARAM wParam) {
    // The body leaves the table and is owned here, so it is freed on each way out, including when
    // it has another type.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* dump = dynamic_cast<CZnParamMessageWithStringList*>(body.get());
    if (!dump)
        return;
    // The nodes belong to the body, which stays alive until the end of the method.
    ZnStringList& lines = dump->GetLines();
    const int32_t count = int32_t(lines.GetCount());
    Print(platform::Format(u"Writing %d lines of thread %s", count, dump->GetParamString(PARAM_CLASS_NAME)));
    std::u16string chunk;
    size_t gathered = 0;
    for (auto* node = lines.GetHead(); node; node = node->next) {
        if (gathered > 0)
            chunk += u"\n";
        chunk += node->value;
        // Writes when a chunk is full or the list ends, so a shorter rest is not lost. With a
        // chunk size of 100, 250 lines would go out as 100, 100 and 50. Breaks are put between
        // lines only, not after a chunk's last one.
        if (++gathered == kDumpChunkLines || !node->next) {
            // The chunk is passed as an argument, not as the format, so a percent sign in a dumped
            // line is written as it stands.
            WriteDebugDumpFormat(u"%s", chunk);
            chunk.clear();
            gathered = 0;
        }
    }
    Print(platform::Format(u"Written %d lines", count));
}

void CZnDialogDiagnosis::OnRegisterFileResponse(WPARAM wParam) {
    // Ownership as in OnDumpDebugInfoResponse; an answer of another type is dropped without a
    // line.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* answer = dynamic_cast<CZnParamMessageWithFileAlias*>(body.get());
    if (!answer)
        return;
    const std::u16string name = answer->GetFileAlias().fileName;
    // Read as unsigned, then cast to int32_t, so that a negative code is compared and printed with
    // its sign.
    const uint32_t result = answer->GetParamUInt(PARAM_RESULT_CODE);
    if (result == 0)
        Print(platform::Format(u"Imported %s successfully.", name));
    else if (int32_t(result) == CZnDatabaseThread::kResultIncomplete)
        // The channel was registered; only a value its column cannot keep was left
        // out (the database's dump names it): not a failed import.
        Print(platform::Format(u"Imported %s with a value left out (code: %d).", name, int32_t(result)));
    else
        Print(platform::Format(u"Imported %s failed(error code: %d).", name, int32_t(result)));
}
