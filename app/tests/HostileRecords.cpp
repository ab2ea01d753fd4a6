/*
 * Builds the contact records and the bound peer that the hostile-watcher tests feed to a node.
 * Each record starts from a fresh one, gets its addresses and ports, and is encoded onto the end
 * of a byte buffer, so a list is just records back to back. BindHostile puts such a list behind
 * the party's own record, binds with it and waits for the source list request.
 */
#include "HostileRecords.h"

#include <gtest/gtest.h>

#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace node_test {

ZnKadContactInfo FreshRecord() {
    ZnKadContactInfo record;
    record.contactId = GenerateRandomUint128();
    record.age = 0;
    record.timeToLive = 7200;
    return record;
}

void AppendRecord(ZnByteBuffer& out, const ZnKadContactInfo& record) {
    CZnParamMessage message;
    ZnKadContactInfo::AddParameters(record, message, true, true);
    CZnParamMessage::Encode(message, out);
}

ZnByteBuffer VictimRecords(uint32_t address, const AttemptCountingVictim& victim, size_t count, bool mapped) {
    ZnByteBuffer records;
    for (size_t i = 0; i < count; ++i) {
        ZnKadContactInfo record = FreshRecord();
        ZnKadContactAddresses& a = record.addresses;
        const bool tcp = i % 2 == 0;
        // Parity of i picks the transport and i % 4 the address form, so both forms get both
        // transports: 0 is IPv4 TCP, 1 IPv4 UDP, 2 mapped TCP, 3 mapped UDP.
        if (mapped && i % 4 >= 2) {
            // The address fills the low 32 bits below FFFF: 0x7F004201 gives a low half of
            // 0x0000FFFF7F004201.
            a.localIpv6.Add(UINT128(0, 0x0000FFFF00000000ull | address));
            for (const uint16_t port : tcp ? victim.TcpPorts() : victim.UdpPorts())
                (tcp ? a.localIpv6TcpPorts : a.localIpv6UdpPorts).Add(port);
        } else {
            a.localIpv4.Add(address);
            for (const uint16_t port : tcp ? victim.TcpPorts() : victim.UdpPorts())
                (tcp ? a.localIpv4TcpPorts : a.localIpv4UdpPorts).Add(port);
        }
        AppendRecord(records, record);
    }
    return records;
}

ZnByteBuffer OwnThen(uint32_t host, uint16_t port, const ZnByteBuffer& more) {
    ZnKadContactInfo own = FreshRecord();
    own.addresses.localIpv4.Add(host);
    own.addresses.localIpv4TcpPorts.Add(port);
    ZnByteBuffer records;
    AppendRecord(records, own);
    records.WriteBytes(more.GetReadPointer(), more.GetUnreadCount());
    return records;
}

std::unique_ptr<trx_test::ScriptedPeer> BindHostile(uint32_t hostile, uint32_t watcherAddress,
                                                    const TestNode& watcher, const UINT128& hash,
                                                    const ZnByteBuffer& records, CZnParamMessage& message) {
    std::unique_ptr<trx_test::ScriptedPeer> bound =
        trx_test::ScriptedPeer::Connect(hostile, watcherAddress, uint16_t(watcher.TcpPort()));
    if (!bound) {
        // ADD_FAILURE does not end the test, so callers must check for null themselves.
        ADD_FAILURE() << "no connection to the watcher";
        return nullptr;
    }
    uint32_t code = 1;
    if (!trx_test::BindPeer(*bound, hash, &code, OwnThen(hostile, 0, records))) {
        ADD_FAILURE() << "bind refused: " << code;
        return nullptr;
    }
    if (!bound->ReadType(P2P_LIST_SOURCE_REQUEST, message)) {
        ADD_FAILURE() << "no source list request";
        return nullptr;
    }
    return bound;
}

} // namespace node_test
