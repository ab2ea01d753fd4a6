#pragma once
// What peers tell a UDP listener about the address under which they see this node, and
// the outer addresses that follow from it. A node behind an address translator learns
// its outer address only this way.
//
// Reports come from the reliable-UDP handshake; only those in the answer to a connect
// that this node started are recorded (see ZnOuterAddressReportKind.h). Every reporting
// peer IP is one vote: a newer report of the same peer replaces its older one wherever
// that sat in the tree, so one peer can never make an address look agreed. The tree
// holds at most kMaxSources votes; a new peer beyond that pushes out the least
// recently heard one, which bounds the hosts and ports as well.
//
// Not thread-safe: callers hold the lock of the listener that owns the object.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/ZnOuterAddressReportKind.h"
#include "net/ZnOuterHostGroup.h"

using ZnSockAddrList = std::vector<std::vector<uint8_t>>;

// 127.0.0.1, ::1, or an address whose address part is one of the local ones (ports
// ignored). False for too short arrays and other families, which also raise a debug flag.
bool IsLocalSockAddr(std::span<const uint8_t> address, const ZnSockAddrList& localAddresses);

class CZnOuterAddrAnalysisObject {
public:
    static constexpr int32_t kMaxSources = 256;
    // Reports older than this are forgotten at the next analysis.
    static constexpr int64_t kReportLifetimeSeconds = 600;
    // A port heard of within this time is preferred.
    static constexpr int64_t kRecentSeconds = 60;

    // One handshake report: the datagram's source address and the address the peer says
    // it sees us under. Recorded only for the answer to our own connect, a peer that is
    // not one of our own addresses, and usable addresses; the object is made on the
    // first recorded report. True when recorded.
    // Whether a report is one to record: the answer to our own connect, from a peer
    // that is not one of our own addresses, both addresses usable.
    static bool IsReportToRecord(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                 std::span<const uint8_t> reported, const ZnSockAddrList& localAddresses);
    static bool RecordOuterAddress(std::unique_ptr<CZnOuterAddrAnalysisObject>& analysis,
                                   ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                   std::span<const uint8_t> reported, const ZnSockAddrList& localAddresses,
                                   int64_t now);

    // Files one report under its host, port and peer. False (and a debug flag) when the
    // reported port is 0.
    bool RecordOuterAddressReport(std::span<const uint8_t> peer, std::span<const uint8_t> reported, int64_t now);

    // Forgets old reports, drops emptied ports and hosts, and gives this listener's
    // outer addresses: those that two peers agree on (at most 2), else the first one
    // that a single peer reported (at most 1).
    ZnSockAddrList Analyze(int64_t now);

    // The outer list becomes the results when the two differ as sets (order and
    // duplicates ignored); true when it changed.
    static bool UpdateOuterAddressList(ZnSockAddrList& outer, const ZnSockAddrList& results);

    // Every host, port and source depth first, each host, port and source introduced by
    // a "Host No. %d", "Port No. %d" or "Source No. %d" line (counted from 1).
    void Dump(ZnStringList& lines) const;

    const CZnOuterHostGroup& GetHostGroup() const { return m_hostGroup; }
    int32_t GetSourceCount() const { return m_sourceCount; }

private:
    // Removes every source but `keep` that the predicate picks, then the ports and hosts
    // left empty.
    template <class Pick>
    void RemoveSources(const CZnSourceHost* keep, Pick pick);

    CZnOuterHostGroup m_hostGroup;
    int32_t m_sourceCount = 0;
};
