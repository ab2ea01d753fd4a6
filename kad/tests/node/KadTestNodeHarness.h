#pragma once
// What a scale harness asks of one kad_test_node, by lines on its standard input:
//   find <32 hex digits>      a FIND_EXACT_NODE lookup of that id
//   store <keyword> <name>    a keyword store (request 4176) of one alias named <name>
//   search <keyword>          a keyword search (request 4170)
// Each command ends in one line on standard output:
//   find <target> reached <id|none> hops <n> sent <n> answered <n> first_ms <n> final_ms <n>
//   store <keyword> sent <n> stored <n> final_ms <n>
//   search <keyword> sent <n> answered <n> results <n> names <a|b|...> first_ms <n> final_ms <n>
// "sent" counts the requests the session sent (one per connection), "answered" the
// contacts that answered its find phase, "stored" those that took the store. Times
// are milliseconds from the session's start to the first answer or result report
// (-1 without one) and to the final notify. Hops: a contact of the node's own table
// is one hop away, one first named by an answer of a contact n hops away is n + 1.
//
// Searches and stores go through the Kad thread's module requests and come back as
// its reports and final notifies to the harness's own reply thread; a node lookup has
// no module request, so the node's driver starts its session.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Uint128.h"
#include "platform/Message.h"

class CZnKadSession_Search;

namespace kadnode {

// The final notify id of the node lookups the harness starts.
inline constexpr uint32_t kFindNotify = platform::WM_USER + 0x3101;

void Say(const std::string& line);
UINT128 ParseId(const std::string& hex);

using SteadyTime = std::chrono::steady_clock::time_point;

// What the Kad thread records of one harness session, by its cookie.
struct SessionRecord {
    SteadyTime start{};
    SteadyTime firstAnswer{};
    bool answered = false;
    std::map<UINT128, int32_t> hops; // contact id -> hops
    UINT128 target;
    bool finished = false;
    bool reachedAny = false;
    UINT128 reached;
    int32_t reachedHops = 0;
    size_t sent = 0;
    size_t responded = 0;
    size_t stored = 0;
};

class Harness {
public:
    static Harness& Get();

    // Starts the reply thread and the reader of standard input; `kadThreadId` takes
    // the requests.
    void Start(uint32_t kadThreadId);
    uint32_t GetReplyThreadId() const { return m_replyThreadId; }

    // --- on the Kad thread ---
    struct FindOrder {
        uint32_t cookie;
        UINT128 target;
    };
    std::vector<FindOrder> TakeFindOrders();
    // The session's state changed; sessions that do not answer to the harness are ignored.
    void OnSessionState(const CZnKadSession_Search& session, int32_t state);
    // An answer on a connection of `session` from `responder`, naming `named`.
    void OnAnswer(const CZnKadSession_Search& session, const UINT128& responder, const std::vector<UINT128>& named);

private:
    struct Pending {
        std::string verb;
        std::string subject;
        std::set<std::u16string> names;
        SteadyTime firstReport{};
        bool reported = false;
    };

    void ReadInput();
    void RunReplyThread();
    void OnCommand(const std::string& line);
    void OnReport(uintptr_t handle, uint32_t cookie);
    void OnFinalNotify(uintptr_t handle);
    bool IsOurs(const CZnKadSession_Search& session) const;

    uint32_t m_kadThreadId = 0;
    uint32_t m_replyThreadId = 0;
    uint32_t m_nextCookie = 1;
    std::map<uint32_t, Pending> m_pending; // reply thread only
    std::mutex m_lock;                      // guards what follows
    std::vector<FindOrder> m_findOrders;
    std::map<uint32_t, SessionRecord> m_records;
};

} // namespace kadnode
