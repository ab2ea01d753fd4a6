// Kad commands of the test node. The node boots into Kad from the hosts of its
// "--kad-boot" switch; the transceiver prints "kad state <n>" whenever the
// network state changes and "file <n> peer list <contact id>" for every peer
// offered to a file by a source search (see ZnTestNodeTransceiver.h).
//
//   search <word>                 -> "searching <s>": a keyword search in the network;
//                                    its results come as "found <s> <id> <name> <owner>"
//                                    lines, its end as "search <s> done"
//   register <n> <status>         -> the file's alias gets the registration status a
//                                    registrar would give it (4 lets its keywords be stored)
//   running-for <n> <seconds>     -> the file counts as running for that long already,
//                                    so that the checks that wait for a settled channel
//                                    need not be waited for
//   db-queues                     -> "db queue <label> state <n> files <f> processed <p>
//                                    sessions <active> started <s>", one line per
//                                    database update queue
//   registrars <owner>            -> "registrars <owner>[ <id>...]": the registrar ids of
//                                    the owner's configuration in the local Kad index
//   index <hash>                  -> "index <hash> <name> <owner> unregistered <0|1>
//                                    registrable <0|1>[ <attribute>/<level>=<value>...]" for
//                                    each alias of that file in the local Kad index
//   db-dump                       -> "db dump <line>" for each line of the database
//                                    thread's dump (its tabs as spaces)
//   store-detail <hash> <type> <name> <owner> <attribute>/<level>=<text>...
//                                 -> the node stores that alias into Kad with those texts
//                                    (age 0, a day to live), as any node of the network may;
//                                    a value written #<n> is stored as the number n; the
//                                    name "" is the empty one of an owner's configuration
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>

#include "TestNodeCommands.h"
#include "TestNodeOutput.h"
#include "ZnTestNodeKad.h"
#include "ZnTestNodeTransceiver.h"
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "core/ZnVariant.h"
#include "kad/ZnDbFileUpdateQueue.h"
#include "kad/ZnKadFileAliasWalk.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadFileAlias.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

constexpr int32_t kWaitMs = 20000;
// Search flags: the local index first, results and the final notify to the thread.
constexpr uint32_t kKeywordSearchFlags = 0x4202;
// The level of a registrar's values, below the owner's own.
constexpr int32_t kRegistrarLevel = 1;
constexpr uint32_t kRegistrationTtl = 2592000;

bool ParseNumber(const std::string& text, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// Runs `change` on the file named by the first argument, on the transceiver's thread.
bool ChangeFile(const ZnTestNodeArgs& args, std::string& why,
                std::function<void(CZnFtFile_LiveStream&, long value)> change) {
    long number = 0;
    long value = 0;
    if (args.size() != 2 || !ParseNumber(args[0], number) || !ParseNumber(args[1], value) || number <= 0 ||
        value < 0) {
        why = "expected a file number and a number";
        return false;
    }
    bool found = false;
    if (!CZnTestNodeTransceiver::RunAndWait(
            [&, number, value](CZnTestNodeTransceiver& self) {
                if (CZnFtFile_LiveStream* file = self.FindFile(uint32_t(number))) {
                    change(*file, value);
                    found = true;
                }
            },
            kWaitMs)) {
        why = "the transceiver did not answer";
        return false;
    }
    if (!found)
        why = "no file " + std::to_string(number);
    return found;
}

bool Search(const ZnTestNodeArgs& args, std::string& why) {
    CZnTestNodeTransceiver* transceiver = CZnTestNodeTransceiver::Get();
    CZnBaseModuleThread* kad = GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kKadNet);
    if (args.size() != 1 || !transceiver || !kad) {
        why = args.size() != 1 ? "expected one word" : "the node does not run";
        return false;
    }
    const std::u16string word = platform::Utf8ToUtf16(args[0]);
    UINT128 id;
    ComputeKeywordId(id, word);
    auto* request = new CZnParamMessage;
    request->SetParamString(PARAM_SEARCH_TEXT, word);
    request->SetParamString(PARAM_KEYWORD, word);
    request->SetParamUInt128(PARAM_KEYWORD_ID, id);
    request->SetParamUInt(PARAM_SEARCH_FLAGS, kKeywordSearchFlags);
    request->SetParamUInt(PARAM_REPLY_THREAD, transceiver->GetThreadId());
    // Each search its own cookie, so that a test tells their lines apart.
    static std::atomic<uint32_t> searches{0};
    const uint32_t cookie = ++searches;
    request->SetParamUInt(PARAM_COOKIE, cookie);
    request->SetParamUInt(PARAM_FINAL_NOTIFY_ID, CZnTestNodeTransceiver::kSearchDoneMessage);
    if (!CZnCustomThread::PostParamMessage(kad, MSG_SEARCH_FILE_REQUEST, request)) {
        why = "the request could not be posted";
        return false;
    }
    TestNodeSay("searching " + std::to_string(cookie));
    return true;
}

bool Register(const ZnTestNodeArgs& args, std::string& why) {
    return ChangeFile(args, why, [](CZnFtFile_LiveStream& file, long status) {
        CZnVariant value;
        value.SetUInt(uint32_t(status));
        if (CZnKadFileAlias* alias = CZnFileTransceiverThread::GetFileAlias(&file))
            alias->AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, kRegistrarLevel, 0, 0, kRegistrationTtl, value);
    });
}

bool RunningFor(const ZnTestNodeArgs& args, std::string& why) {
    return ChangeFile(args, why,
                      [](CZnFtFile_LiveStream& file, long seconds) { file.stateTime = platform::Time64() - seconds; });
}

bool DbQueues(const ZnTestNodeArgs& args, std::string& why) {
    if (!args.empty()) {
        why = "expected no arguments";
        return false;
    }
    // Owned by the call too: one that did not run in time may still run later.
    auto lines = std::make_shared<std::vector<std::string>>();
    const bool ran = CZnTestNodeKad::RunAndWait(
        [lines](CZnTestNodeKad& kad) {
            CZnKadDbUpdateQueues& queues = kad.GetDbUpdateQueues();
            for (int32_t i = 0; i < CZnDbFileUpdateQueue::kQueueCount; ++i) {
                CZnDbFileUpdateQueue& queue = queues.GetQueue(i);
                lines->push_back("db queue " + platform::Utf16ToUtf8(CZnDbFileUpdateQueue::GetConfig(i).label) +
                                " state " + std::to_string(queue.state) + " files " +
                                std::to_string(queue.fileList.GetCount()) + " processed " +
                                std::to_string(queue.processedCount) + " sessions " +
                                std::to_string(queue.CountSessions()) + " started " +
                                std::to_string(queue.sessionsStarted));
            }
        },
        kWaitMs);
    if (!ran) {
        why = "the Kad thread did not answer";
        return false;
    }
    for (const std::string& line : *lines)
        TestNodeSay(line);
    return true;
}

bool DbDump(const ZnTestNodeArgs& args, std::string& why) {
    if (!args.empty()) {
        why = "expected no arguments";
        return false;
    }
    std::vector<std::u16string> lines;
    if (!CZnTestNodeKad::DumpDatabase(lines, kWaitMs)) {
        why = "the database thread did not answer";
        return false;
    }
    for (const std::u16string& line : lines) {
        std::string text = platform::Utf16ToUtf8(line);
        std::replace(text.begin(), text.end(), '\t', ' ');
        TestNodeSay("db dump " + text);
    }
    return true;
}

bool Registrars(const ZnTestNodeArgs& args, std::string& why) {
    if (args.size() != 1) {
        why = "expected an owner name";
        return false;
    }
    auto ids = std::make_shared<std::set<UINT128>>();
    const std::u16string owner = platform::Utf8ToUtf16(args[0]);
    if (!CZnTestNodeKad::RunAndWait(
            [ids, owner](CZnTestNodeKad& kad) { kad.GetDbUpdateQueues().CollectDbRegistrars(owner, *ids); },
            kWaitMs)) {
        why = "the Kad thread did not answer";
        return false;
    }
    std::string line = "registrars " + args[0];
    for (const UINT128& id : *ids)
        line += " " + id.FormatAnsi();
    TestNodeSay(line);
    return true;
}

std::string ValueText(const CZnVariant& value) {
    if (value.IsNumeric())
        return std::to_string(value.GetInt64());
    if (value.GetType() == ZN_VARIANT_WIDE_STRING)
        return platform::Utf16ToUtf8(value.GetString());
    return "?";
}

bool IndexAliases(const ZnTestNodeArgs& args, std::string& why) {
    UINT128 hash;
    if (args.size() != 1 || !ParseUint128Hex(hash, args[0])) {
        why = "expected a file hash";
        return false;
    }
    auto lines = std::make_shared<std::vector<std::string>>();
    if (!CZnTestNodeKad::RunAndWait(
            [lines, hash, text = args[0]](CZnTestNodeKad& kad) {
                CZnKadLocalIndex& index = kad.GetLocalIndex();
                ForEachAlias(index.GetFileIndex(), [&](CZnKadFileAlias& alias) {
                    if (alias.fileHash != hash)
                        return true;
                    index.GetCache().LoadFromCache_FileAlias(alias);
                    std::string line = "index " + text + " " + platform::Utf16ToUtf8(alias.fileName) + " " +
                                       platform::Utf16ToUtf8(alias.ownerName) + " unregistered " +
                                       std::to_string(CZnKadAliasCache::IsFileUnregistered(alias)) +
                                       " registrable " +
                                       std::to_string(CZnKadLocalIndex::CanFileBeRegistered(alias));
                    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub;
                         sub = alias.GetNextSubAttribute(sub))
                        line += " " + std::to_string(sub->attributeIndex) + "/" + std::to_string(sub->level) + "=" +
                                ValueText(sub->value);
                    lines->push_back(line);
                    return true;
                });
            },
            kWaitMs)) {
        why = "the Kad thread did not answer";
        return false;
    }
    for (const std::string& line : *lines)
        TestNodeSay(line);
    return true;
}

bool StoreDetail(const ZnTestNodeArgs& args, std::string& why) {
    auto alias = std::make_shared<CZnKadFileAlias>();
    long type = 0;
    if (args.size() < 5 || !ParseUint128Hex(alias->fileHash, args[0]) || !ParseNumber(args[1], type)) {
        why = "expected a file hash, a type, a name, an owner and values";
        return false;
    }
    alias->fileType = int32_t(type);
    // "" is the empty name of an owner's configuration record.
    alias->fileName = args[2] == "\"\"" ? std::u16string() : platform::Utf8ToUtf16(args[2]);
    alias->ownerName = platform::Utf8ToUtf16(args[3]);
    for (size_t i = 4; i < args.size(); ++i) {
        const size_t slash = args[i].find('/');
        const size_t equals = args[i].find('=');
        long index = 0;
        long level = 0;
        if (slash == std::string::npos || equals == std::string::npos || equals < slash ||
            !ParseNumber(args[i].substr(0, slash), index) ||
            !ParseNumber(args[i].substr(slash + 1, equals - slash - 1), level)) {
            why = "expected <attribute>/<level>=<text>, not " + args[i];
            return false;
        }
        const std::string text = args[i].substr(equals + 1);
        CZnVariant value(platform::Utf8ToUtf16(text));
        long number = 0;
        if (!text.empty() && text[0] == '#') {
            if (!ParseNumber(text.substr(1), number)) {
                why = "expected a number after #, not " + text;
                return false;
            }
            value.SetInt(int32_t(number));
        }
        alias->AddSubAttribute(int32_t(index), int32_t(level), 0, 0, 86400, value);
    }
    auto started = std::make_shared<bool>(false);
    if (!CZnTestNodeKad::RunAndWait(
            [alias, started](CZnTestNodeKad& kad) { *started = kad.StartSearchSession_StoreFileDetail(*alias); },
            kWaitMs)) {
        why = "the Kad thread did not answer";
        return false;
    }
    if (!*started)
        why = "the store did not start";
    return *started;
}

} // namespace

void AddTestNodeKadCommands(ZnTestNodeCommandTable& table) {
    table.Add({"search", "<word>", Search});
    table.Add({"register", "<n> <status>", Register});
    table.Add({"running-for", "<n> <seconds>", RunningFor});
    table.Add({"db-queues", "", DbQueues});
    table.Add({"db-dump", "", DbDump});
    table.Add({"registrars", "<owner>", Registrars});
    table.Add({"index", "<hash>", IndexAliases});
    table.Add({"store-detail", "<hash> <type> <name> <owner> <attribute>/<level>=<text>...", StoreDetail});
}
