#pragma once
// The module thread that owns every live-stream file of this node and every
// stream connection the comm pool hands to the transceiver. It serves the file
// requests of the user interface, the player and the Kad thread, keeps the files
// across restarts in the store "config\ft.dat", and drives each file's command
// machine from three window timers:
//  - 110 every second: one step pass over every file, then the accepted connections;
//  - 118 every 100 ms: steps for files in a transition (command not standby);
//  - 121 every minute: the exchange of file aliases with the Kad thread.
// Everything runs on the thread itself; no other thread touches files or connections.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/ZnBaseMasterModuleThread.h"
#include "transceiver/ZnFtBaseConnectionGroupGroup.h"
#include "transceiver/ZnFtBaseFileGroup.h"

class CZnFtBaseConnection;
class CZnFtBaseFile;
class CZnFtBaseConnectionGroup;
class CZnFtBaseServent;
class CZnFtBaseStreamCache;
class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroup;
class CZnFtConnection_BroadcastStream;
class CZnFtConnection_Stream;
class CZnHttpRequest;
class ZnByteBuffer;
class CZnFtFile_LiveStream;
class CZnFtStreamCache_In;
class CZnKadFileAlias;
class CZnListedContainerObjectWithParamMessage;
class CZnParamMessage;
struct ZnKadContactInfo;

// Result codes of the transceiver's answers (PARAM_RESULT_CODE).
enum ZnFtResultCode : uint32_t {
    FT_RESULT_OK = 0,
    FT_RESULT_NOT_FOUND = 15,
    FT_RESULT_NOT_ALLOWED = 32,
    FT_RESULT_UNCHANGED = 33,
    FT_RESULT_NOT_HANDLED = 34,
    FT_RESULT_ALREADY_EXISTS = 35,
    FT_RESULT_OTHER_NAME_OR_OWNER = 38,
    FT_RESULT_NO_OBJECT = 20022,
    FT_RESULT_NOT_LIVE_STREAM = 20026,
};

class CZnFileTransceiverThread : public CZnBaseMasterModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnFileTransceiverThread)

public:
    static constexpr int32_t TIMER_RUN_FILE = 110;
    static constexpr int32_t TIMER_FAST_RUN_FILE = 118;
    static constexpr int32_t TIMER_SYNC_FILE = 121;
    static constexpr int32_t kRunFilePeriodMs = 1000;
    static constexpr int32_t kFastRunFilePeriodMs = 100;
    static constexpr int32_t kSyncFilePeriodMs = 60000;

    // Services of the accept policies: peers over reliable UDP and TCP, local
    // players over TCP, Flash players over TCP.
    static constexpr int32_t kPeerService = 2;
    static constexpr int32_t kPlayerService = 4;
    static constexpr int32_t kFlashService = 5;

    // Store of open files.
    static constexpr const char16_t* kStoreFileName = u"config\\ft.dat";
    static constexpr uint32_t kStoreBuildNumber = 75;
    // Stores of writers older than this carry alias lists that are not read.
    static constexpr uint32_t kAliasListMinBuild = 22;
    static constexpr const char16_t* kSettingsSection = u"Settings\\Transceiver";
    static constexpr const char16_t* kDefaultHomePageUrl = u"http://www.velmora.net/";

    CZnFileTransceiverThread();
    ~CZnFileTransceiverThread() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    // Saves the store (a failed save is reported, never taken for success), then
    // stops, whatever the save gave.
    uint32_t ExitInstance() override;
    bool InternalStart() override;
    bool InternalStop() override;
    bool InternalLoadConfig() override { return true; }
    bool InternalSaveConfig() override;
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override;
    bool UsesTimerThread() override { return false; }
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    platform::LRESULT OnStartRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                     bool& handled) override;
    platform::LRESULT OnFirstRunNotify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                       bool& handled) override;
    int32_t GetConnectionServiceType(CZnMasterConnection* connection) override;

    // --- timers and passes ---
    void OnTimer_RunFile();
    void OnTimer_FastRunFile();
    void OnTimer_SyncFile();
    void RunAllFiles();
    void FastRunAllFiles();
    void RunAllAcceptedConnections();
    // Steps the file while each step leaves it changed; 0 when a step did nothing.
    int32_t RunFile(CZnFtBaseFile* file);
    int32_t FastRunFile(CZnFtBaseFile* file);
    void SyncAllFiles();

    // --- the command machine (one step) ---
    int32_t RunFileIter(CZnFtBaseFile* file);
    int32_t RunFileCommand(CZnFtBaseFile* file);
    int32_t RunFile_CommandStandby(CZnFtBaseFile* file);
    int32_t RunFile_CommandStart(CZnFtBaseFile* file);
    int32_t RunFile_CommandStop(CZnFtBaseFile* file);
    int32_t RunFile_CommandDelete(CZnFtBaseFile* file);
    // The steps that stop a running file, shared by stop and delete: a stopped live
    // stream is reset for its next start, a file being deleted drops its caches.
    // -1 for a state that is not one of these steps.
    int32_t RunFile_StoppingStep(CZnFtBaseFile* file, bool deleting);
    int32_t RunFile_CommandStandby_StateRunning_TypeLiveStream(CZnFtFile_LiveStream* file);
    // True once no servent group of the file holds a servent.
    bool StopFileServents(CZnFtBaseFile* file);
    void StopServentConnections(CZnFtBaseServent* servent);
    void ResetLiveStream(CZnFtFile_LiveStream* file);

    // --- the checks of the live-stream tick, in the order the tick runs them. The
    // swarm, protocol and data-plane code fills them in; here they do nothing. ---
    virtual int32_t RunLiveStream_CheckTime(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamCacheList(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamBlockMap(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckRelayMessage(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckStartOnDemand(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateAttribute(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateMessage(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateOfflineContact(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateCandidateContact(CZnFtFile_LiveStream* file);
    virtual int32_t ConnectCandidateContacts(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckAdjustCache(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSetActiveStream(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckStartKadSession(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckStartActivePeer(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckRunServent(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckCancelStreamPacketGroupRequest(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckCancelStreamPacketGroupTransfer(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamPacketGroupRequest(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamPacketGroupData(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckCollectGarbage(CZnFtFile_LiveStream* file);
    // The servent machine; filled in by the servent code.
    virtual int32_t RunServentState(CZnFtBaseServent* servent);
    // --- the servent machine: one step per call, on the servent's state; each
    // returns 0 when the servent waits (or is not in the handler's state) ---
    int32_t RunServentStateIter(CZnFtBaseServent* servent);
    int32_t RunServent_StateInit(CZnFtBaseServent* servent);
    int32_t RunServent_StateQueued(CZnFtBaseServent* servent);
    // The steps that only move on to the next state.
    int32_t RunServent_StatePassOn(CZnFtBaseServent* servent);
    // Standby, stop failed, stopped, and the pause and delete states nothing enters.
    int32_t RunServent_StateIdle(CZnFtBaseServent* servent);
    int32_t RunServent_StateStartProcessing(CZnFtBaseServent* servent);
    int32_t RunServent_StateStartProcessing_TypeWmServer(CZnFtBaseServent* servent);
    int32_t RunServent_StateStartProcessing_TypeActivePeer(CZnFtBaseServent* servent);
    int32_t RunServent_StateTransmitRequest(CZnFtBaseServent* servent);
    int32_t RunServent_RunConnections(CZnFtBaseServent* servent);
    int32_t RunServent_TransmitEnded(CZnFtBaseServent* servent);
    int32_t RunServent_TransmitEnded_TypeActivePeer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file);
    int32_t RunServent_TransmitEnded_TypeMediaServer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file);
    int32_t RunServent_StateStopSuccess(CZnFtBaseServent* servent);
    // The servent's connection group, created when it has none.
    static CZnFtBaseConnectionGroup* GetServentConnectionGroup(CZnFtBaseServent* servent);
    // Adds a peer found by a Kad source search to the file's candidates.
    virtual bool AddCandidateContact(CZnFtFile_LiveStream* file, const ZnKadContactInfo& contact);

    // --- ASF packets from media servers (see ZnFtAsfPacketInsertion.h) ---
    static bool InsertStreamPacket_Asf(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence);
    // Files a stream header that arrived on a media-server or peer connection into
    // the file's input caches; false when it is no ASF header or nobody may give it.
    static bool SetStreamHeader(CZnFtBaseConnection* connection, const ZnByteBuffer& header);
    static void CheckStreamPacketGroupCompletion_Asf(CZnFtBaseStreamPacketGroup* group,
                                                     const CZnFtBaseStreamHeader* header);
    // --- the connection engine: master states the transceiver takes over ---
    CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport) override;
    int32_t RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateResolveFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnectFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnected(CZnMasterConnection* connection) override;

    // --- the transfer phases of a connected stream connection; each returns 1
    // when the connection machine should make another pass at once ---
    int32_t RunConnectionTransPhase(CZnFtConnection_Stream* connection);
    int32_t RunConnection_DeterminePhase(CZnFtConnection_Stream* connection);
    int32_t RunConnection_EstimateProtocol(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase(CZnFtConnection_Stream* connection);
    int32_t RunConnection_ContinueNegotiate(CZnFtConnection_Stream* connection);
    int32_t RunConnection_StreamingPhase(CZnFtConnection_Stream* connection);
    int32_t RunConnection_StreamingPhaseInit(CZnFtConnection_Stream* connection);
    // True (the connection is failed) once a reply has been awaited too long.
    bool CheckNegotiateTimeout(CZnFtConnection_Stream* connection);
    // Posts the connection's parameters to the comm pool; nothing is awaited.
    void RequestConnectionParameters(CZnFtConnection_Stream* connection);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", made once per thread from random bytes.
    const std::u16string& GetClientGuidText();
    // Runs the connections of the local players attached to files (the 100 ms pass),
    // and lets go of player servents whose connections have all ended.
    void RunAllBroadcastConnections();

    // --- the protocol adapters the engine dispatches to, one file each ---
    virtual int32_t RunConnection_NegotiatePhase_ProtocolRtsp(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolRtspPassive(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolMms(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolMmsHttp(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolHttpGet(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolShare(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolSharePassive(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_NegotiatePhase_ProtocolRtmpPassive(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseInit_ProtocolShare(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseProcessing_ProtocolRtsp(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseProcessing_ProtocolMms(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseProcessing_ProtocolMmsHttpActive(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseProcessing_ProtocolShare(CZnFtConnection_Stream* connection);
    virtual int32_t RunConnection_StreamingPhaseProcessing_ProtocolRtmp(CZnFtConnection_Stream* connection);
    // --- the Windows Media RTSP client: one handler per negotiate sub-phase, the
    // refusal of RTSP from local players, and the streaming step ---
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeRequest(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_DescribeResponse(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_SetupRequest(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_SetupResponse(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_PlayRequest(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_PlayResponse(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_Announce(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownRequest(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspActive_TeardownResponse(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolRtspPassive_WaitingCommand(CZnFtConnection_Stream* connection);
    int32_t RunConnection_StreamingPhase_ProtocolRtsp(CZnFtConnection_Stream* connection);

    // Reads the Flash player's chunks; its messages are reassembled and not answered.
    int32_t RunConnection_StreamingPhase_ProtocolRtmpPassive(CZnFtConnection_Stream* connection);

    // --- the local Windows-Media-like server for players on this machine ---
    int32_t RunConnection_NegotiatePhase_ProtocolMmsHttpPassive(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolMmsHttpPassive_WaitingCommand(CZnFtConnection_Stream* connection);
    // The checks GET and POST share; attaches the connection to the channel's file.
    // Null when a check failed (the refusal is then sent).
    CZnFtFile_LiveStream* CheckPlayerRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request,
                                             bool needClientGuid);
    // The first live-stream file with that local id, or null.
    CZnFtFile_LiveStream* FindLiveStreamFileByNumber(int32_t number) const;
    int32_t HandlePlayerGetRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request);
    int32_t HandlePlayerPostRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request);
    int32_t RunConnection_StreamingPhaseProcessing_ProtocolMmsHttp(CZnFtConnection_Stream* connection);
    int32_t RunConnection_StreamingPhaseProcessing_ProtocolMmsHttpPassive(CZnFtConnection_Stream* connection);
    // Sends the next group of one pass: 1 ends the pass after a send, -1 goes on
    // with the next group, 0 when nothing could be sent.
    int32_t RunConnection_StreamingPhaseProcessing_ProtocolMmsHttpPassive_TrySendPacket(
        CZnFtConnection_BroadcastStream* connection, CZnFtStreamCache_In* cache, const CZnFtBaseStreamHeader* header,
        CZnFtBaseStreamPacketGroup*& lastGroup, bool& passFlag);
    virtual bool SendBadRequestPage(CZnFtConnection_Stream* connection);
    virtual bool BuildAsfHeaderChunks(ZnByteBuffer& out, CZnFtConnection_Stream* connection,
                                      const ZnByteBuffer& header);
    virtual bool BuildPacketGroupChunks(ZnByteBuffer& out, CZnFtConnection_Stream* connection,
                                        CZnFtBaseStreamPacketGroup* group);
    // The product's home page named by the 400 page (a setting).
    const std::u16string& GetHomePageUrl() const { return m_homePageUrl; }
    void SetHomePageUrl(std::u16string url) { m_homePageUrl = std::move(url); }

    // --- requests ---
    platform::LRESULT OnPublishFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnOpenFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnOpenFileListRequest(platform::WPARAM wParam);
    platform::LRESULT OnModifyFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnStartFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnStopFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnDeleteFileRequest(platform::WPARAM wParam);
    // Gives a standing-by file `command` when its state allows it, and answers the
    // request with `response`: done, or not allowed.
    void CommandFileOnRequest(platform::WPARAM wParam, bool (*allowedIn)(int32_t state), int32_t command,
                              platform::UINT response);
    platform::LRESULT OnPlayOrPauseFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnListFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnListSingleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnListMultipleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnFindSingleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnRetrieveOwnerNameListRequest(platform::WPARAM wParam);
    platform::LRESULT OnInsertPeerListRequest(platform::WPARAM wParam);
    platform::LRESULT OnQueryFileDetailRequest(platform::UINT message, platform::WPARAM wParam);
    platform::LRESULT OnSyncFileResponse(platform::WPARAM wParam);

    // Creates the file a publish request describes; answers only a request that
    // names a reply window.
    void HandlePublishFileRequest(std::unique_ptr<CZnParamMessage> request);
    // Creates the file an open request names (or answers 35 for a hash already
    // held); leaves the result unset for a kind it cannot open.
    void HandleOpenFileRequest(CZnParamMessage& request);

    // --- file information ---
    // Writes the file's information into `message`; flag bit 0 adds the details.
    bool GetFileInfo(CZnParamMessage& message, CZnFtBaseFile* file, uint32_t flags);
    void GetFileInfo_LiveStream(CZnParamMessage& message, CZnFtFile_LiveStream* file, uint32_t flags);
    void GetFileInfo_LiveStreamDetails(CZnParamMessage& message, CZnFtFile_LiveStream* file);
    bool GetLiveStreamBufferMap(CZnFtFile_LiveStream* file, CZnParamMessage& message);
    bool GetLiveStreamBitrate(CZnFtFile_LiveStream* file, uint32_t& bitrate);
    bool GetLiveStreamBufferQualityMulti1000(CZnFtFile_LiveStream* file, uint32_t& quality);
    static bool IsActiveStreamAlive(CZnFtFile_LiveStream* file);

    // --- connection list ---
    void FillFileDetail(CZnFtFile_LiveStream* file, CZnListedContainerObjectWithParamMessage& container);
    void FillServentDetail(CZnFtFile_LiveStream* file, CZnFtBaseServent* servent, CZnParamMessage& record);

    // --- Kad alias of a file ---
    // The file's alias, made from its identity when it has none.
    static CZnKadFileAlias* GetFileAlias(CZnFtBaseFile* file);
    // Ages the alias by the time since the file's last sync; false when nothing aged.
    static bool AgeFileAlias(CZnFtBaseFile* file);

    // --- store of open files ---
    std::u16string GetConfigFilePath() const;
    bool RealLoadConfig();
    bool LoadTransceiverSettings();
    bool LoadConfigFile();
    bool SaveConfigFile();

    CZnFtBaseFileGroup& GetFiles() { return m_files; }
    CZnFtBaseConnectionGroupGroup& GetConnectionGroups() { return m_connectionGroups; }
    // The file with that object index in the file group, or null.
    CZnFtBaseFile* FindFileByIndex(uint32_t index) const;

    int32_t GetPendingSyncCount() const { return m_pendingSyncCount; }
    bool IsFastPassNeeded() const { return m_fastPassNeeded != 0; }
    int32_t GetLastLocalId() const { return m_lastLocalId; }
    void SetLastLocalId(int32_t id) { m_lastLocalId = id; }
    uint32_t GetStoreWriterBuild() const { return m_storeWriterBuild; }
    bool IsStoreScrambled() const { return m_storeScrambled != 0; }
    bool IsConnectingMediaServerEnabled() const { return m_enableConnectingMediaServer != 0; }
    bool IsPeerAddressTruncated() const { return m_truncatePeerAddress != 0; }

    // True while the global module thread runs (state 2).
    static bool IsGlobalModuleRunning();
    // The Kad module of the global module table, or null.
    static CZnBaseModuleThread* GetKadModule();

protected:
    // Adds a new file to the group (the group holds one pin on it) and asks for a sync.
    void AddFile(CZnFtBaseFile* file);
    // The next local id; never 0.
    int32_t NextLocalId();
    // Posts to the window of PARAM_REPLY_WINDOW when the request names one that
    // exists, else to the thread of PARAM_REPLY_THREAD when `orThread`; otherwise
    // (or when the post fails) the message is freed.
    static bool PostToReplyWindow(CZnParamMessage* message, platform::UINT id, bool orThread);

private:
    CZnFtBaseConnectionGroupGroup m_connectionGroups;
    CZnFtBaseFileGroup m_files;
    int32_t m_pendingSyncCount = 0;
    int32_t m_lastLocalId = 0;
    int32_t m_fastPassNeeded = 0;
    uint32_t m_storeScrambled = 0;
    uint32_t m_storeWriterBuild = 0;
    int32_t m_enableConnectingMediaServer = 1;
    int32_t m_truncatePeerAddress = 1;
    std::u16string m_clientGuidText;
    std::u16string m_homePageUrl = kDefaultHomePageUrl;
};
