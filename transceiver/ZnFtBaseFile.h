#pragma once
// A file (channel) of the transceiver: its identity and descriptive texts, the
// command and state that the file command machine moves, and the statistics of
// its Kad sessions and swarm passes.
#include <cstdint>
#include <string>

#include "core/Uint128.h"
#include "core/ZnCustomContainerObject.h"

// File states. The numbering differs from the servent states on purpose: stored
// and reported values depend on it.
enum ZnFtFileState : int32_t {
    FILE_STATE_INIT = 0,
    FILE_STATE_DELETE_REQUEST = 1,
    FILE_STATE_DELETE_PROCESSING = 2,
    FILE_STATE_DELETE_SUCCESS = 3,
    FILE_STATE_DELETE_FAILED = 4,
    FILE_STATE_DELETED = 5,
    FILE_STATE_STOP_REQUEST = 6,
    FILE_STATE_STOP_PROCESSING = 7,
    FILE_STATE_STOP_SUCCESS = 8,
    FILE_STATE_STOP_FAILED = 9,
    FILE_STATE_STOPPED = 10,
    FILE_STATE_PAUSE_REQUEST = 11,
    FILE_STATE_PAUSE_PROCESSING = 12,
    FILE_STATE_PAUSE_SUCCESS = 13,
    FILE_STATE_PAUSE_FAILED = 14,
    FILE_STATE_PAUSED = 15,
    FILE_STATE_START_REQUEST = 16,
    FILE_STATE_START_PROCESSING = 17,
    FILE_STATE_START_SUCCESS = 18,
    FILE_STATE_START_FAILED = 19,
    FILE_STATE_RUNNING = 20,
};

enum ZnFtFileCommand : int32_t {
    FILE_COMMAND_INIT = 0,
    FILE_COMMAND_STANDBY = 1,
    FILE_COMMAND_START = 2,
    FILE_COMMAND_STOP = 3,
    FILE_COMMAND_PLAY = 4,
    FILE_COMMAND_PAUSE = 5,
    FILE_COMMAND_DELETE = 6,
};

// Kinds of Kad session of a file, the index into the session counts.
enum ZnFtKadSessionKind : int32_t {
    KAD_SESSION_SEARCH_DETAIL = 0,
    KAD_SESSION_SEARCH_SOURCE = 1,
    KAD_SESSION_STORE_KEYWORD = 2,
    KAD_SESSION_STORE_SOURCE = 3,
    KAD_SESSION_STORE_DETAIL = 4,
    KAD_SESSION_KIND_COUNT = 5,
};

// When a periodic job last ran and how often.
struct ZnFtPassRecord {
    int64_t lastTime = 0;
    int32_t count = 0;
    // The Kad network state (the routing table's size in doublings) at the last start.
    int32_t networkState = 0;
};

class CZnFtBaseFile : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseFile)

public:
    // The sync and message-iteration times start at the time of creation.
    CZnFtBaseFile();

    // Change-stamping setters: nothing happens when the value is unchanged.
    void SetCommand(int32_t value);
    void SetState(int32_t value);

    static std::u16string GetStateName(int32_t state);
    static std::u16string GetCommandName(int32_t command);
    static std::u16string GetStateDisplayText(int32_t state);

    // Zeroes the Kad statistics, source rounds, detail results and share starts
    // when a live stream restarts; the session counts stay.
    void ResetSwarmStatistics();

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    UINT128 fileHash;
    UINT128 aliasHash;
    std::u16string ownerName;
    std::u16string fileName;
    int32_t fileType = 0;
    int32_t isOwned = 0;
    std::u16string displayName;
    std::u16string genre;
    std::u16string description;
    std::u16string keywords;
    std::u16string author;
    std::u16string copyright;
    std::u16string publisher;
    std::u16string homepage;
    std::u16string publishUrl;
    int32_t isLocked = 0;
    int32_t localId = 0;
    int32_t command = FILE_COMMAND_INIT;
    int64_t commandTime = 0;
    int32_t state = FILE_STATE_INIT;
    int64_t stateTime = 0;

    ZnFtPassRecord searchDetailStats;
    int32_t searchDetailResults = 0;
    ZnFtPassRecord searchSourceStats;
    ZnFtPassRecord storeKeywordStats;
    ZnFtPassRecord storeSourceStats;
    ZnFtPassRecord storeDetailStats;
    int64_t lastSyncTime = 0;
    int32_t syncCount = 0;
    ZnFtPassRecord messageIteration;
    ZnFtPassRecord offlineContactIteration;
    ZnFtPassRecord candidateContactIteration;
    int32_t previousRoundSources = 0;
    int32_t currentRoundSources = 0;
    int64_t previousRoundStart = 0;
    int64_t currentRoundStart = 0;
    int32_t slowPass = 0;
    int32_t detailResults = 0;
    int64_t lastDetailResultTime = 0;
    int32_t shareStartCount = 0;
    int32_t currentSessionCounts[KAD_SESSION_KIND_COUNT] = {};
    int32_t totalSessionCounts[KAD_SESSION_KIND_COUNT] = {};
};
