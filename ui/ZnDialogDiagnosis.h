#pragma once
// The diagnosis dialog, a developer's tool: a list of named tasks, up to two text
// parameters and a result console. Tasks print facts about the machine and the
// program's folders, ask module threads to dump their state into the diagnostic
// dump, compute a text identifier, convert text to numbers, and send
// maintenance and bootstrap requests to the Kad thread. Not localized.
#include "ui/ZnTemplateDialog.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CZnDialogDiagnosis : public CZnTemplateDialog {
public:
    static constexpr int32_t kTemplateId = 213;
    static constexpr int32_t kTaskList = 1039;
    static constexpr int32_t kDescription = 1050;
    static constexpr int32_t kConsole = 1027;
    static constexpr int32_t kClearButton = 1105;
    static constexpr std::array<int32_t, 4> kLabels = {1101, 1102, 1103, 1104};
    static constexpr std::array<int32_t, 4> kFields = {1047, 1048, 1049, 1051};
    static constexpr size_t kDumpChunkLines = 1000;

    struct Task {
        const char16_t* name;
        const char16_t* description;
        const char16_t* label1;
        const char16_t* label2;
    };
    static const std::vector<Task>& Tasks();

    CZnDialogDiagnosis();
    ~CZnDialogDiagnosis() override;

    // Opens the dialog on the calling thread, or brings the open one forward.
    bool Open();
    const std::u16string& GetConsole() const { return m_console; }
    // The task shown (-1: none).
    int32_t GetSelectedTask() const { return m_selected; }

protected:
    void OnInitDialog() override;
    bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                   platform::LRESULT& result) override;
    void OnDisplayInput(const ZnDisplayInput& input) override;
    void OnCloseCommand() override { Destroy(); }

private:
    void ShowTask(int32_t index);
    void RunSelectedTask();
    void RunTask(const std::u16string& name, const std::array<std::u16string, 4>& parameters);
    void Print(const std::u16string& line);
    void PrintLines(const std::vector<std::u16string>& lines);
    void DumpObjects(const std::u16string& which);
    void ImportSources(const std::u16string& connectionString, const std::u16string& owner);
    // Posts a request without a body, or with one, to the module of a cell; false
    // while the modules do not run or that module is missing.
    bool PostToModule(int32_t cell, platform::UINT message, class CZnParamMessage* body);
    void OnDumpDebugInfoResponse(platform::WPARAM wParam);
    void OnRegisterFileResponse(platform::WPARAM wParam);

    std::u16string m_console;
    int32_t m_selected = -1;
    std::array<std::u16string, 4> m_parameters;
};
