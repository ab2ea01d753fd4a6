#pragma once
// What a hostile party hands a watcher node to make it knock on a third party's
// doors: contact records of made-up nodes at a victim's addresses, each under a
// fresh contact id, and the party bound to the watcher's channel as a peer with
// such records beside its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "AttemptCountingVictim.h"
#include "TestNode.h"
#include "core/Uint128.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "transceiver/tests/ScriptedPeer.h"

class CZnParamMessage;

namespace node_test {

// A record of a made-up node: a fresh id, age 0 and the longest time to live.
ZnKadContactInfo FreshRecord();
void AppendRecord(ZnByteBuffer& out, const ZnKadContactInfo& record);

// `count` records of made-up nodes at the victim's `address`: every other one
// names all the victim's TCP ports, the others all its UDP ports. With `mapped`,
// every other pair names the victim in its IPv4-mapped IPv6 form (::ffff:V),
// which a dual-stack socket reaches as well.
ZnByteBuffer VictimRecords(uint32_t address, const AttemptCountingVictim& victim, size_t count, bool mapped = false);

// The hostile party's own record at `host`:`port` (first in its binds and
// refusals), then `more`.
ZnByteBuffer OwnThen(uint32_t host, uint16_t port, const ZnByteBuffer& more);

// The hostile party at `hostile` bound to the channel `hash` of the watcher (at
// `watcherAddress`) with `records` beside its own, once the watcher asked it for
// its source list (the request left in `message`); null with a failure added.
std::unique_ptr<trx_test::ScriptedPeer> BindHostile(uint32_t hostile, uint32_t watcherAddress,
                                                    const TestNode& watcher, const UINT128& hash,
                                                    const ZnByteBuffer& records, CZnParamMessage& message);

} // namespace node_test
