#pragma once
// The attempt lists of the outgoing servents: which address, port and method a
// media-server servent tries for its source URL, and an active peer for the
// address lists of its contact record. Lists hold each attempt once and never
// more than kMaxServentAttempts, whatever a peer's record announces.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ZnArray.h"
#include "core/ZnKadContactAddresses.h"
#include "transceiver/ZnServentAddress.h"

enum ZnServentAttemptMethod : int32_t {
    ATTEMPT_METHOD_MMS = 4,
    ATTEMPT_METHOD_RTSP = 5,
    ATTEMPT_METHOD_MMSH = 6,
    ATTEMPT_METHOD_RTSPH = 7,
    ATTEMPT_METHOD_HTTP_GET = 8,
    ATTEMPT_METHOD_HTTP_POST = 9,
    ATTEMPT_METHOD_SHARE_TCP = 10,
    ATTEMPT_METHOD_SHARE_UDP = 11,
};

constexpr size_t kMaxServentAttempts = 32;
// The hosts one peer's record may have this node try. An honest node names the
// few addresses it is at (an IPv4 and an IPv6 address or two per interface, its
// outer address); a record naming more is a list of third parties, and only its
// first hosts are taken.
constexpr size_t kMaxPeerRecordHosts = 8;

using ZnServentAttemptList = std::vector<ZnServentAddress>;

// The index of an equal attempt already listed, else of the copy appended; -1
// when the list is full.
int32_t AddServentAttempt(ZnServentAttemptList& attempts, const ZnServentAddress& attempt);

// Every address with every port, in list order.
void AddIpv4Attempts(const ZnArray<uint16_t>& ports, ZnServentAttemptList& attempts,
                     const ZnArray<uint32_t>& addresses, int32_t method);
void AddIpv6Attempts(const ZnArray<uint16_t>& ports, ZnServentAttemptList& attempts,
                     const ZnArray<UINT128>& addresses, int32_t method);
// The i-th address with the i-th port over the reliable UDP stream.
void AddPairedIpv4UdpAttempts(ZnServentAttemptList& attempts, const ZnArray<uint32_t>& addresses,
                              const ZnArray<uint16_t>& ports);
void AddPairedIpv6UdpAttempts(ZnServentAttemptList& attempts, const ZnArray<UINT128>& addresses,
                              const ZnArray<uint16_t>& ports);

// The parts of a media URL that decide its attempts.
struct ZnMediaUrlParts {
    std::u16string scheme; // lower-cased
    std::u16string host;   // without the brackets of an IPv6 literal
    int32_t port = 0;      // 0 when the URL names none
    std::u16string path;   // from the first "/" after the host, query and fragment cut off
};
// False when the text has no scheme, no host or a port that is not 1..65535.
bool SplitMediaUrl(std::u16string_view url, ZnMediaUrlParts& parts);

// The attempts for a media server's URL (the list is emptied first); false when
// the URL cannot be used (unparsable, or a scheme that is not served).
bool BuildMediaServerAttempts(std::u16string_view url, ZnServentAttemptList& attempts);

// What the active-peer build needs of this node.
struct ZnOwnNetworkView {
    const ZnKadContactAddresses* own = nullptr;
    bool ipv4Available = false;
    bool ipv6Available = false;
    // The ports of `own` are this node's own peer listeners.
    bool listensForPeers = false;
};
// The attempts for a peer's address lists (the list is emptied first): its local
// addresses when it shares this node's outer address, is reachable directly or
// names no outer address at all, else its outer addresses paired with their UDP
// ports. An IPv4-mapped IPv6 address is taken as its IPv4 address. Addresses no
// peer can listen at (ZnFtPeerAddressRules.h), this node's own listeners, and
// hosts beyond the first kMaxPeerRecordHosts are left out.
void BuildActivePeerAttempts(const ZnKadContactAddresses& peer, const ZnOwnNetworkView& node, bool preferUdp,
                             ZnServentAttemptList& attempts);
