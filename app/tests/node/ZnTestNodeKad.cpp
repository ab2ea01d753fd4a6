/*
 * Extends the Kad module thread with calls run on it for other threads, a database dump and an
 * optional NAT record in the local contact. A dump crosses three threads: the caller has the Kad
 * thread post the request, the database module's answer comes back to the Kad thread as a message,
 * and ProcessWindowMessage stores the lines in the shared DatabaseDump and wakes the caller.
 */
#include "ZnTestNodeKad.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "TestNodeCall.h"
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// The last dump answer of the database thread, taken on the Kad thread.
struct DatabaseDump {
    std::mutex lock;
    std::condition_variable answered;
    // No value means no answer yet; an answer without lines is an empty vector, which still ends
    // the wait.
    std::optional<std::vector<std::u16string>> lines;
};

DatabaseDump& GetDatabaseDump() {
    static DatabaseDump dump;
    return dump;
}

} // namespace

ZN_IMPLEMENT_DYNCREATE(CZnTestNodeKad, CZnKadNetThread)

bool CZnTestNodeKad::RunAndWait(Call call, int32_t waitMs) {
    // Null when the module is absent or of another class, and the call is then reported as not
    // run.
    auto* kad = dynamic_cast<CZnTestNodeKad*>(GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kKadNet));
    return kad && RunTestNodeCallAndWait(kad, kCallMessage, [kad, call = std::move(call)] { call(*kad); }, waitMs);
}

// Must not be called on the Kad thread, since the answer is taken there and the wait would block
// it. `waitMs` applies to the call and again to the answer, so the whole may take up to twice
// that.
bool CZnTestNodeKad::DumpDatabase(std::vector<std::u16string>& lines, int32_t waitMs) {
    DatabaseDump& dump = GetDatabaseDump();
    {
        const std::lock_guard<std::mutex> guard(dump.lock);
        // Dropped before asking, so that the lines of an earlier dump do not satisfy this wait.
        dump.lines.reset();
    }
    const bool asked = RunAndWait(
        [](CZnTestNodeKad& kad) {
            CZnBaseModuleThread* database = GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kDatabase);
            if (!database)
                return;
            auto* body = new CZnParamMessageWithStringList;
            body->SetParamUInt(PARAM_REPLY_THREAD, kad.GetThreadId());
            body->SetParamUInt(PARAM_FLAGS, 0);
            CZnCustomThread::PostParamMessage(database, MSG_DUMP_DEBUG_INFO_REQUEST, body);
        },
        waitMs);
    // An answer that arrives before this lock is not lost: wait_for tests `lines` before it
    // sleeps.
    std::unique_lock<std::mutex> guard(dump.lock);
    if (!asked || !dump.answered.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return dump.lines.has_value(); }))
        return false;
    lines = *dump.lines;
    return true;
}

bool CZnTestNodeKad::InternalStart() {
    // Set before the base class starts, so that its start already sees an uptime begun
    // kAnnouncedUptime ago.
    RestartUptime(platform::Time64() - kAnnouncedUptime, platform::Time64());
    return CZnKadNetThread::InternalStart();
}

bool CZnTestNodeKad::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    if (hwnd == 0 && message == kCallMessage) {
        RunTestNodeCall(wParam);
        result = 0;
        return true;
    }
    if (message == MSG_DUMP_DEBUG_INFO_RESPONSE) {
        // Takes the body out of the table and frees it on leaving, also when it has another type
        // and no waiter is woken.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (auto* answer = dynamic_cast<CZnParamMessageWithStringList*>(body.get())) {
            DatabaseDump& dump = GetDatabaseDump();
            const std::lock_guard<std::mutex> guard(dump.lock);
            dump.lines.emplace();
            for (const std::u16string& line : answer->GetLines())
                dump.lines->push_back(line);
            dump.answered.notify_all();
        }
        result = 0;
        return true;
    }
    // The base class goes first, because ApplyNatRecord rewrites the contact addresses as they
    // stand after this response.
    const bool handled = CZnKadNetThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    if (handled && hwnd == 0 && mapId == 0 && int32_t(message) == MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE)
        ApplyNatRecord();
    return handled;
}

void CZnTestNodeKad::ApplyNatRecord() {
    const char* nat = std::getenv("VELMORA_TEST_KAD_NAT");
    ZnKadContactAddresses& a = GetLocalContact().GetContactInfo().addresses;
    if (!nat || a.localIpv4.GetCount() == 0 || a.localIpv4UdpPorts.GetCount() == 0)
        return;
    std::istringstream words(nat);
    std::string privateAddress;
    words >> privateAddress;
    in_addr parsed{};
    if (inet_pton(AF_INET, privateAddress.c_str(), &parsed) != 1)
        return;
    // Saved before the lists are emptied, as the real address becomes the outer one.
    const uint32_t outer = a.localIpv4[0];
    const uint16_t port = a.localIpv4UdpPorts[0];
    a.localIpv4.RemoveAll();
    a.localIpv4.Add(ntohl(parsed.s_addr));
    a.outerIpv4.RemoveAll();
    a.outerIpv4UdpPorts.RemoveAll();
    a.outerIpv4.Add(outer);
    a.outerIpv4UdpPorts.Add(port);
    for (int claimed = 0; words >> claimed;) {
        // Address and port are added in pairs, so that the same index in both lists names one
        // endpoint. Reading ends at the first word that is not a number.
        a.outerIpv4.Add(outer);
        a.outerIpv4UdpPorts.Add(uint16_t(claimed));
    }
}
