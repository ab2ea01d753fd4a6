#pragma once
// What Kad's own connections to contacts may still try. A contact record names its
// outer addresses itself, up to 32 of each family, and whoever passes it on may
// have written it: a node that tried each of them on every lookup would knock on a
// third party's ports for whoever wrote the records. Every address a boot or search
// connection to a contact is about to try goes through here first, and costs what
// a channel's peer attempts cost (CZnPeerAttemptLedger): an address that answered
// a connect is free; one that did not waits longer each time; attempts to
// addresses that never answered share a per-host budget and a node-wide one. The
// address Kad saw first (the first outer address of its family, where the node
// that took the record from its owner put the address it came from), and the
// other ports its host names there, are vouched for; ports on other hosts draw on
// the share of the host that named them.
#include <cstdint>
#include <string>
#include <vector>

#include "net/ZnMonotonicMs.h"
#include "net/ZnPeerAttemptLedger.h"

struct ZnKadContactInfo;

class CZnKadContactAttempts {
public:
    // Whether a connection to `contact` may try `sockAddress` (16-byte IPv4 or
    // 28-byte IPv6) now; one that may is booked. A contact whose record names no
    // address is reached where this node was told to: that is no claim.
    bool TryBegin(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact);
    // How the attempt ended: whether the contact's address answered the connect.
    void NoteEnd(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact, bool answered);

    // The ledger's target of a socket address; false for another family or port 0.
    static bool MakeTarget(const std::vector<uint8_t>& sockAddress, ZnPeerAttemptTarget& target);
    // The host key of the address Kad saw first for `contact` (its first outer
    // IPv4 address, else its first outer IPv6 address); empty without one.
    static std::string SeenHost(const ZnKadContactInfo& contact);

private:
    // The target of the address, vouched for when the contact's seen host names
    // it; its namer in `namer`.
    bool Prepare(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact,
                 ZnPeerAttemptTarget& target, std::string& namer, int64_t nowMs);

    CZnPeerAttemptLedger m_ledger;
    CZnMonotonicMs m_clock;
};
