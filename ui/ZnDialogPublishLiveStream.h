#pragma once
// The "Publish Live Stream" dialog: describes a new channel whose source is a
// media server and asks the stream transceiver to publish it. What the user typed
// is checked (required fields, length limits, a usable source URL) before anything
// is sent, and what is wrong is said beside its field; a refused or failed
// publish leaves the dialog open with what was typed.
#include "ui/ZnModalDialog.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CZnParamMessage;

// What the publish dialog's fields hold.
struct ZnPublishFields {
    int32_t typeChoice = 0;  // the entry chosen in the type list; only the first is valid
    std::u16string domain;
    std::u16string location;
    std::u16string name;
    std::u16string genre;
    std::u16string description;
    std::u16string keywords;
    std::u16string author;
    std::u16string copyright;
    std::u16string publisher;
    std::u16string homepage;
    bool hideSource = false;
    bool locked = false;
};

// What a failed check found: the field's control and the message to show beside
// it (localized, "%1" replaced by the limit).
struct ZnPublishFieldProblem {
    int32_t control = 0;
    std::u16string message;
    bool operator==(const ZnPublishFieldProblem&) const = default;
};
// The first check each field fails, in the order the checks run (the fields from
// the top, then the type and the domain); empty when they all pass. The source
// URL must also be an address the transceiver can serve.
std::vector<ZnPublishFieldProblem> ValidatePublishFields(const ZnPublishFields& fields);
// The publish request for fields that passed, answered to `replyWindow`.
std::unique_ptr<CZnParamMessage> MakePublishRequest(const ZnPublishFields& fields, platform::HWND replyWindow);

class CZnDialogPublishLiveStream : public CZnModalDialog {
public:
    static constexpr int32_t kTemplateId = 207;
    static constexpr int32_t kTypeList = 1061;
    static constexpr int32_t kDomainBox = 1062;
    static constexpr int32_t kLocationEdit = 1057;
    static constexpr int32_t kNameEdit = 1058;
    static constexpr int32_t kGenreBox = 1059;
    static constexpr int32_t kDescriptionEdit = 1050;
    static constexpr int32_t kKeywordsEdit = 1056;
    static constexpr int32_t kAuthorEdit = 1048;
    static constexpr int32_t kCopyrightEdit = 1049;
    static constexpr int32_t kPublisherEdit = 1051;
    static constexpr int32_t kHomepageEdit = 1052;
    static constexpr int32_t kHideSourceCheck = 1053;
    static constexpr int32_t kLockCheck = 1060;

    CZnDialogPublishLiveStream() : CZnModalDialog("PublishLiveStream", kTemplateId) {}

protected:
    void OnInitDialog() override;
    void OnLocalized() override;
    void OnCommand(int32_t id) override;
    bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    ZnPublishFields ReadFields();
    void OnPublishFileResponse(const CZnParamMessage& response);
};
