#pragma once
// What this node makes of a peer that refused it for want of room.
class CZnFtServent_Peer;

// The refusing node is up and full on every address it has: the refused servent
// ends without its further attempts (and without taking the node for offline),
// and this node's other active peers to the same node that still wait in their
// queue stand down instead of binding to it only to be refused as well.
void EndPeerRefusedForRoom(CZnFtServent_Peer& refused);
