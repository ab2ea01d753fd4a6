// One Kad node as a process of its own, for tests of several nodes on 127.0.0.x:
// the real comm pool with one reliable-UDP listener, and the Kad thread. Until the
// node knows as many contacts as it wants, it sends a boot request to its boot
// address four times a second. It prints "ready" once it listens and "knows <id>" for every
// node that enters its routing table.
//
// Environment: KAD_NODE_IP (dotted), KAD_NODE_PORT, KAD_NODE_ID (32 hex digits),
// KAD_NODE_BOOT ("a.b.c.d:port", optional), KAD_NODE_WANT (contacts, default 1),
// KAD_NODE_BOOT_URL ("udp://host:port", ";"-separated, optional): the node's only boot hosts, which
// the node's own bootstrap uses. It prints "health <level>" whenever its level changes.
// Lines on its standard input run lookups, keyword stores and keyword searches
// (KadTestNodeHarness.h).
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/tests/node/KadTestNodeHarness.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

// Filled in by main before the modules start and read by the Kad thread afterwards. It is global
// because the thread object is made from its runtime class, which leaves no constructor arguments
// to pass. An empty boot means no boot address.
struct NodeConfig {
    UINT128 id;
    std::vector<uint8_t> boot;
    std::u16string bootUrl;
    int32_t want = 1;
} g_config;

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

uint32_t ParseIpv4(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return ntohl(address.s_addr);
}

using kadnode::ParseId;
using kadnode::Say;

} // namespace

// The real Kad thread with a driver timer and taps for the harness. The timer starts the lookups
// asked for, reports contacts and health, and boots; the overrides for search states and messages
// tell the harness what happens and leave the work to the base class.
class CZnKadTestNode : public CZnKadNetThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadTestNode)

public:
    bool InternalStart() override {
        ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
        // The identity is in place before the base class starts, so nothing it starts can run
        // under another id.
        local.contactId = g_config.id;
        local.timeToLive = 3600;
        // Up for an hour already, so that other nodes take this one at once.
        RestartUptime(platform::Time64() - 3600, platform::Time64());
        if (!CZnKadNetThread::InternalStart())
            return false;
        // No host of the built-in list: the nodes of a test talk only to each other.
        GetBootHosts().RemoveAll();
        // Must follow RemoveAll, which would otherwise drop these hosts too.
        if (!g_config.bootUrl.empty())
            GetBootHosts().AddBootHostAddresses(g_config.bootUrl);
        // Without the driver timer the node would neither boot nor report, so failing to set it
        // fails the start.
        return SetTimer(kDriverTimer, kDriverPeriodMs);
    }

    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override {
        if (int32_t(timerId) != kDriverTimer)
            return CZnKadNetThread::OnTimer(message, timerId, lParam, handled);
        // Ticks that come while the global module is not running do nothing; the next one tries
        // again.
        if (IsGlobalModuleRunning()) {
            StartLookups();
            Tick();
        }
        return 0;
    }

    void SetSearchState(CZnKadSession_Search& session, int32_t state) override {
        // Setting the same state again is dropped here, so the harness hears of each change once,
        // and after the base class has handled it.
        if (session.searchState == state)
            return;
        CZnKadNetThread::SetSearchState(session, state);
        kadnode::Harness::Get().OnSessionState(session, state);
    }

    int32_t RunConnection_StateConnected_OnMessage(CZnMasterConnection* connection, const CZnParamMessage& message,
                                                   int32_t order) override {
        // Noted before the base class handles the message, so the harness has the contacts of an
        // answer before any state change the answer leads to.
        NoteAnswer(connection, message);
        return CZnKadNetThread::RunConnection_StateConnected_OnMessage(connection, message, order);
    }

private:
    static constexpr int32_t kDriverTimer = 150;
    static constexpr int32_t kDriverPeriodMs = 250;

    void Tick() {
        // Written back on every tick, so the node keeps offering an hour of life however long a
        // test runs.
        GetLocalContact().GetContactInfo().timeToLive = 3600;
        ReportContacts(GetRoutingTable().GetRoot());
        const int32_t level = KadHealthLevel(GetRoutingTable().CountContacts());
        // Only changes are printed. m_reportedLevel starts at 0, so a node that begins at level 0
        // prints nothing until it leaves it.
        if (level != m_reportedLevel) {
            m_reportedLevel = level;
            Say("health " + std::to_string(level));
        }
        // With want at 1 the boot requests stop at the first contact and resume if the table
        // empties again; a want of 0 sends none from here.
        if (g_config.boot.empty() || GetRoutingTable().CountContacts() >= g_config.want)
            return;
        auto* session = DynamicDownCast<CZnKadSession_Boot_OnContact>(
            GetSessionManager(kManagerBoot).FindOrCreateSession(CZnKadSession_Boot_OnContact::GetThisClass()));
        if (!session)
            return;
        // Only the address of the boot node is known, not its id, so the connection gets a
        // candidate address and a remote contact without an id set here.
        auto* connection = new CZnKadConnection_Boot_OnContact;
        CZnVariant address;
        address.SetBinary(g_config.boot.data(), int32_t(g_config.boot.size()));
        connection->candidates.addresses.push_back(address);
        connection->GetRemoteContact(true);
        if (AddSessionConnection(*session, connection))
            RunConnectionState(connection);
    }

    // The node lookups the harness asked for: FIND_EXACT_NODE sessions that answer
    // to its reply thread.
    void StartLookups() {
        kadnode::Harness& harness = kadnode::Harness::Get();
        // Orders wait for the next tick, up to 250 ms, so that sessions are created on the Kad
        // thread and not on the harness's.
        for (const kadnode::Harness::FindOrder& order : harness.TakeFindOrders()) {
            CZnKadSession_Search* session = CreateSearchSession(SEARCHTYPE_FIND_EXACT_NODE, order.target);
            session->searchOptions = CZnKadSession_Search::OPTION_THREAD | CZnKadSession_Search::OPTION_NOTIFY_THREAD;
            session->replyThread = harness.GetReplyThreadId();
            // Carries the order's cookie along, so that a result can be matched to the order it
            // belongs to.
            session->cookie = order.cookie;
            session->finalNotifyId = kadnode::kFindNotify;
            // Printed so that whoever gave the order learns that no lookup was started for it.
            if (!AddAndStartSearchSession(kManagerSearch, session))
                Say("find " + order.target.FormatAnsi() + " refused");
        }
    }

    // The contacts that an answer to a harness session names, for the hop counts.
    void NoteAnswer(CZnMasterConnection* connection, const CZnParamMessage& message) {
        auto* session = DynamicDownCast<CZnKadSession_Search>(FindConnectionSession(connection));
        auto* kad = DynamicDownCast<CZnKadBaseConnection>(connection);
        CZnKadContact* remote = kad ? kad->GetRemoteContact(false) : nullptr;
        // Answers on connections without a search session or a known remote contact have no place
        // in the hop counts.
        if (!session || !remote)
            return;
        const uint32_t kind = message.GetParamUInt(PARAM_MESSAGE_KIND, true);
        // Node answers carry their contacts in the payload, the three file answers in the result
        // list; 0 marks every other kind, which is left alone.
        const int32_t key = kind == KAD_SEARCH_NODE_RESPONSE ? PARAM_PAYLOAD
                            : kind == KAD_SEARCH_FILE_RESPONSE || kind == KAD_SEARCH_FILE_DETAIL_RESPONSE ||
                                    kind == KAD_SEARCH_FILE_SOURCE_RESPONSE
                                ? PARAM_RESULT_LIST
                                : 0;
        if (key == 0)
            return;
        std::vector<UINT128> named;
        ZnByteBuffer bytes = message.GetParamBinary(key, true);
        CZnParamMessage record;
        int32_t order = 0;
        bool failed = false;
        const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
        // Stops at the contact limit even if more records follow; the ids read up to then are
        // still reported, and an empty list is reported too.
        while (named.size() < size_t(kMaxContactsPerAnswer) && NextKadRecord(bytes, record, order, failed)) {
            try {
                ZnKadContactInfo info;
                ExtractParameters_ContactInfo(info, record, order, local);
                named.push_back(info.contactId);
            } catch (CZnSimpleException* e) {
                // The exception is thrown as a pointer, so it is owned here to be freed. Only this
                // record is lost; the loop goes on with the next.
                ZnExceptionPtr owned(e);
            }
        }
        kadnode::Harness::Get().OnAnswer(*session, remote->GetContactInfo().contactId, named);
    }

    void ReportContacts(CZnKadBucket& bucket) {
        for (CZnObject* child = bucket.Contacts.GetFirstChild(); child; child = bucket.Contacts.GetNextChild(child)) {
            const UINT128& id = static_cast<CZnKadContact*>(child)->GetContactInfo().contactId;
            // m_reported is never cleared, so a contact that leaves the table and returns, or
            // moves to another bucket, is printed only once.
            if (m_reported.insert(id).second)
                Say("knows " + id.FormatAnsi());
        }
        // Visits the child buckets after the bucket's own contacts; a bucket without children ends
        // the recursion.
        for (int32_t i = 0; i < bucket.GetCount(); ++i)
            ReportContacts(*bucket.GetChild(i));
    }

    std::set<UINT128> m_reported;
    int32_t m_reportedLevel = 0;
};

// Lets the global module thread create the node from the class that main registers.
ZN_IMPLEMENT_DYNCREATE(CZnKadTestNode, CZnKadNetThread)

int main() {
    const std::string ip = Env("KAD_NODE_IP");
    const int port = std::atoi(Env("KAD_NODE_PORT").c_str());
    g_config.id = ParseId(Env("KAD_NODE_ID"));
    if (!Env("KAD_NODE_WANT").empty())
        g_config.want = std::atoi(Env("KAD_NODE_WANT").c_str());
    g_config.bootUrl = platform::Utf8ToUtf16(Env("KAD_NODE_BOOT_URL"));
    const std::string boot = Env("KAD_NODE_BOOT");
    if (!boot.empty()) {
        const size_t colon = boot.find(':');
        g_config.boot = MakeIpv4SockAddr(ParseIpv4(boot.substr(0, colon)), uint16_t(std::atoi(boot.c_str() + colon + 1)));
    }
    {
        ZnAppProfile& profile = GetAppProfile();
        // The lock ends with this block, so it is not held while the modules start.
        auto lock = profile.LockForWriting();
        profile.SetIpv4Available(true);
        profile.SetIpv6Available(false);
    }
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, CZnCommPoolThread::GetThisClass());
    // Puts the test node in the place of the Kad thread; both classes must be set before Start
    // creates the modules.
    global.SetModuleClass(CZnGlobalModuleThread::kKadNet, CZnKadTestNode::GetThisClass());
    if (!global.Start()) {
        Say("start failed");
        return 1;
    }
    auto* pool = static_cast<CZnCommPoolThread*>(global.GetModule(CZnGlobalModuleThread::kCommPool));
    auto* listener = new CZnWorkerConnection_UdpListen;
    auto* helper = new CZnListenConnectionHelper;
    helper->m_ipVersion = 4;
    helper->m_transport = kZnListenTransportUdp;
    helper->m_listenAddress = platform::Utf8ToUtf16(ip);
    helper->m_servicesMask = 1; // service 1: Kad
    // Lowest and highest are the same, which leaves the listener no other port than the one the
    // other nodes were told.
    helper->m_lowestPort = port;
    helper->m_highestPort = port;
    listener->AddChild(helper);
    listener->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
    pool->AddConnection(CZnCommPoolThread::GROUP_UDP_LISTEN, listener);
    {
        // The pool is already running, so its lock for this connection is held from opening the
        // socket until the state says listening.
        std::lock_guard<std::recursive_mutex> guard(pool->GetConnectionLock(listener));
        if (!pool->OpenListener(listener)) {
            Say("listen failed");
            return 1;
        }
        listener->SetState(CZnWorkerConnection::STATE_LISTENING);
    }
    // Comes after the listener is open, so no command from standard input can start a lookup
    // before the node can receive answers.
    kadnode::Harness::Get().Start(global.GetModule(CZnGlobalModuleThread::kKadNet)->GetThreadId());
    Say("ready");
    // The work is done on other threads, and returning would end the process; the loop is needed
    // because pause returns after a handled signal.
    for (;;)
        pause();
}
