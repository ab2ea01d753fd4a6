#pragma once
// The module thread that owns every live-stream file of this node and every
// stream connection the comm pool hands to the transceiver. It serves the file
// requests of the user interface, the player and the Kad thread, keeps the files
// across restarts in the store "config\ft.dat", and drives each file's command
// machine from three window timers:
//  - TIMER_RUN_FILE every second: one step pass over every file, then the accepted
//    connections;
//  - TIMER_FAST_RUN_FILE every 100 ms: steps for files in a transition (command not
//    standby);
//  - TIMER_SYNC_FILE every minute: the exchange of file aliases with the Kad thread.
// The media protocol clients, the local player server, the Flash endpoint and
// the peer-to-peer protocol are adapters of their own (transceiver/protocols/),
// which reach the thread only through CZnFtProtocolHost and, for the player
// server and the peer protocol, CZnFtPlayerServerHost and CZnFtPeerHost.
// Everything runs on the thread itself; no other thread touches files or connections.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/ZnBaseMasterModuleThread.h"
#include "transceiver/ZnFtResultCodes.h"
#include "transceiver/ZnFtBaseConnectionGroupGroup.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtCandidateIntake.h"
#include "net/ZnMonotonicMs.h"
#include "net/ZnPeerAttemptLedger.h"
#include "transceiver/ZnFtCandidateTurns.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtTransferPhases.h"
#include "transceiver/protocols/ZnFtPlayerServerHost.h"
#include "transceiver/protocols/ZnFtPeerHost.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"

class CZnFtBaseConnection;
class CZnFtBaseFile;
class CZnFtBaseConnectionGroup;
class CZnFtBaseServent;
class CZnFtBaseStreamCache;
class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroup;
class CZnFtConnection_Stream;
class CZnFtConnection_ShareStream;
class CZnFtServent_Peer;
class CZnMasterConnection;
class CZnHttpRequest;
class CZnHttpResponse;
class ZnByteBuffer;
class CZnFtFile_LiveStream;
class CZnKadContactGroup;
class CZnKadFile;
class CZnKadFileAlias;
class CZnKadFileSubAttribute;
class ZnKadContactInfoList;
class ZnRecordStoreWriter;
class CZnListedContainerObjectWithParamMessage;
class CZnParamMessage;
struct ZnKadContactAddresses;
struct ZnKadContactInfo;
struct ZnServentAddress;

class CZnFtProtocolAdapter;

class CZnFileTransceiverThread : public CZnBaseMasterModuleThread,
                                 public CZnFtProtocolHost,
                                 public CZnFtPlayerServerHost,
                                 public CZnFtPeerHost,
                                 public CZnFtTransferPhases {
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
    // Handles the message, then any periodic pass that is overdue: a timer comes
    // only when nothing is posted, so while peers keep the queue full (received
    // bytes, accepts, closes) the passes that feed the local players and serve the
    // swarm would wait for the flood to end. A pass is overdue once twice its
    // period has gone by since it last ran.
    void ProcessMessage(platform::MSG& msg) override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    platform::LRESULT OnStartRequest(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                     bool& handled) override;
    platform::LRESULT OnFirstRunNotify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                       bool& handled) override;
    int32_t GetConnectionServiceType(CZnMasterConnection* connection) override;

    // --- timers and passes (ZnFileTransceiverThread.cpp) ---
    void OnTimer_RunFile();
    void OnTimer_FastRunFile();
    void OnTimer_SyncFile();
    // Runs the fast pass and the file pass when they are overdue (see ProcessMessage).
    void RunOverduePasses();
    // Holds the fast pass's timer while no file is in a transition and no player
    // is served, and releases it as soon as one is.
    void UpdateFastPassTimer();
    // Some live-stream file has a player servent (ZnFileTransceiverThreadPlayer.cpp).
    bool HasPlayers() const;
    bool IsFastPassHeld() const { return m_fastPassHeld; }
    void RunAllFiles();
    void FastRunAllFiles();
    void RunAllAcceptedConnections();
    // Steps the file while each step leaves it changed; 0 when a step did nothing.
    int32_t RunFile(CZnFtBaseFile* file);
    int32_t FastRunFile(CZnFtBaseFile* file);
    void SyncAllFiles();
    platform::LRESULT OnSyncFileResponse(platform::WPARAM wParam);

    // --- the command machine, one step (ZnFileTransceiverThreadCommand.cpp) ---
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
    // Stops the servent's connections; a servent that has none under way yet
    // goes straight to its stop.
    void StopServentConnections(CZnFtBaseServent* servent);
    void ResetLiveStream(CZnFtFile_LiveStream* file);

    // --- the checks of the live-stream tick, in the order the tick runs them, each
    // in the file of its part: ZnFileTransceiverThreadSwarm.cpp (time, messages,
    // cache, cancelled requests), ...StreamCaches.cpp (cache list, block map, active
    // stream), ...ShareMessages.cpp (relay), ...StartOnDemand.cpp, ...Upkeep.cpp
    // (attributes, contacts, active peers, servents, garbage), ...KadChecks.cpp and
    // ...Groups.cpp (packet group transfers). Virtual so that tests can watch them. ---
    virtual int32_t RunLiveStream_CheckTime(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamCacheList(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckSendStreamBlockMap(CZnFtFile_LiveStream* file);
    // A block map to each of the peers now, whether due or not (peers whose
    // requests were refused for groups this node no longer offers).
    void SendStreamBlockMapNow(CZnFtFile_LiveStream* file, const std::vector<CZnFtServent_Peer*>& peers);
    virtual int32_t RunLiveStream_CheckRelayMessage(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckStartOnDemand(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateAttribute(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateMessage(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateOfflineContact(CZnFtFile_LiveStream* file);
    virtual int32_t RunLiveStream_CheckIterateCandidateContact(CZnFtFile_LiveStream* file);
    // Opens active peers from the candidates in the order of their turns, each
    // namer within its share (ZnFtCandidateTurns.h), not in the list's order:
    // candidates one peer named cannot hold off those Kad or others named.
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

    // --- the servent machine (ZnFileTransceiverThreadServent.cpp; the end of a
    // transmission in ...ServentEnd.cpp): one step per call, on the servent's
    // state; each returns 0 when the servent waits (or is not in the handler's
    // state) ---
    virtual int32_t RunServentState(CZnFtBaseServent* servent);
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
    // Moves an active peer's attempt index to the first attempt from there on that
    // may start now (CZnPeerAttemptLedger), booking it; false when none may.
    bool TakePeerAttempt(CZnFtBaseServent* servent);
    // How an active peer's connection to a peer address ended, for the ledger.
    void NotePeerAttemptEnd(CZnMasterConnection* connection);
    // The attempts an active peer makes to a peer of these addresses.
    void BuildPeerAttempts(const ZnKadContactAddresses& peer, bool preferUdp, std::vector<ZnServentAddress>& attempts);
    // The ledger's targets of the attempts an active peer makes to a peer of these addresses.
    std::vector<ZnPeerAttemptTarget> BuildPeerTargets(const ZnKadContactAddresses& peer);
    // The ledger learns the addresses on `host` that an active peer would try for
    // the record a peer sent from that host: the host speaks for them.
    void VouchPeerAddresses(const ZnKadContactAddresses& peer, const std::string& host);
    int32_t RunServent_RunConnections(CZnFtBaseServent* servent);
    int32_t RunServent_TransmitEnded(CZnFtBaseServent* servent);
    int32_t RunServent_TransmitEnded_TypeActivePeer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file);
    int32_t RunServent_TransmitEnded_TypeMediaServer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file);
    int32_t RunServent_StateStopSuccess(CZnFtBaseServent* servent);
    // The servent's connection group, created when it has none.
    static CZnFtBaseConnectionGroup* GetServentConnectionGroup(CZnFtBaseServent* servent);

    // --- swarm upkeep: contact lists and the active peers opened from them
    // (ZnFileTransceiverThreadUpkeep.cpp) ---
    // Adds a peer found by a Kad source search or named by a peer to the file's
    // candidates, with the host key of the peer that named it (none when empty).
    bool AddCandidateContact(CZnFtFile_LiveStream* file, const ZnKadContactInfo& contact,
                             const std::string& namer = {});
    // The same for a contact a peer named, as long as that peer's budget for the
    // channel lasts (ZnFtCandidateIntake.h).
    bool AddPeerCandidateContact(CZnFtFile_LiveStream* file, const CZnFtConnection_Stream* from,
                                 const ZnKadContactInfo& contact) override;
    // The targets, with their UDP ports, of the first outer address of each
    // family of a source record Kad's index handed over, IPv4 first, leaving out
    // those no peer can be at: one of them is the address Kad saw its publisher at.
    static std::vector<ZnPeerAttemptTarget> KadSeenTargets(const ZnKadContactAddresses& addresses);
    // A record `senders` (host keys) handed over, as a candidate of the file
    // named by `namer`, as long as each sender's budgets for the channel last
    // (ZnFtCandidateIntake.h).
    bool TakeCandidate(CZnFtFile_LiveStream* file, const std::vector<std::string>& senders,
                       const ZnKadContactInfo& contact, const std::string& namer);
    void NotePeerOwnRecord(const CZnFtConnection_Stream* from, const ZnKadContactInfo& own) override;
    // Contacts lose the seconds since the last ageing (at most an hour); those
    // whose time to live runs out leave the list for the collector.
    void AgeOfflineContacts(CZnFtFile_LiveStream* file, int64_t elapsed);
    void AgeCandidateContacts(CZnFtFile_LiveStream* file, int64_t elapsed);
    void AgeContacts(CZnKadContactGroup* contacts, int64_t elapsed);
    // Active peers to open per contact: 6 with few known contacts, down to 1.
    int32_t GetActivePeersPerContact(CZnFtFile_LiveStream* file);
    // The swarm's nodes this file knows: the contacts of its peer servents, then
    // its candidates not found offline in the last five minutes, until more than
    // `enough` are known.
    static std::set<UINT128> CollectKnownContacts(CZnFtFile_LiveStream* file, size_t enough);
    // Opens up to `perContact` active peers to one contact named by `namer`,
    // started 3 s apart; `more` becomes 0 when the peer group had no room (the
    // record then goes back to the candidates). 1 when a peer was opened.
    int32_t StartActivePeersForContact(CZnFtFile_LiveStream* file, const ZnKadContactInfo& record,
                                       int32_t perContact, int32_t& more, const std::string& namer = {});
    // Room in a full peer group for `newcomer`, a contact with no servent in it:
    // a second streaming servent of another contact (a passive one with
    // `passiveOnly`) is stopped, as the group's eviction rules choose it
    // (CZnFtPeerEviction). True when one was.
    bool StopDuplicatePeerFor(CZnFtBaseFile* file, const UINT128& newcomer, bool passiveOnly);

    // --- start on demand: when a running file connects to its media server
    // (ZnFileTransceiverThreadStartOnDemand.cpp) ---
    int32_t RunLiveStream_CheckStartOnDemand_Publish(CZnFtFile_LiveStream* file);
    int32_t RunLiveStream_CheckStartOnDemand_Share(CZnFtFile_LiveStream* file);
    // Creates the file's one Windows Media server servent, unless it has one, and
    // runs its machine once; the machine's result, 0 when nothing was created.
    int32_t StartMediaServerServent(CZnFtFile_LiveStream* file);
    // Four random bytes for the watcher's draw (replaceable in tests).
    virtual uint32_t DrawOnDemandRandom();

    // --- ASF packets from media servers (ZnFileTransceiverThreadInsert.cpp; see
    // ZnFtAsfPacketInsertion.h) ---
    static bool InsertStreamPacket_Asf(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence);
    static void CheckStreamPacketGroupCompletion_Asf(CZnFtBaseStreamPacketGroup* group,
                                                     const CZnFtBaseStreamHeader* header);
    // Takes a stream header that arrived on a media-server or peer connection into the
    // file's input caches; false when the bytes are no ASF header or nobody may send it
    // (ZnFileTransceiverThreadStreamCaches.cpp).
    static bool SetStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header);

    // --- the connection engine: master states the transceiver takes over
    // (ZnFileTransceiverThreadEngine.cpp) ---
    CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport) override;
    bool AdmitAcceptedConnection(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateResolveFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnectFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateDisconnectFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateStopFail(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnected(CZnMasterConnection* connection) override;

    // --- the transfer phases of a connected stream connection (ZnFtTransferPhases.h):
    // what the thread adds to them (ZnFileTransceiverThreadEngine.cpp) ---
    int32_t DetermineProtocol(CZnFtConnection_Stream* connection) override;
    int32_t RunConnection_DeterminePhase(CZnFtConnection_Stream* connection);
    int32_t RunConnection_EstimateProtocol(CZnFtConnection_Stream* connection);
    // Posts the connection's parameters to the comm pool; nothing is awaited.
    void RequestConnectionParameters(CZnFtConnection_Stream* connection) override;
    // --- the host of the connections' protocol adapters (ZnFileTransceiverThreadEngine.cpp) ---
    bool SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1, bool flag2) override;
    bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                          bool flag2) override;
    bool SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request) override;
    bool SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response) override;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", made once per thread from random bytes.
    const std::u16string& GetClientGuidText() override;
    bool TakeStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) override;
    bool InsertAsfPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence) override;
    // The connection's adapter, made for its protocol and direction the first time
    // the engine runs it (a connection given one beforehand keeps it); null for a
    // protocol nobody here speaks.
    CZnFtProtocolAdapter* GetConnectionAdapter(CZnFtConnection_Stream* connection) override;
    // The adapter for a new connection; tests replace it to watch the dispatch.
    virtual std::unique_ptr<CZnFtProtocolAdapter> MakeConnectionAdapter(int32_t protocol, int32_t connectionType);

    // --- the host of the local player server (ZnFileTransceiverThreadPlayer.cpp) ---
    CZnFtPlayerServerHost* GetPlayerServerHost() override { return this; }
    CZnFtFile_LiveStream* FindLiveStreamFileByNumber(int32_t number) const override;
    // The product's home page named by the 400 page (a setting).
    const std::u16string& GetHomePageUrl() const override { return m_homePageUrl; }
    // Runs the connections of the local players attached to files (the 100 ms pass),
    // and lets go of player servents whose connections have all ended.
    void RunAllBroadcastConnections();

    // --- the host of the peer-to-peer protocol's adapters (ZnFileTransceiverThreadShare*.cpp) ---
    CZnFtPeerHost* GetPeerHost() override { return this; }
    CZnFtBaseFile* FindFileByHash(const UINT128& hash) override;
    // A full group makes room for a node it has no servent of by stopping a second
    // servent of another node: a newcomer to a settled swarm is otherwise refused
    // by every node whose group its first peers filled twice.
    int32_t AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                             const UINT128& newcomer) override;
    int32_t RelayMessagesToServent(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file) override;

    // --- requests that add, change and command files (ZnFileTransceiverThreadRequests.cpp) ---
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
    // Creates the file a publish request describes; answers only a request that
    // names a reply window.
    void HandlePublishFileRequest(std::unique_ptr<CZnParamMessage> request);
    // Creates the file an open request names (or answers 35 for a hash already
    // held); leaves the result unset for a kind it cannot open.
    void HandleOpenFileRequest(CZnParamMessage& request);

    // --- requests for file lists and file information (ZnFileTransceiverThreadInfo.cpp) ---
    platform::LRESULT OnListFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnListSingleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnListMultipleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnFindSingleFileRequest(platform::WPARAM wParam);
    platform::LRESULT OnRetrieveOwnerNameListRequest(platform::WPARAM wParam);
    platform::LRESULT OnInsertPeerListRequest(platform::WPARAM wParam);
    // Writes the file's information into `message`; flag bit 0 adds the details.
    bool GetFileInfo(CZnParamMessage& message, CZnFtBaseFile* file, uint32_t flags);
    void GetFileInfo_LiveStream(CZnParamMessage& message, CZnFtFile_LiveStream* file, uint32_t flags);
    void GetFileInfo_LiveStreamDetails(CZnParamMessage& message, CZnFtFile_LiveStream* file);
    bool GetLiveStreamBufferMap(CZnFtFile_LiveStream* file, CZnParamMessage& message);
    bool GetLiveStreamBitrate(CZnFtFile_LiveStream* file, uint32_t& bitrate);
    bool GetLiveStreamBufferQualityMulti1000(CZnFtFile_LiveStream* file, uint32_t& quality);
    static bool IsActiveStreamAlive(CZnFtFile_LiveStream* file);

    // --- the connection list (ZnFileTransceiverThreadDetail.cpp) ---
    platform::LRESULT OnQueryFileDetailRequest(platform::UINT message, platform::WPARAM wParam);
    void FillFileDetail(CZnFtFile_LiveStream* file, CZnListedContainerObjectWithParamMessage& container);
    void FillServentDetail(CZnFtFile_LiveStream* file, CZnFtBaseServent* servent, CZnParamMessage& record);

    // --- Kad alias of a file (ZnFileTransceiverThread.cpp: the alias itself;
    // ...AliasAttributes.cpp: its attributes) ---
    // The file's alias, made from its identity when it has none.
    static CZnKadFileAlias* GetFileAlias(CZnFtBaseFile* file);
    // Ages the alias by the time since the file's last sync; false when nothing aged.
    static bool AgeFileAlias(CZnFtBaseFile* file);
    // The first value of an attribute of the file's alias (live or not), or null
    // when the file has no alias or the alias no such attribute.
    static const CZnKadFileSubAttribute* FindAliasAttribute(const CZnFtBaseFile* file, int32_t index);
    // That value when it is a wide text, else empty.
    static std::u16string GetAliasAttributeText(const CZnFtBaseFile* file, int32_t index);
    // That value with its age and time to live when it is a number; not present otherwise.
    static ZnFtAliasValue GetAliasAttribute(const CZnFtBaseFile* file, int32_t index);
    // Only the number; empty when the attribute is missing or not a number.
    static std::optional<uint32_t> GetAliasAttributeInt(const CZnFtBaseFile* file, int32_t index);
    // Servents in the file's peer group; 0 without one.
    static int32_t GetPeerServentCount(const CZnFtBaseFile* file);

    // --- Kad publication and search of files (ZnFileTransceiverThreadKadSessions.cpp:
    // starting sessions; ...KadChecks.cpp: when the tick starts them;
    // ...KadReports.cpp: their results) ---
    // True while the Kad network is connected, of any quality (network state 2 to 11).
    static bool IsKadNetworkReady();
    // The Kad network state of the application profile (0 to 11).
    static int32_t GetKadNetworkState();
    // Brings the alias up to date before its details are stored; false for a file
    // that is not a Windows Media live stream.
    bool UpdateFileAlias(CZnFtBaseFile* file);
    // Each posts one request to the Kad thread: non-zero when posted, 0 when
    // nothing was sent, -1 when a store's message could not be made.
    int32_t StartKadSession_SearchFileDetail(CZnFtBaseFile* file);
    int32_t StartKadSession_SearchFileSource(CZnFtBaseFile* file);
    int32_t StartKadSession_StoreKeyword(CZnFtBaseFile* file);
    int32_t StartKadSession_StoreFileDetail(CZnFtBaseFile* file);
    int32_t StartKadSession_StoreFileSource(CZnFtBaseFile* file);
    // The final notify that ends a session of any of the five kinds.
    platform::LRESULT OnKadSessionEndNotify(platform::UINT message, platform::WPARAM wParam);
    platform::LRESULT OnReportSearchFileDetailResultRequest(platform::WPARAM wParam);
    platform::LRESULT OnReportSearchFileSourceResultRequest(platform::WPARAM wParam);
    // The sources of a source report that are peers to try: every one but this node.
    static int32_t CollectPeerSources(const CZnKadFile& found, ZnKadContactInfoList& peers);
    platform::LRESULT OnRefreshFileDetailRequest(platform::WPARAM wParam);
    // When each of the file's Kad sessions is started again (the live-stream tick).
    int32_t RunLiveStream_CheckStartKadSession_SearchFileDetail(CZnFtFile_LiveStream* file);
    int32_t RunLiveStream_CheckStartKadSession_SearchFileSource(CZnFtFile_LiveStream* file);
    int32_t RunLiveStream_CheckStartKadSession_StoreFileDetail(CZnFtFile_LiveStream* file);
    int32_t RunLiveStream_CheckStartKadSession_StoreFileSource(CZnFtFile_LiveStream* file);
    int32_t RunLiveStream_CheckStartKadSession_StoreKeyword(CZnFtFile_LiveStream* file);
    // Whether the channel's registration lets its keywords be stored.
    static bool IsKeywordStoreAllowed(CZnFtBaseFile* file);

    // --- store of open files (ZnFileTransceiverThreadStore.cpp) ---
    std::u16string GetConfigFilePath() const;
    bool RealLoadConfig();
    bool LoadTransceiverSettings();
    bool LoadConfigFile();
    // Writes every file to the store; a failure is reported to the user (standard
    // error and the dump, see ZnStoredFileReport.h) and the old store stays.
    bool SaveConfigFile();
    // Saves the store when its files, or what it keeps of them (all but the alias
    // lists), changed since the last save, or when that save failed. Runs every
    // second and before the answer to a request that adds, changes or deletes a
    // file, so that a process that ends without stopping loses no such change.
    bool SaveStoreIfChanged();

    // --- the thread's files and modules (ZnFileTransceiverThread.cpp) ---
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
    void SetConnectingMediaServerEnabled(bool enabled) { m_enableConnectingMediaServer = enabled ? 1 : 0; }
    bool IsPeerAddressTruncated() const { return m_truncatePeerAddress != 0; }

    // True while the global module thread runs (state 2).
    static bool IsGlobalModuleRunning();
    // The Kad module of the global module table, or null.
    static CZnBaseModuleThread* GetKadModule();

protected:
    // Whether the thread takes connections of the service from the comm pool; a
    // node that shares its pool with another takes only some (tests).
    virtual bool AcceptsService(int32_t /*service*/) const { return true; }
    // Adds a new file to the group (the group holds one pin on it) and asks for a sync.
    void AddFile(CZnFtBaseFile* file);
    // The next local id; never 0.
    int32_t NextLocalId();
    // Posts to the window of PARAM_REPLY_WINDOW when the request names one that
    // exists, else to the thread of PARAM_REPLY_THREAD when `orThread`; otherwise
    // (or when the post fails) the message is freed.
    static bool PostToReplyWindow(CZnParamMessage* message, platform::UINT id, bool orThread);
    // Posts a Kad session request for the file (its number as the cookie), whose
    // session ends with `finalNotify`, and counts the session of `kind` as started
    // and running once it is posted (ZnFileTransceiverThreadKadSessions.cpp).
    int32_t PostKadSessionRequest(CZnFtBaseFile* file, int32_t kind, platform::UINT id, platform::UINT finalNotify,
                                  CZnParamMessage* message, uint32_t flags, int32_t sessions = 1);

private:
    CZnFtBaseConnectionGroupGroup m_connectionGroups;
    CZnFtBaseFileGroup m_files;
    int32_t m_pendingSyncCount = 0;
    int32_t m_lastLocalId = 0;
    int32_t m_fastPassNeeded = 0;
    bool m_fastPassHeld = false;
    // When the file pass and the fast pass last began (tick counts), and whether an
    // overdue pass is running now.
    uint32_t m_runPassTick = 0;
    uint32_t m_fastPassTick = 0;
    bool m_runningOverduePass = false;
    uint32_t m_storeScrambled = 0;
    uint32_t m_storeWriterBuild = 0;
    int32_t m_enableConnectingMediaServer = 1;
    int32_t m_truncatePeerAddress = 1;
    std::u16string m_clientGuidText;
    std::u16string m_homePageUrl = kDefaultHomePageUrl;
    // The store's records without their alias lists, as last saved or loaded.
    std::string m_storeSavedFingerprint;
    bool m_storeSaveFailed = false;
    // The files of the store are being made again: nothing to save.
    bool m_restoringStore = false;
    // What peers may make this node do: attempts to each address, candidates
    // taken from each peer.
    CZnPeerAttemptLedger m_peerAttempts;
    CZnFtCandidateIntake m_candidateIntake;
    // Whose candidates get the active peers' places first.
    CZnFtCandidateTurns m_candidateTurns;
    // The clock of the ledger, the intake and the peer groups' evictions.
    CZnMonotonicMs m_peerClock;

    // The header and one record per kept file; false when one did not encode.
    bool BuildStore(ZnRecordStoreWriter& writer, bool withAliasLists);
    std::string BuildStoreFingerprint();
};
