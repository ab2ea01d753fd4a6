/*
 * Walks up from a connection by fixed depths and casts what it finds there to the expected types;
 * a level holding another type leaves its pointer null, so callers check IsComplete() first.
 */
#include "transceiver/ZnFtPeerContext.h"

#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

ZnFtPeerContext FindPeerContext(CZnObject* connection)
{
    ZnFtPeerContext context;
    context.peer = DynamicDownCast<CZnFtServent_Peer>(CZnObject::GetAncestor(connection, 2));
    context.peers = DynamicDownCast<CZnFtServentGroup_Peer>(CZnObject::GetAncestor(connection, 3));
    context.file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
    context.live = DynamicDownCast<CZnFtFile_LiveStream>(context.file);
    return context;
}
