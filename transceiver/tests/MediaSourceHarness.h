#pragma once
// A running transceiver that pulls its published channels from real media and web
// servers over real sockets: the real comm pool, and each running live-stream file
// given one media-server servent that the file tick runs (in the program the start
// of a published channel does that). What the servent and its connections do is
// recorded on the transceiver thread and read by the test thread under a lock.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "TransceiverTestHarness.h"
#include "core/Uint128.h"

namespace trx_test {

// What a published channel's media-server servent did so far.
struct SourceRecord {
    // The MMS-over-HTTP negotiate sub-phases in the order entered; 0 opens each connection.
    std::vector<int32_t> mmshSubPhases;
    int32_t streamingPasses = 0;  // streaming steps run on an MMS-over-HTTP connection
    // The servent's transmit error type and code as each connection ended.
    std::vector<std::pair<int32_t, int32_t>> connectionEnds;
    // The file's source answer as each connection ended.
    std::vector<std::u16string> answersAtEnds;
    // The file's source groups each time they changed.
    std::vector<std::vector<std::vector<std::u16string>>> sourceHistory;
    int32_t redirectCount = 0;
    std::u16string refererUrl;
    int32_t serventState = -1;
    bool serventWaiting = false; // its transmit ended and it waits before the next
    // The file's input caches: the hash of each header filed, and the packets filed.
    std::vector<UINT128> headerHashes;
    std::vector<asftest::Bytes> packets;
    int32_t completedGroups = 0;
};

// The record in a line, for failure messages.
std::string Describe(const SourceRecord& record);

class MediaSourceFixture : public TransceiverFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the global module with the real comm pool and the recording transceiver.
    bool StartWithSockets();
    // Publishes a channel of that source and starts it; false when either is refused.
    bool PublishAndStart(const std::u16string& url);
    // Empties the record for the next channel.
    static void ResetRecord();
    // A copy of the record, taken under its lock.
    static SourceRecord Record();
    // Waits (bounded) until `done` holds for the record.
    bool WaitForRecord(const std::function<bool(const SourceRecord&)>& done, std::chrono::seconds bound);
};

} // namespace trx_test
