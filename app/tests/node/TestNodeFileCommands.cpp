// Channel commands of the test node. Requests go to the transceiver as the
// application sends them; what the test needs back is read on the transceiver's
// thread once the request before it has been handled.
//
//   publish <source URL> [name] [owner] [hidden]
//                                          -> "added <n> hash <id> local <local id> link <link>";
//                                             "hidden" hides the channel's source from the watchers
//   open <link> | open <id> <name> <owner> -> the same line for the opened file
//   start|stop|delete <n>                  -> the request, then its effect in "file <n> ..." events
//   peers <n> <ip>:<tcp port>:<udp port>[:<contact id>] ...
//                                          -> the insert-peer-list request (a port 0 is left out)
//   files                                  -> every "file <n> ..." line again
//   header <n>                             -> "header <n> <md5> <size>"
//   groups <n>                             -> "group <n> <sequence> <md5> <size>" per completed group
//   servents <n>                           -> "servent <n> <class> <state> contact <id or -> attempts
//                                             <address>:<port>/<method> ... (or -)" per servent
//   peerstats <n>                          -> "peerstats <n> <class> <state> <tcp|udp|-> <remote> error <type>/<code>
//                                             requests <sent> got <received> served <sent> refusals <received>
//                                             timeouts <n>" per peer servent
//   caches <n>                             -> "caches <n> previous <alias> current <alias> last <alias>", then
//                                             "cache <n> <owner> <alias> <hash> age <age> <ready|init>
//                                             first <seq> last <seq> groups <count> completed <count>" for
//                                             the file's caches (owner "file") and each peer's mirror
#include <arpa/inet.h>

#include <cstdlib>

#include "TestNodeCommands.h"
#include "TestNodeOutput.h"
#include "TestNodeStream.h"
#include "ZnTestNodeTransceiver.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFtBaseServent.h"
#include "core/ZnSockAddrUtils.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"

namespace {

// Longest wait for one call on the transceiver's thread, 20 seconds. The driver's thread is
// blocked meanwhile, so no further input line is handled until the call ends or the wait runs out.
constexpr int32_t kWaitMs = 20000;

// The caller gives up `body` on every path. It is deleted here when there is no transceiver to
// take it, and once it went to PostParamMessage nothing here touches it again, so callers must not
// use or free it after this call.
bool Post(uint32_t message, CZnParamMessage* body, std::string& why) {
    CZnTestNodeTransceiver* transceiver = CZnTestNodeTransceiver::Get();
    if (!transceiver) {
        delete body;
        why = "the transceiver does not run";
        return false;
    }
    if (!CZnCustomThread::PostParamMessage(transceiver, message, body)) {
        why = "the request could not be posted";
        return false;
    }
    return true;
}

// Runs `call` on the transceiver's thread; its false (with `why`) fails the command.
bool OnTransceiver(const std::function<bool(CZnTestNodeTransceiver&, std::string&)>& call, std::string& why) {
    // The wait can end before the call has run, and the call may still run later. The result
    // therefore lives in a shared block that the posted lambda owns too, and `call` is copied into
    // it; references to this stack frame would dangle by then.
    auto outcome = std::make_shared<std::pair<bool, std::string>>(false, "");
    if (!CZnTestNodeTransceiver::RunAndWait(
            [call, outcome](CZnTestNodeTransceiver& self) { outcome->first = call(self, outcome->second); }, kWaitMs)) {
        why = "the transceiver did not answer";
        return false;
    }
    // The reason is copied on success as well. That does no harm, as RunLine reads it just for a
    // failed command, and it lets a call set its failure text before it knows the result.
    why = outcome->second;
    return outcome->first;
}

// Accepts a decimal number that fills the whole first argument and is not 0. "12" gives 12; "12x"
// stops at the x and is refused; "abc" reads as 0 and is refused.
bool ParseFileNumber(const ZnTestNodeArgs& args, uint32_t& number, std::string& why) {
    char* end = nullptr;
    number = args.empty() ? 0 : uint32_t(std::strtoul(args[0].c_str(), &end, 10));
    // The test for 0 has to come first: without arguments `end` is still null, and the short
    // circuit keeps it from being dereferenced.
    if (number == 0 || *end != '\0') {
        why = "expected a file number";
        return false;
    }
    return true;
}

// The one answer line that publish and open share. It reads the file's fields, so it is called on
// the transceiver's thread, from ReportAdded.
void SayAdded(const CZnFtFile_LiveStream& file) {
    // A link's Base64 text is broken into lines; on one line it reads the same.
    std::string link = platform::Utf16ToUtf8(file.publishUrl);
    std::erase_if(link, [](char c) { return c == '\r' || c == '\n'; });
    TestNodeSay("added " + std::to_string(file.GetObjectIndex()) + " hash " + file.fileHash.FormatAnsi() + " local " +
                std::to_string(file.localId) + " link " + link);
}

// Reports the file that `match` finds once the request before has been handled.
bool ReportAdded(const std::function<bool(const CZnFtFile_LiveStream&)>& match, std::string& why) {
    // This call is posted behind the request, so the request has been handled when the walk
    // starts. The first live stream file that matches is reported and ends the walk; children of
    // another class give a null cast and are passed over. The "added" line is said inside the
    // call, hence before RunLine says "ok".
    return OnTransceiver(
        [match](CZnTestNodeTransceiver& self, std::string& failure) {
            for (CZnObject* child = self.GetFiles().GetFirstChild(); child; child = self.GetFiles().GetNextChild(child)) {
                const auto* file = DynamicDownCast<CZnFtFile_LiveStream>(child);
                if (file && match(*file)) {
                    SayAdded(*file);
                    return true;
                }
            }
            failure = "the transceiver made no such file";
            return false;
        },
        why);
}

// The arguments after the URL go by position, so "hidden" counts just as the fourth word: "publish
// <url> hidden" makes a channel named "hidden" with the default owner. Names cannot hold blanks,
// as the line was already split at them.
bool Publish(const ZnTestNodeArgs& args, std::string& why) {
    if (args.empty()) {
        why = "expected a source URL";
        return false;
    }
    const std::u16string url = platform::Utf8ToUtf16(args[0]);
    auto* request = new CZnParamMessage;
    request->SetParamUInt(PARAM_FILE_KIND, 1);
    request->SetParamString(PARAM_SOURCE_URL, url);
    request->SetParamString(PARAM_NAME, platform::Utf8ToUtf16(args.size() > 1 ? args[1] : "Channel"));
    request->SetParamString(PARAM_OWNER_NAME, platform::Utf8ToUtf16(args.size() > 2 ? args[2] : "Publisher"));
    // These texts have no argument on the command line; they are sent as empty strings, so the
    // request carries each key.
    for (int32_t key : {PARAM_GENRE, PARAM_DESCRIPTION, PARAM_KEYWORDS, PARAM_AUTHOR, PARAM_COPYRIGHT, PARAM_PUBLISHER,
                        PARAM_HOMEPAGE})
        request->SetParamString(key, u"");
    request->SetParamUInt(PARAM_HIDE_SOURCE, args.size() > 3 && args[3] == "hidden" ? 1 : 0);
    request->SetParamUInt(PARAM_LOCKED, 0);
    // The file is searched for only if the request was posted, which keeps the posting error as
    // the reason. The match asks for an owned file with this source, so a file that was merely
    // opened does not count. `url` is captured by value because the lambda can outlive this
    // function when the wait runs out.
    return Post(MSG_PUBLISH_FILE_REQUEST, request, why) &&
           ReportAdded([url](const CZnFtFile_LiveStream& file) { return file.isOwned && file.sourceUrl == url; }, why);
}

// The number of arguments picks the form: one is a link, three are id, name and owner, and other
// counts are refused. Both forms fill the same `fields`, from which a single request is built.
bool Open(const ZnTestNodeArgs& args, std::string& why) {
    ZnChannelLinkFields fields;
    std::u16string link;
    if (args.size() == 1) {
        link = platform::Utf8ToUtf16(args[0]);
        CZnParamMessage parsed;
        // `parsed` is only a holder for what the link contains. It stays on the stack and is not
        // posted, unlike the request below, which has to be on the heap because Post takes it
        // over.
        if (!ParseChannelLink(link, parsed) || !ExtractChannelLinkFields(parsed, fields)) {
            why = "not a channel link";
            return false;
        }
    } else if (args.size() == 3) {
        if (!ParseUint128Hex(fields.id, args[0])) {
            why = "not a channel id";
            return false;
        }
        fields.name = platform::Utf8ToUtf16(args[1]);
        fields.domain = platform::Utf8ToUtf16(args[2]);
    } else {
        why = "expected a link, or an id, a name and an owner";
        return false;
    }
    auto* request = new CZnParamMessage;
    request->SetParamUInt(PARAM_FILE_KIND, 1);
    request->SetParamUInt128(PARAM_FILE_HASH, fields.id);
    request->SetParamString(PARAM_NAME, fields.name);
    request->SetParamString(PARAM_OWNER_NAME, fields.domain);
    // The link text goes along only when the user gave one; for the three-word form the key stays
    // unset.
    if (!link.empty())
        request->SetParamString(PARAM_PUBLISH_URL, link);
    const UINT128 id = fields.id;
    // The match looks at the id alone, so a file that already had this id before the request is
    // reported just like a new one.
    return Post(MSG_OPEN_FILE_REQUEST, request, why) &&
           ReportAdded([id](const CZnFtFile_LiveStream& file) { return file.fileHash == id; }, why);
}

// Start, stop and delete name the file by its object index; their answers go
// nowhere, the "file <n> state" events show what they did.
ZnTestNodeCommand FileRequest(const std::string& name, uint32_t message) {
    // `message` is captured by value, since the returned command is kept in the table long after
    // this function has ended.
    return {name, "<n>", [message](const ZnTestNodeArgs& args, std::string& why) {
                uint32_t number = 0;
                if (!ParseFileNumber(args, number, why))
                    return false;
                auto* request = new CZnParamMessage;
                request->SetParamUInt(PARAM_FILE_NUMBER, number);
                // The request is posted before anyone checks that the file exists; the lookup
                // comes afterwards on the transceiver's thread. "ok" thus means that a file with
                // this number was found at that point, not that the start, stop or delete has had
                // its effect.
                return Post(message, request, why) &&
                       OnTransceiver(
                           [number](CZnTestNodeTransceiver& self, std::string& failure) {
                               // Set ahead of the lookup, so that the result can be returned in
                               // one expression; when the file is found the text goes unused.
                               failure = "no file " + std::to_string(number);
                               return self.FindFile(number) != nullptr;
                           },
                           why);
            }};
}

// "<ip>:<tcp port>:<udp port>[:<contact id>]"; without an id the contact is
// named by the MD5 of the address text, so that each address is a node of its own.
bool ParsePeer(const std::string& text, ZnKadContactInfo& contact) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    const size_t third = text.find(':', second + 1);
    in_addr address{};
    if (inet_pton(AF_INET, text.substr(0, first).c_str(), &address) != 1)
        return false;
    const long tcp = std::strtol(text.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    // Without a third colon the length computed from npos is far larger than the text, and substr
    // cuts it at the end, so the port is the whole rest. With an id, it stops before the colon.
    const long udp = std::strtol(text.substr(second + 1, third - second - 1).c_str(), nullptr, 10);
    // The range check makes the casts to uint16_t below lossless, and a peer needs at least one
    // port that is not 0.
    if (tcp < 0 || tcp > 65535 || udp < 0 || udp > 65535 || (tcp == 0 && udp == 0))
        return false;
    if (third != std::string::npos) {
        if (!ParseUint128Hex(contact.contactId, std::string_view(text).substr(third + 1)))
            return false;
    } else {
        // The hash covers the whole text with its ports, so the same address with other ports is
        // another contact, while repeating the same text gives the same id again.
        ComputeMd5Id(contact.contactId, text.data(), int32_t(text.size()));
    }
    contact.timeToLive = 3600;
    // Reachable directly: its outer address is one of its own.
    ZnKadContactAddresses& a = contact.addresses;
    a.localIpv4.Add(ntohl(address.s_addr));
    a.outerIpv4.Add(ntohl(address.s_addr));
    // A port of 0 is not added, so the list for that transport stays without an entry rather than
    // holding a 0.
    if (tcp != 0) {
        a.localIpv4TcpPorts.Add(uint16_t(tcp));
        a.outerIpv4TcpPorts.Add(uint16_t(tcp));
    }
    if (udp != 0) {
        a.localIpv4UdpPorts.Add(uint16_t(udp));
        a.outerIpv4UdpPorts.Add(uint16_t(udp));
    }
    return true;
}

// All or nothing: the peers are parsed into one request, and the first bad one ends the command
// before anything is posted. A file number alone posts an empty list. "ok" means just that the
// request was posted; unlike start or stop, this command does not look whether the file exists.
bool InsertPeers(const ZnTestNodeArgs& args, std::string& why) {
    uint32_t number = 0;
    if (!ParseFileNumber(args, number, why))
        return false;
    // Held by a unique_ptr because a bad peer returns from the middle of the loop; the request is
    // then freed on the way out.
    auto request = std::make_unique<CZnParamMessageWithContactList>();
    // In this request the key carries the file's object index.
    request->SetParamUInt(PARAM_FILE_HASH, number);
    for (size_t i = 1; i < args.size(); ++i) {
        ZnKadContactInfo contact;
        if (!ParsePeer(args[i], contact)) {
            why = "not a peer: " + args[i];
            return false;
        }
        request->GetContacts().AddTail(std::move(contact));
    }
    // release() gives the request up at the moment Post takes it over, so it has one owner at any
    // time.
    return Post(MSG_INSERT_PEER_LIST_REQUEST, request.release(), why);
}

bool ListFiles(const ZnTestNodeArgs&, std::string& why) {
    return OnTransceiver(
        [](CZnTestNodeTransceiver& self, std::string&) {
            self.ReportFiles(true);
            return true;
        },
        why);
}

// Runs `call` on the file that the first argument names.
bool OnFile(const ZnTestNodeArgs& args, std::string& why,
            const std::function<bool(CZnFtFile_LiveStream&, std::string&)>& call) {
    uint32_t number = 0;
    // The number is checked on the driver's thread, so a malformed argument fails at once without
    // waiting for the transceiver.
    if (!ParseFileNumber(args, number, why))
        return false;
    // `number` and `call` are copied, as the lambda may run after this function gave up waiting.
    // The file is looked up inside it, so the pointer is found and used within one call on the
    // transceiver's thread and must not be kept by `call`.
    return OnTransceiver(
        [number, call](CZnTestNodeTransceiver& self, std::string& failure) {
            CZnFtFile_LiveStream* file = self.FindFile(number);
            if (!file) {
                failure = "no file " + std::to_string(number);
                return false;
            }
            return call(*file, failure);
        },
        why);
}

bool Header(const ZnTestNodeArgs& args, std::string& why) {
    return OnFile(args, why, [](CZnFtFile_LiveStream& file, std::string& failure) {
        ZnByteBuffer header;
        // A file whose stream has not delivered a header yet fails the command instead of printing
        // an empty one, so a test can repeat it until it gets "ok".
        if (!GetActiveHeaderBytes(file, header)) {
            failure = "no stream header yet";
            return false;
        }
        TestNodeSay("header " + std::to_string(file.GetObjectIndex()) + " " +
                    DescribeBytes(header.GetReadPointer(), header.GetUnreadCount()));
        return true;
    });
}

bool Groups(const ZnTestNodeArgs& args, std::string& why) {
    return OnFile(args, why, [](CZnFtFile_LiveStream& file, std::string&) {
        const std::string prefix = "group " + std::to_string(file.GetObjectIndex()) + " ";
        // Runs once per completed group. With none there is no "group" line, just the closing
        // "ok", so a test has to count the lines rather than rely on the result.
        ForEachCompletedGroup(file, [&](const CZnFtStreamPacketGroup_Media& group, const ZnByteBuffer& bytes) {
            TestNodeSay(prefix + std::to_string(group.GetSequence()) + " " +
                        DescribeBytes(bytes.GetReadPointer(), bytes.GetUnreadCount()));
        });
        return true;
    });
}

bool Servents(const ZnTestNodeArgs& args, std::string& why) {
    return OnFile(args, why, [](CZnFtFile_LiveStream& file, std::string&) {
        const std::string prefix = "servent " + std::to_string(file.GetObjectIndex()) + " ";
        CZnTestNodeTransceiver::ForEachServent(file, [&](CZnFtBaseServent& servent, const std::string& contact) {
            std::string attempts;
            for (const ZnServentAddress& attempt : servent.attempts) {
                const CZnVariant& host = attempt.address;
                // Stays "?" when the address is neither a number nor a text, so that the attempt
                // still fills its place in the line.
                std::string address = "?";
                if (host.GetType() == ZN_VARIANT_UINT32) {
                    // The number is in host byte order and inet_ntoa wants network order. Its
                    // result lies in a buffer that the next call reuses, hence the copy into
                    // `address` at once.
                    in_addr ip{htonl(host.GetUInt())};
                    address = inet_ntoa(ip);
                } else if (host.GetType() == ZN_VARIANT_WIDE_STRING) {
                    address = platform::Utf16ToUtf8(host.GetString());
                }
                attempts += " " + address + ":" + std::to_string(attempt.port) + "/" + std::to_string(attempt.method);
            }
            TestNodeSay(prefix + servent.GetRuntimeClass()->GetClassNameA() + " " +
                        platform::Utf16ToUtf8(CZnFtBaseServent::GetStateName(servent.state)) + " contact " +
                        (contact.empty() ? "-" : contact) + " attempts" + (attempts.empty() ? " -" : attempts));
        });
        return true;
    });
}

// The groups the peer offers now (READY in its block map) over all its caches.
int32_t CountOfferedGroups(const CZnFtServent_Peer& peer) {
    // The count goes down the object tree from the peer to its cache group, the caches in it, the
    // packet groups' container of each and the groups themselves. A level that is missing adds
    // nothing, so a peer without caches gives 0.
    int32_t offered = 0;
    const auto* caches = DynamicDownCast<CZnFtStreamCacheGroup_In>(
        peer.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), true));
    // A null `caches` makes the start value null, so the loop body and GetNextChild are not
    // reached; the inner loop guards `groups` in the same way.
    for (CZnObject* c = caches ? caches->GetFirstChild() : nullptr; c; c = caches->GetNextChild(c)) {
        const auto* cache = DynamicDownCast<CZnFtBaseStreamCache>(c);
        // A cache that is not ready is treated like one without groups, so its groups are left out
        // of the count.
        const auto* groups = cache && cache->IsReady()
                                 ? DynamicDownCast<CZnFtBaseStreamPacketGroupGroup>(
                                       cache->FindFirstChild(CZnFtBaseStreamPacketGroupGroup::GetThisClass(), true))
                                 : nullptr;
        for (CZnObject* g = groups ? groups->GetFirstChild() : nullptr; g; g = groups->GetNextChild(g))
            if (const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(g);
                group && group->GetState() == PACKET_GROUP_STATE_READY)
                ++offered;
    }
    return offered;
}

// What one peer servent's connection and transfers came to, for scripted runs
// that look into a swarm.
std::string DescribePeer(const CZnFtServent_Peer& peer) {
    // May be null, when the peer has no streaming connection. The two dashes then stand for
    // transport and remote address, so the words after them keep their positions for a script that
    // splits the line.
    const CZnFtConnection_ShareStream* connection = FindStreamingConnection(peer);
    std::string text = platform::Utf16ToUtf8(CZnFtBaseServent::GetStateName(peer.state));
    if (connection) {
        // There are just two words here: a transport other than TCP is printed as "udp".
        text += connection->m_transport == CZnMasterConnection::TRANSPORT_TCP ? " tcp " : " udp ";
        text += platform::Utf16ToUtf8(SockAddrBufferToString(connection->m_remoteAddress));
    } else {
        text += " - -";
    }
    const ZnFtPeerTransferStats& s = peer.stats;
    // The counters are copied out as the peer holds them. After the timeouts the line goes on with
    // "cost" and "offers"; the latter is counted anew on each call and tells what the peer has
    // ready now, not a running total.
    return text + " error " + std::to_string(peer.transmitErrorType) + "/" + std::to_string(peer.transmitErrorCode) +
           " requests " + std::to_string(s.requestsSent) + " got " + std::to_string(s.blocksReceived) + " served " +
           std::to_string(s.blocksSent) + " refusals " + std::to_string(s.refusalsReceived) + " timeouts " +
           std::to_string(s.requestsTimedOut) + " cost " + std::to_string(s.cost) + " offers " +
           std::to_string(CountOfferedGroups(peer));
}

bool PeerStats(const ZnTestNodeArgs& args, std::string& why) {
    return OnFile(args, why, [](CZnFtFile_LiveStream& file, std::string&) {
        const std::string prefix = "peerstats " + std::to_string(file.GetObjectIndex()) + " ";
        CZnTestNodeTransceiver::ForEachServent(file, [&](CZnFtBaseServent& servent, const std::string&) {
            // Servents of other classes are passed over in silence, so a file without peers
            // answers with "ok" alone.
            if (const auto* peer = DynamicDownCast<CZnFtServent_Peer>(&servent))
                TestNodeSay(prefix + servent.GetRuntimeClass()->GetClassNameA() + " " + DescribePeer(*peer));
        });
        return true;
    });
}

// One line per cache of `caches`, owned by `owner`.
void SayCaches(const std::string& prefix, const std::string& owner, const CZnFtStreamCacheGroup_In* caches) {
    // Serves both the file's own caches and a peer's mirror. A null `caches` prints nothing, so
    // callers can pass the result of a lookup unchecked.
    for (CZnObject* c = caches ? caches->GetFirstChild() : nullptr; c; c = caches->GetNextChild(c)) {
        const auto* cache = DynamicDownCast<CZnFtStreamCache_In>(c);
        if (!cache)
            continue;
        const auto* groups = DynamicDownCast<CZnFtBaseStreamPacketGroupGroup>(
            cache->FindFirstChild(CZnFtBaseStreamPacketGroupGroup::GetThisClass(), true));
        int32_t count = 0;
        int32_t completed = 0;
        // `count` goes up in the loop step for each child, whatever its class or state, while
        // `completed` needs a packet group in the completed state. With five children of which
        // three are completed, the line says "groups 5 completed 3".
        for (CZnObject* g = groups ? groups->GetFirstChild() : nullptr; g; g = groups->GetNextChild(g), ++count)
            if (const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(g);
                group && group->GetState() == PACKET_GROUP_STATE_COMPLETED)
                ++completed;
        TestNodeSay(prefix + owner + " " + std::to_string(cache->aliasId) + " " +
                    cache->hashId.FormatAnsi() + " age " + std::to_string(cache->age) +
                    (cache->IsReady() ? " ready" : " init") + " first " + std::to_string(cache->firstSequence) +
                    " last " + std::to_string(cache->lastSequence) + " groups " + std::to_string(count) +
                    " completed " + std::to_string(completed));
    }
}

bool Caches(const ZnTestNodeArgs& args, std::string& why) {
    return OnFile(args, why, [](CZnFtFile_LiveStream& file, std::string&) {
        const std::string number = std::to_string(file.GetObjectIndex());
        // Null when the file has no input cache group. The "caches" line and the file's own
        // entries are then missing, but the mirrors of its peers are still listed.
        const auto* own = FindLiveInputCacheGroup(&file);
        if (own)
            TestNodeSay("caches " + number + " previous " + std::to_string(own->previousStreamAliasId) + " current " +
                        std::to_string(own->currentStreamAliasId) + " last " + std::to_string(own->lastStreamAliasId));
        SayCaches("cache " + number + " ", "file", own);
        CZnTestNodeTransceiver::ForEachServent(file, [&](CZnFtBaseServent& servent, const std::string&) {
            // This return leaves the lambda for one servent only; the walk goes on with the next.
            if (!DynamicDownCast<CZnFtServent_Peer>(&servent))
                return;
            // The servent's object index makes the owner unique within the file: the caches of
            // servent 7 of file 3 start with "cache 3 peer7".
            SayCaches("cache " + number + " ", "peer" + std::to_string(servent.GetObjectIndex()),
                      DynamicDownCast<CZnFtStreamCacheGroup_In>(
                          servent.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false)));
        });
        return true;
    });
}

} // namespace

// The names given here are what RunLine compares the first word with, and the usage texts serve
// "help" alone: they are not checked against the arguments, so each command has to do that itself.
void AddTestNodeFileCommands(ZnTestNodeCommandTable& table) {
    table.Add({"publish", "<source URL> [name] [owner] [hidden]", Publish});
    table.Add({"open", "<link> | <id> <name> <owner>", Open});
    // These three differ just in the message they post, so FileRequest builds them all.
    table.Add(FileRequest("start", MSG_START_FILE_REQUEST));
    table.Add(FileRequest("stop", MSG_STOP_FILE_REQUEST));
    table.Add(FileRequest("delete", MSG_DELETE_FILE_REQUEST));
    table.Add({"peers", "<n> <ip>:<tcp port>:<udp port>[:<contact id>] ...", InsertPeers});
    table.Add({"files", "", ListFiles});
    table.Add({"header", "<n>", Header});
    table.Add({"groups", "<n>", Groups});
    table.Add({"servents", "<n>", Servents});
    table.Add({"peerstats", "<n>", PeerStats});
    table.Add({"caches", "<n>", Caches});
}
