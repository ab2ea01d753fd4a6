#pragma once
// The test node's transceiver: the program's own transceiver with two additions
// for the driver. Calls posted from the driver's thread run on the transceiver's
// thread (files and caches are touched only there), and a watch timer prints a
// line whenever something a test waits for changes: a file's state, its stream
// header, its completed packet groups, its servents.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "transceiver/ZnFileTransceiverThread.h"

class CZnFtBaseServent;
class CZnFtFile_LiveStream;

// What the watch timer last printed of one file.
struct ZnTestNodeFileView {
    std::u16string state;
    std::string header;   // "<md5 of the header bytes> <size>", empty without one
    uint32_t headerObject = 0;  // the header object it was taken from (its index)
    int32_t headerSize = 0;
    int32_t groups = 0;   // completed groups of the active stream
    int32_t servers = 0;  // media-server servents
    int32_t peers = 0;    // peer servents
    int32_t players = 0;  // local players served
    int32_t nodes = 0;    // distinct contacts among the peer servents
    int32_t sources = 0;  // source announcements known: swarm nodes on the media server
    // What a watcher weighs the media server against: the audience attribute
    // (-1 without one), the sources its last two Kad source rounds counted and its
    // detail results.
    int64_t audience = -1;
    int32_t previousRound = 0;
    int32_t currentRound = 0;
    int32_t details = 0;
    bool operator==(const ZnTestNodeFileView&) const = default;
};

class CZnTestNodeTransceiver : public CZnFileTransceiverThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestNodeTransceiver)

public:
    // A thread message outside the program's ids.
    static constexpr platform::UINT kCallMessage = 0xB7A0;
    static constexpr int32_t kWatchTimer = 190;
    static constexpr int32_t kWatchPeriodMs = 200;
    // The final notify of the driver's keyword searches.
    static constexpr platform::UINT kSearchDoneMessage = 0xB7A1;

    using Call = std::function<void(CZnTestNodeTransceiver&)>;
    // The running node's transceiver, or null.
    static CZnTestNodeTransceiver* Get();
    // Runs `call` on the transceiver's thread after every request posted before it,
    // and waits for it at most `waitMs`. False when it could not be posted or did
    // not run in time (it may still run later; it must own what it touches).
    static bool RunAndWait(Call call, int32_t waitMs);

    // Prints the "file <n> trace ..." lines (VelmoraTestNode.cpp) when set.
    static inline bool s_trace = false;

    bool InternalStart() override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    int32_t RunLiveStream_CheckSetActiveStream(CZnFtFile_LiveStream* file) override;
    int32_t AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                             const UINT128& newcomer) override;

    // The live-stream file with that object index, or null.
    CZnFtFile_LiveStream* FindFile(uint32_t fileNumber);
    // The file's view; the header's digest is taken again only when the header
    // object differs from the one `last` described.
    static ZnTestNodeFileView ViewOf(CZnFtFile_LiveStream& file, const ZnTestNodeFileView& last = {});
    // Calls `each` for every servent of the file with its contact id (empty
    // when it has no contact record).
    static void ForEachServent(CZnFtFile_LiveStream& file,
                               const std::function<void(CZnFtBaseServent&, const std::string& contact)>& each);
    // Prints the changed parts of every file's view; all of them with `all`.
    void ReportFiles(bool all);

private:
    // Prints the files of a keyword search's report, or its end.
    void ReportFoundFiles(CZnParamMessage* report);

    // Prints the trace lines of what changed since the last call.
    void TraceFiles();

    std::map<uint32_t, ZnTestNodeFileView> m_reported;
    // What the trace last printed: per servent (by address) and per file.
    std::map<const void*, std::string> m_tracedServents;
    std::map<uint32_t, std::string> m_tracedContacts;
    std::map<uint32_t, bool> m_tracedReady;
    std::map<uint32_t, std::string> m_tracedStreams;
    int32_t m_reportedKadState = -1;
};
