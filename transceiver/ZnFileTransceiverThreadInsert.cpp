/*
 * Thin members of the transceiver thread that pass ASF stream packets and packet-group completion
 * checks on to free functions; an inserted packet is stamped with the current time, read at the
 * call.
 */
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtAsfPacketInsertion.h"

bool CZnFileTransceiverThread::InsertStreamPacket_Asf(CZnFtBaseConnection* connection, ZnByteBuffer& bytes,
                                                      int32_t originalSequence)
{
    return InsertAsfStreamPacket(connection, bytes, originalSequence, platform::Time64());
}

void CZnFileTransceiverThread::CheckStreamPacketGroupCompletion_Asf(CZnFtBaseStreamPacketGroup* group,
                                                                   const CZnFtBaseStreamHeader* header)
{
    CheckAsfPacketGroupCompletion(group, header);
}
