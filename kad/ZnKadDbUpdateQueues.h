#pragma once
// The Kad thread's side of the channel database: the seven database update queues,
// the Kad searches and stores their sessions start, the database's answers, the
// hand-over of registered channels and the periodic search for the owners'
// configuration records (with the owner names the transceiver adds).
// Everything runs on the Kad thread.
#include <array>
#include <cstdint>
#include <memory>

#include "core/ZnArray.h"
#include "core/ZnStringList.h"
#include "kad/ZnDbFileUpdateHost.h"
#include "kad/ZnDbFileUpdateQueue.h"

class CZnKadNetThread;
class CZnKadSession_Search;
class CZnParamMessage;
class ZnSettingsStore;
struct ZnKadSummaryRows;

class CZnKadDbUpdateQueues : public IZnDbFileUpdateHost {
public:
    // The first session manager slot of the queues; queue i uses slot kFirstSlot + i.
    static constexpr int32_t kFirstSlot = 7;
    // An owner's configuration is searched again after this long.
    static constexpr int64_t kOwnerConfigSearchSeconds = 43200;
    static constexpr int32_t kFetchDetailOptions = 0x100A;
    static constexpr int32_t kFetchRegistrarOptions = 0x140A;
    static constexpr int32_t kOwnerConfigOptions = 0x408;
    static constexpr uint32_t kDbAgeingSeconds = 60;
    // Owner names one refresh takes at most.
    static constexpr int32_t kMaxOwnerNames = 1000;

    explicit CZnKadDbUpdateQueues(CZnKadNetThread& thread);
    ~CZnKadDbUpdateQueues() override;

    CZnDbFileUpdateQueue& GetQueue(int32_t index) { return m_queues[size_t(index)]; }
    static int32_t GetSessionManagerIndex(int32_t queueIndex) { return kFirstSlot + queueIndex; }
    int32_t IndexOf(const CZnDbFileUpdateQueue& queue) const;

    // Limits from "Settings\DBUpdate" (the built-in ones for missing keys).
    void LoadConfig(const ZnSettingsStore& settings);
    // Every 2 s: each queue takes its steps.
    void RunAll();
    // Every 15 s while Kad is healthy: owner names collected, then their searches.
    void RefreshOwnerConfig();
    void RefreshOwnerConfig(const ZnStringArray& owners);

    // Answers of the database thread and the transceiver (the body is taken).
    void OnFetchFileListResponse(std::unique_ptr<CZnParamMessage> body);
    void OnFetchFileAttrResponse(std::unique_ptr<CZnParamMessage> body);
    void OnUpdateFileAttrResponse(std::unique_ptr<CZnParamMessage> body);
    void OnRegisterFileResponse(std::unique_ptr<CZnParamMessage> body);
    void OnRetrieveOwnerNameListResponse(std::unique_ptr<CZnParamMessage> body);
    // The end of a Kad search or store started for a session.
    void OnSearchSessionFinished(CZnKadSession_Search& search);
    void OnStoreSessionFinished(CZnKadSession_Search& search);

    void AppendSummary(const ZnKadSummaryRows& rows);
    void Dump(ZnStringList& lines, uint32_t flags) const;

    // The session or queue an index names, when it is one of these queues'.
    CZnDbFileUpdateSession* FindSession(uint32_t objectIndex);
    CZnDbFileUpdateQueue* FindQueue(uint32_t objectIndex);

    // --- the host of the queues and sessions ---
    bool IsDbUpdateRunning() override;
    bool IsDbUpdateConnected() override;
    bool IsDbUpdateKadHealthy() override;
    const UINT128& GetDbUpdateLocalNodeId() override;
    bool PostDbFetchFileList(CZnDbFileUpdateQueue& queue) override;
    void CollectDbRegisterList(CZnDbFileUpdateQueue& queue) override;
    bool IsDbUpdateSlotFree(const CZnDbFileUpdateQueue& queue) override;
    bool IsDbUpdateSearchSlotFree() override;
    bool PostDbFetchFileAttr(CZnDbFileUpdateSession& session) override;
    bool PostDbUpdateFileAttr(CZnDbFileUpdateSession& session, const CZnKadFileAlias& kad) override;
    bool PostDbRegisterFile(CZnDbFileUpdateSession& session, const CZnKadFileAlias& kad) override;
    bool StartDbFetchKadFile(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                             const UINT128& node) override;
    bool StartDbStoreFileDetail(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                const UINT128& node) override;
    bool StartDbStoreFileKeywords(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias) override;
    void MergeDbConfigAlias(const CZnKadFileAlias& alias) override;
    CZnKadFileAlias* FindDbLocalAlias(const CZnKadFileAlias& alias) override;
    bool CollectDbRegistrars(const std::u16string& owner, std::set<UINT128>& registrars) override;

protected:
    // The thread id of a module of the global table, 0 when it is absent.
    virtual uint32_t GetModuleThreadId(int32_t cell);
    // Sends a body to a thread; false when it could not be posted.
    virtual bool PostToThread(uint32_t threadId, uint32_t messageId, std::unique_ptr<CZnParamMessage> body);

private:
    int32_t SlotOf(CZnDbFileUpdateSession& session);
    bool StartStore(CZnDbFileUpdateSession& session, int32_t type, const UINT128& target, const UINT128& node,
                    const CZnParamMessage& record);

    CZnKadNetThread& m_thread;
    std::array<CZnDbFileUpdateQueue, CZnDbFileUpdateQueue::kQueueCount> m_queues;
    // Channels of one owner a New pass takes ("MaxRegisterPerOwner").
    int32_t m_maxRegisterPerOwner;
};
