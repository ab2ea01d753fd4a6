/*
 * Collects what the user typed about a live stream, checks it and asks the file transceiver to
 * publish it. OK reads the controls into one ZnPublishFields, and that same snapshot is validated
 * and turned into the request. The dialog does not close when the request is posted: it waits for
 * the response message, and only a successful result ends it. On a field error or a refused
 * publication it stays open with the user's input.
 */
#include "ui/ZnDialogPublishLiveStream.h"

#include "transceiver/ZnFtResultCodes.h"
#include "core/ZnAppProfile.h"
#include "core/ZnBaseThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "ui/ZnModal.h"
#include "ui/ZnModuleRequests.h"
#include "ui/ZnSourceUrlCheck.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kLiveStreamType = 1;
// Sent only for a locked stream; see MakePublishRequest.
constexpr uint32_t kCommandStart = 2;
constexpr int32_t kStringGenres = 10003;
constexpr const char16_t* kTypeText = u"Microsoft Media Stream(MMS)";

// A field's check: the message when it is empty (0: it may be), and its limit
// with the message when it is longer.
struct FieldCheck {
    // A pointer to member lets one Check function serve every text field, so adding a field means
    // adding a table row.
    const std::u16string ZnPublishFields::*field;
    int32_t control;
    int32_t requiredMessage;
    // Counted in UTF-16 units and inclusive: with a limit of 128, a text of 128 passes and one of
    // 129 is refused.
    size_t limit;
    int32_t tooLongMessage;
};

// In the order the checks run; the type and the domain come last.
constexpr FieldCheck kFieldChecks[] = {
    {&ZnPublishFields::location, CZnDialogPublishLiveStream::kLocationEdit, 10023, 32768, 10028},
    {&ZnPublishFields::name, CZnDialogPublishLiveStream::kNameEdit, 10024, 128, 10025},
    {&ZnPublishFields::genre, CZnDialogPublishLiveStream::kGenreBox, 10026, 32, 10027},
    {&ZnPublishFields::description, CZnDialogPublishLiveStream::kDescriptionEdit, 0, 4096, 10029},
    {&ZnPublishFields::keywords, CZnDialogPublishLiveStream::kKeywordsEdit, 0, 255, 10030},
    {&ZnPublishFields::author, CZnDialogPublishLiveStream::kAuthorEdit, 0, 128, 10031},
    {&ZnPublishFields::copyright, CZnDialogPublishLiveStream::kCopyrightEdit, 0, 128, 10032},
    {&ZnPublishFields::publisher, CZnDialogPublishLiveStream::kPublisherEdit, 0, 128, 10033},
    {&ZnPublishFields::homepage, CZnDialogPublishLiveStream::kHomepageEdit, 0, 255, 10034},
};
// Kept out of the table because the type, which is not a text, is checked between the table's
// fields and this one.
constexpr FieldCheck kDomainCheck{&ZnPublishFields::domain, CZnDialogPublishLiveStream::kDomainBox, 10036, 128,
                                  10037};
constexpr int32_t kInvalidType = 10035;

// Replaces the first %1 with the limit, so a limit of 128 puts "128" into the message. A message
// without the placeholder is returned unchanged.
std::u16string WithLimit(int32_t message, size_t limit) {
    std::u16string text = GetLocalizedString(message);
    if (const size_t at = text.find(u"%1"); at != std::u16string::npos)
        text.replace(at, 2, platform::Utf8ToUtf16(std::to_string(limit)));
    return text;
}

// Reports at most one problem per field, testing emptiness, then length, then the source URL. An
// empty homepage passes because its required message is 0, while one of 256 characters gets
// message 10034 with the limit 255.
std::optional<ZnPublishFieldProblem> Check(const ZnPublishFields& fields, const FieldCheck& check) {
    const std::u16string& value = fields.*check.field;
    if (value.empty() && check.requiredMessage != 0)
        return ZnPublishFieldProblem{check.control, GetLocalizedString(check.requiredMessage)};
    if (value.size() > check.limit)
        return ZnPublishFieldProblem{check.control, WithLimit(check.tooLongMessage, check.limit)};
    // A source the transceiver could never reach would be published all the same.
    if (check.field == &ZnPublishFields::location)
        if (const int32_t problem = SourceUrlProblem(value))
            return ZnPublishFieldProblem{check.control, GetLocalizedString(problem)};
    return std::nullopt;
}

// When no separator is left, find returns npos, which min turns into the text's length, so the
// last piece needs no special case. For "a;;b" the pieces found are "a", an empty one that is
// skipped, and "b"; start then becomes 5, past the length of 4, and the loop ends. An empty text
// gives an empty list.
std::vector<std::u16string> SplitNonEmpty(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

// Gathers every problem instead of stopping at the first. The order matters to the caller, which
// gives the keyboard to the first entry's control.
std::vector<ZnPublishFieldProblem> ValidatePublishFields(const ZnPublishFields& fields) {
    std::vector<ZnPublishFieldProblem> problems;
    for (const FieldCheck& check : kFieldChecks)
        if (auto problem = Check(fields, check))
            problems.push_back(std::move(*problem));
    // The list offers a single type at index 0, so any other value is refused.
    if (fields.typeChoice != 0)
        problems.push_back({CZnDialogPublishLiveStream::kTypeList, GetLocalizedString(kInvalidType)});
    if (auto problem = Check(fields, kDomainCheck))
        problems.push_back(std::move(*problem));
    return problems;
}

// Copies the fields without checking them, so callers validate first. The names differ in places:
// the location travels as the source URL and the domain as the owner name.
std::unique_ptr<CZnParamMessage> MakePublishRequest(const ZnPublishFields& fields, platform::HWND replyWindow) {
    auto request = std::make_unique<CZnParamMessage>();
    SetReplyWindow(*request, replyWindow);
    request->SetParamUInt(PARAM_FILE_KIND, kLiveStreamType);
    request->SetParamString(PARAM_SOURCE_URL, fields.location);
    request->SetParamString(PARAM_NAME, fields.name);
    request->SetParamString(PARAM_OWNER_NAME, fields.domain);
    request->SetParamString(PARAM_GENRE, fields.genre);
    request->SetParamString(PARAM_DESCRIPTION, fields.description);
    request->SetParamString(PARAM_KEYWORDS, fields.keywords);
    request->SetParamString(PARAM_AUTHOR, fields.author);
    request->SetParamString(PARAM_COPYRIGHT, fields.copyright);
    request->SetParamString(PARAM_PUBLISHER, fields.publisher);
    request->SetParamString(PARAM_HOMEPAGE, fields.homepage);
    request->SetParamUInt(PARAM_HIDE_SOURCE, fields.hideSource ? 1 : 0);
    request->SetParamUInt(PARAM_LOCKED, fields.locked ? 1 : 0);
    // For an unlocked stream the command key is left out of the request altogether.
    if (fields.locked)
        request->SetParamUInt(PARAM_FILE_COMMAND, kCommandStart);
    return request;
}

void CZnDialogPublishLiveStream::OnInitDialog() {
    CZnWindowMirror& mirror = *Mirror();
    // The field a user types first: the type has one choice and the domain is filled.
    mirror.SetFocus(kLocationEdit);
    // The item is added before index 0 is selected, so the selection refers to an existing entry.
    mirror.SetItems(kTypeList, {kTypeText});
    mirror.SetValue(kTypeList, 0);
    std::u16string owner;
    {
        // The name is copied inside this block so that the profile's read lock is released before
        // the controls are touched.
        const ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        owner = profile.GetNodeName();
    }
    // With no node name the domain box is not filled here, and validation refuses the form if the
    // domain is still empty on OK.
    if (!owner.empty()) {
        mirror.SetItems(kDomainBox, {owner});
        mirror.SetText(kDomainBox, owner);
    }
}

void CZnDialogPublishLiveStream::OnLocalized() {
    // The genres come in the chosen language.
    if (CZnWindowMirror* mirror = Mirror())
        mirror->SetItems(kGenreBox, SplitNonEmpty(GetLocalizedString(kStringGenres), u';'));
}

// Needs a live mirror, which OnCommand has checked before calling.
ZnPublishFields CZnDialogPublishLiveStream::ReadFields() {
    const CZnWindowMirror& mirror = *Mirror();
    ZnPublishFields fields;
    fields.typeChoice = mirror.GetValue(kTypeList);
    fields.domain = mirror.GetText(kDomainBox);
    fields.location = mirror.GetText(kLocationEdit);
    fields.name = mirror.GetText(kNameEdit);
    fields.genre = mirror.GetText(kGenreBox);
    fields.description = mirror.GetText(kDescriptionEdit);
    fields.keywords = mirror.GetText(kKeywordsEdit);
    fields.author = mirror.GetText(kAuthorEdit);
    fields.copyright = mirror.GetText(kCopyrightEdit);
    fields.publisher = mirror.GetText(kPublisherEdit);
    fields.homepage = mirror.GetText(kHomepageEdit);
    fields.hideSource = mirror.GetValue(kHideSourceCheck) != 0;
    fields.locked = mirror.GetValue(kLockCheck) != 0;
    return fields;
}

// OK is not passed to the base class; the other commands are, and so is OK when there is no
// mirror.
void CZnDialogPublishLiveStream::OnCommand(int32_t id) {
    if (id != kIdOk || !Mirror()) {
        CZnModalDialog::OnCommand(id);
        return;
    }
    // Without a running transceiver nothing is checked or posted, and the dialog stays open.
    if (!GetRunningModule(CZnGlobalModuleThread::kFileTransceiver))
        return;
    const ZnPublishFields fields = ReadFields();
    const std::vector<ZnPublishFieldProblem> problems = ValidatePublishFields(fields);
    // Every field in error says so at once; the first of them has the keyboard.
    Mirror()->SetFieldError(kLocationEdit, {});
    for (const ZnPublishFieldProblem& problem : problems)
        Mirror()->SetFieldError(problem.control, problem.message);
    // If both location and name are empty, both are marked and the location gets the keyboard,
    // since it comes first in the table.
    if (!problems.empty()) {
        Mirror()->SetFocus(problems.front().control);
        return;
    }
    // This window is named as the reply window, so the result arrives in OnMessage below.
    PostModuleRequest(CZnGlobalModuleThread::kFileTransceiver, MSG_PUBLISH_FILE_REQUEST,
                      MakePublishRequest(fields, GetWindow()));
}

bool CZnDialogPublishLiveStream::OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM) {
    if (message != platform::UINT(MSG_PUBLISH_FILE_RESPONSE))
        return false;
    // An answer without its result code is dropped by the guard.
    CZnBaseThread::SafeCall([&] {
        // The message carries only a table id in wParam; Take gives up the object and the
        // unique_ptr frees it, also when the handler throws.
        std::unique_ptr<CZnParamMessage> response(GetMessageObjectTable().Take(int32_t(wParam)));
        OnPublishFileResponse(*response);
    });
    return true;
}

// A missing result code throws here and ends in the caller's guard. Both failure branches only
// show a warning, so the user can correct the fields and press OK again.
void CZnDialogPublishLiveStream::OnPublishFileResponse(const CZnParamMessage& response) {
    const uint32_t result = response.GetParamUInt(PARAM_RESULT_CODE, true);
    if (result == FT_RESULT_OK)
        EndDialog(kIdOk);
    else if (result == FT_RESULT_ALREADY_EXISTS)
        ShowWarningMessage(u"File was already published.", GetWindow());
    else
        ShowWarningMessage(u"Failed to publish file.", GetWindow());
}
