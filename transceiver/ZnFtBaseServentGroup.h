#pragma once
// Servent groups, one kind per party: local players, media servers, swarm peers.
#include "core/ZnCustomContainerObject.h"
#include "transceiver/ZnFtPeerEviction.h"

class CZnFtBaseServentGroup : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseServentGroup)
};

class CZnFtServentGroup_Broadcast : public CZnFtBaseServentGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServentGroup_Broadcast)
};

class CZnFtServentGroup_MediaServer : public CZnFtBaseServentGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServentGroup_MediaServer)
};

class CZnFtServentGroup_Peer : public CZnFtBaseServentGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServentGroup_Peer)

public:
    // Which servent makes way when the full group admits a newcomer.
    CZnFtPeerEviction eviction;
};
