#pragma once
// The connection list of one channel: every connection the stream transceiver
// holds for it (media servers, peers both ways, local players), one row each,
// asked for every second and brought up to date in place. Rows keep their place
// while their connection lasts; a cell is rewritten only when its text changed;
// the Buffer column is drawn as a bar of the connection's buffer map.
// Owned by the app module thread, one dialog per channel.
#include "ui/ZnTemplateDialog.h"
#include "ui/ZnWindowLocalization.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CZnParamMessage;

class CZnDialogFileServentDetail : public CZnTemplateDialog {
public:
    static constexpr int32_t kTemplateId = 244;
    static constexpr int32_t kList = 1070;
    static constexpr platform::UINT_PTR kRefreshTimer = 105;
    static constexpr uint32_t kRefreshMs = 1000;
    static constexpr int32_t kBufferColumn = 5;
    static constexpr size_t kRowKeyCount = 27;

    CZnDialogFileServentDetail(uint32_t fileNumber, std::u16string displayName);
    ~CZnDialogFileServentDetail() override;

    // Opens the dialog on the calling thread (its owner) and sends the first request.
    bool Create();
    uint32_t GetFileNumber() const { return m_fileNumber; }
    const std::u16string& GetDisplayName() const { return m_displayName; }
    // The rows as shown (one text per column) and each row's connection number.
    const std::vector<std::vector<std::u16string>>& GetRows() const { return m_rows; }
    const std::vector<uint64_t>& GetRowIds() const { return m_rowIds; }
    // The row keys in the order the answer is read, and the column of each (-1: none).
    static const std::array<int32_t, kRowKeyCount>& RowKeys();
    static int32_t ColumnOfKey(int32_t key);

    // Asks the transceiver for the connections; nothing while it does not run.
    void SendQuery();

protected:
    void OnInitDialog() override;
    bool OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                   platform::LRESULT& result) override;
    void OnDisplayInput(const ZnDisplayInput& input) override;

private:
    void OnQueryFileServentDetailResponse(platform::WPARAM wParam);
    // Reads one connection's row into `rows`; throws when a row key is missing.
    static void MergeRow(const CZnParamMessage& row, std::vector<std::vector<std::u16string>>& rows,
                         std::vector<uint64_t>& ids);
    void UpdateTitle();

    const uint32_t m_fileNumber;
    std::u16string m_displayName;
    std::u16string m_captionPattern;
    std::vector<std::vector<std::u16string>> m_rows;
    std::vector<uint64_t> m_rowIds;
    std::vector<int32_t> m_columnWeights;
    CZnWindowLocalization m_localization;
};
