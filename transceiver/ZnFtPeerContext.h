#pragma once
// The objects a peer connection works for, found among its ancestors: the
// connection group, the peer servent, the peer servent group, the servent group
// group and the file (transceiver internal).
class CZnObject;
class CZnFtBaseFile;
class CZnFtFile_LiveStream;
class CZnFtServent_Peer;
class CZnFtServentGroup_Peer;

struct ZnFtPeerContext {
    CZnFtServent_Peer* peer = nullptr;
    CZnFtServentGroup_Peer* peers = nullptr;
    CZnFtBaseFile* file = nullptr;
    CZnFtFile_LiveStream* live = nullptr; // the file when it is a live stream

    bool IsComplete() const { return peer && peers && file; }
};

ZnFtPeerContext FindPeerContext(CZnObject* connection);
