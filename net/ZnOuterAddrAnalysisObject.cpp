/*
 * Turns what peers say about this node's address into a short list of outer addresses.
 * RecordOuterAddress filters a report and hands it to RecordOuterAddressReport, which files it in
 * a tree of host, port and reporting peer; Analyze later drops expired entries and picks addresses
 * from the rest. Both prune through RemoveSources, which keeps m_sourceCount in step with the
 * tree. The caller passes in the time, in seconds, so nothing here reads a clock.
 */
#include "net/ZnOuterAddrAnalysisObject.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnSockAddrUtils.h"
#include "platform/Format.h"

#include <algorithm>

namespace {

using Bytes = std::span<const uint8_t>;

// Ports do not count here, so one IP under two ports is a match; code that cares about the port
// compares it separately.
bool SameIp(Bytes a, Bytes b) { return CompareSockAddrBuffers(a, b) >= 1; }

std::vector<uint8_t> ToVector(Bytes bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// Erases the entries the predicate picks, keeping the order of the rest.
template <class T, class Pick>
void EraseIf(std::vector<std::unique_ptr<T>>& items, Pick pick)
{
    // The predicate gets a dereferenced item, so the vectors must hold no null pointers.
    items.erase(std::remove_if(items.begin(), items.end(), [&](const std::unique_ptr<T>& item) { return pick(*item); }),
                items.end());
}

} // namespace

bool IsLocalSockAddr(std::span<const uint8_t> address, const ZnSockAddrList& localAddresses)
{
    const uint16_t family = GetSockAddrFamily(address);
    // The length is checked against the family before any comparison; a buffer longer than its
    // family needs still passes.
    if (!((family == kSockAddrFamilyIpv4 && address.size() >= kSockAddrIpv4Size) ||
          (family == kSockAddrFamilyIpv6 && address.size() >= kSockAddrIpv6Size))) {
        ZN_DEBUG_FLAG("local address check of an unknown socket address");
        return false;
    }
    static const uint8_t kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::vector<uint8_t> kLoopbacks[] = {MakeIpv4SockAddr(0x7F000001u, 0),
                                                      MakeIpv6SockAddr(kIpv6Loopback, 0)};
    for (const std::vector<uint8_t>& loopback : kLoopbacks)
        if (SameIp(address, loopback))
            return true;
    for (const std::vector<uint8_t>& local : localAddresses)
        if (SameIp(address, local))
            return true;
    return false;
}

bool CZnOuterAddrAnalysisObject::IsReportToRecord(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                                  std::span<const uint8_t> reported,
                                                  const ZnSockAddrList& localAddresses)
{
    // The local check comes last, so it sees only a usable peer address. Only the peer is held
    // against the local list: a reported address that equals a local one is still accepted.
    return kind == ZN_OUTER_REPORT_CONNECT_RESPONSE && IsUsableSockAddr(peer.data(), peer.size()) &&
           IsUsableSockAddr(reported.data(), reported.size()) && !IsLocalSockAddr(peer, localAddresses);
}

bool CZnOuterAddrAnalysisObject::RecordOuterAddress(std::unique_ptr<CZnOuterAddrAnalysisObject>& analysis,
                                                    ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                                    std::span<const uint8_t> reported,
                                                    const ZnSockAddrList& localAddresses, int64_t now)
{
    if (!IsReportToRecord(kind, peer, reported, localAddresses))
        return false;
    // Until a report passes the filter the pointer stays null, so readers of it must allow for
    // that.
    if (!analysis)
        analysis = std::make_unique<CZnOuterAddrAnalysisObject>();
    return analysis->RecordOuterAddressReport(peer, reported, now);
}

template <class Pick>
void CZnOuterAddrAnalysisObject::RemoveSources(const CZnSourceHost* keep, Pick pick)
{
    // Works from the bottom up in one pass, so a host that loses its last source also loses its
    // ports and then goes itself. Iterators into these vectors do not survive this, but pointers
    // to the remaining objects do, since each sits behind a unique_ptr.
    for (std::unique_ptr<CZnOuterHost>& host : m_hostGroup.hosts) {
        for (std::unique_ptr<CZnOuterPort>& port : host->ports) {
            const size_t before = port->sources.size();
            EraseIf(port->sources, [&](const CZnSourceHost& source) { return &source != keep && pick(source); });
            // The count drops only here, so sources must not be erased by another route.
            m_sourceCount -= static_cast<int32_t>(before - port->sources.size());
        }
        EraseIf(host->ports, [](const CZnOuterPort& port) { return port.sources.empty(); });
    }
    EraseIf(m_hostGroup.hosts, [](const CZnOuterHost& host) { return host.ports.empty(); });
}

bool CZnOuterAddrAnalysisObject::RecordOuterAddressReport(std::span<const uint8_t> peer,
                                                          std::span<const uint8_t> reported, int64_t now)
{
    // Checked before the tree is touched, so a refused report leaves no empty host behind.
    const uint16_t reportedPort = GetSockAddrBufferPort(reported);
    if (reportedPort == 0) {
        ZN_DEBUG_FLAG("outer address report without a port");
        return false;
    }

    auto& hosts = m_hostGroup.hosts;
    // The match ignores the port, so all reported ports of one IP gather under one host.
    auto host = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return SameIp(h->address, reported); });
    if (host == hosts.end()) {
        hosts.push_back(std::make_unique<CZnOuterHost>());
        // push_back may reallocate, which invalidates the old iterator, so it is taken anew; the
        // same holds for ports and sources below.
        host = hosts.end() - 1;
        (*host)->address = ToVector(reported);
    }
    (*host)->lastModified = now;

    auto& ports = (*host)->ports;
    auto port = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p->port == reportedPort; });
    if (port == ports.end()) {
        ports.push_back(std::make_unique<CZnOuterPort>());
        port = ports.end() - 1;
        (*port)->port = reportedPort;
    }
    (*port)->lastModified = now;

    auto& sources = (*port)->sources;
    auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return SameIp(s->address, peer); });
    if (source == sources.end()) {
        sources.push_back(std::make_unique<CZnSourceHost>());
        source = sources.end() - 1;
        (*source)->address = ToVector(peer);
        ++m_sourceCount;
    }
    // A raw pointer is kept because the removals below may invalidate host, port and source.
    // Dropping the peer's earlier vote before the size check matters: with 256 votes held, a known
    // peer that reports a new port brings the count to 257 and back to 256, and no other peer is
    // pushed out.
    CZnSourceHost* const current = source->get();
    current->lastModified = now;

    // One vote per peer: its earlier report elsewhere in the tree goes.
    RemoveSources(current, [&](const CZnSourceHost& other) { return SameIp(other.address, peer); });

    // Bounded: the least recently heard peer makes room for a new one.
    while (m_sourceCount > kMaxSources) {
        // The scan skips the vote just filed, and on equal times the first one found goes.
        const CZnSourceHost* oldest = nullptr;
        for (const auto& h : hosts)
            for (const auto& p : h->ports)
                for (const auto& s : p->sources)
                    if (s.get() != current && (!oldest || s->lastModified < oldest->lastModified))
                        oldest = s.get();
        // Without another vote to remove the loop could not make progress.
        if (!oldest)
            break;
        RemoveSources(current, [&](const CZnSourceHost& other) { return &other == oldest; });
    }
    return true;
}

ZnSockAddrList CZnOuterAddrAnalysisObject::Analyze(int64_t now)
{
    // With now = 1000, expired is 400 and recent is 940: a source last heard at 400 stays and one
    // at 399 goes, while a port needs 941 or later to count as fresh.
    const int64_t expired = now - kReportLifetimeSeconds;
    const int64_t recent = now - kRecentSeconds;

    // Forget old reports first; the hosts and ports they leave empty go with them.
    RemoveSources(nullptr, [&](const CZnSourceHost& source) { return source.lastModified < expired; });

    ZnSockAddrList agreed;
    ZnSockAddrList single;
    for (const std::unique_ptr<CZnOuterHost>& host : m_hostGroup.hosts) {
        // Distinct peer IPs over all ports of the host, collected up to two. Two peers that saw
        // different ports therefore still agree on the host.
        ZnSockAddrList peers;
        const CZnOuterPort* withTwo = nullptr;
        const CZnOuterPort* fresh = nullptr;
        const CZnOuterPort* freshWithTwo = nullptr;
        for (const std::unique_ptr<CZnOuterPort>& port : host->ports) {
            for (const std::unique_ptr<CZnSourceHost>& source : port->sources) {
                // Leaves only the source loop; the port loop must go on to find the best port.
                if (peers.size() >= 2)
                    break;
                if (std::none_of(peers.begin(), peers.end(), [&](const auto& p) { return SameIp(p, source->address); }))
                    peers.push_back(source->address);
            }
            const bool two = port->sources.size() >= 2;
            const bool isFresh = port->lastModified > recent;
            // The first port that fits each class is kept, so the one filed earlier wins a tie.
            if (two && !withTwo)
                withTwo = port.get();
            if (isFresh && !fresh)
                fresh = port.get();
            if (two && isFresh && !freshWithTwo)
                freshWithTwo = port.get();
        }
        // Two votes outrank freshness: port 5000 with two sources heard 300 seconds ago beats port
        // 6000 with one source heard 10 seconds ago.
        const CZnOuterPort* chosen = freshWithTwo ? freshWithTwo : withTwo ? withTwo : fresh ? fresh : nullptr;
        if (!chosen)
            chosen = host->ports.empty() ? nullptr : host->ports.front().get();
        if (!chosen) {
            ZN_DEBUG_FLAG("outer host without a port to report");
            continue;
        }
        // Works on a copy, as the stored address keeps the port of its first report.
        std::vector<uint8_t> address = host->address;
        SetSockAddrBufferPort(address, static_cast<uint16_t>(chosen->port));
        if (peers.size() >= 2) {
            if (agreed.size() < 2)
                agreed.push_back(std::move(address));
        } else if (single.empty()) {
            single.push_back(std::move(address));
        }
    }
    // An address with a single vote is used only when no host has two.
    return agreed.empty() ? single : agreed;
}

bool CZnOuterAddrAnalysisObject::UpdateOuterAddressList(ZnSockAddrList& outer, const ZnSockAddrList& results)
{
    // Whole buffers are compared, port included, so a new port alone counts as a change. Both
    // directions are needed: {A} lies within {A, B}, yet the two differ.
    auto within = [](const ZnSockAddrList& items, const ZnSockAddrList& set) {
        return std::all_of(items.begin(), items.end(),
                           [&](const auto& item) { return std::find(set.begin(), set.end(), item) != set.end(); });
    };
    if (within(outer, results) && within(results, outer))
        return false;
    outer = results;
    return true;
}

void CZnOuterAddrAnalysisObject::Dump(ZnStringList& lines) const
{
    // Port numbers restart under each host and source numbers under each port.
    int32_t hostNumber = 0;
    for (const std::unique_ptr<CZnOuterHost>& host : m_hostGroup.hosts) {
        lines.AddTail(platform::Format(u"Host No. %d", ++hostNumber));
        host->DumpDetails(lines);
        int32_t portNumber = 0;
        for (const std::unique_ptr<CZnOuterPort>& port : host->ports) {
            lines.AddTail(platform::Format(u"Port No. %d", ++portNumber));
            port->DumpDetails(lines);
            int32_t sourceNumber = 0;
            for (const std::unique_ptr<CZnSourceHost>& source : port->sources) {
                lines.AddTail(platform::Format(u"Source No. %d", ++sourceNumber));
                source->DumpDetails(lines);
            }
        }
    }
}
