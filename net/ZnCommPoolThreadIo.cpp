// The comm pool's socket I/O: the worker loop over the completion port, the
// posting of the transfers, the six completion kinds, the TCP and datagram send
// paths and the close routine.
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <span>
#include <thread>

#include "core/ZnDebugFlags.h"
#include "core/ZnHookedThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnScrambler.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnObjectPin.h"
#include "net/ZnParamMessageWithBuffer.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Errors of an accept that say the process or system is out of something: trying
// again at once would only fail again, so the listener's next pass tries.
bool IsResourceShortage(int32_t error) {
    // EMFILE and ENFILE report that the process or the system has no descriptor left, the other
    // two a lack of memory or buffers. With EMFILE the accept record stays unposted until the
    // listener's standby step finds it; with an error such as ECONNABORTED the next accept is
    // posted immediately.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Ends a connection that never reached its master: no socket, stopped, removed.
void DropUnannouncedConnection(CZnCommPoolThread* pool, CZnWorkerConnection* connection) {
    // No master has been told of the connection at this point, so no notice is posted. The state
    // becomes STOPPED before the removal, which makes a later failure call return without effect.
    pool->CloseConnectionSocket(false, false, connection);
    connection->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
    connection->SetState(CZnWorkerConnection::STATE_STOPPED);
    pool->RemoveConnection(connection);
}

// Hands a buffer's bytes to an I/O buffer that holds nothing and has nothing
// outstanding, by taking over its storage instead of copying.
void TakeStorage(ZnByteBuffer& source, ZnIoBuffer& destination) {
    // The cast picks the move assignment of the base class, so just the bytes and their storage
    // change hands. Afterwards the source must not be relied on to hold its data; callers pass a
    // buffer they are about to drop or no longer read.
    static_cast<ZnByteBuffer&>(destination) = std::move(source);
    destination.SetCompactByReallocation(false);
}

} // namespace

// --- worker loop ---

int CZnCommPoolThread::WorkerThread_InitInstance(void* context, CZnHookedThread*) {
    static_cast<CZnCommPoolThread*>(context)->ProcessIoNotifications();
    // The worker's work is done; its thread ends here.
    return 0;
}

void CZnCommPoolThread::ProcessIoNotifications() {
    for (;;) {
        // Set anew for each round. The loop ends only when the round ran to its end and asked to
        // stop; a round that SafeCall reports as unfinished does not cost the pool its worker.
        bool goOn = true;
        const bool finished = CZnBaseThread::SafeCall([&] { goOn = ProcessIoNotificationIter(); });
        if (finished && !goOn)
            return;
    }
}

bool CZnCommPoolThread::ProcessIoNotificationIter() {
    switch (GetState()) {
    // A worker may be running before the pool has finished starting. It polls every 10 ms until
    // the state changes, and any state other than these two ends it.
    case kStarting: std::this_thread::sleep_for(std::chrono::milliseconds(10)); return true;
    case kRunning: return ProcessIoNotificationIter_Running();
    default: return false;
    }
}

bool CZnCommPoolThread::ProcessIoNotificationIter_Running() {
    // The handler captures nothing and gets its surroundings through a raw pointer, so the pool
    // and the verdict travel together in this struct. It lives on the stack, which is enough
    // because the verdict is read right after RunOne returns.
    struct Context {
        CZnCommPoolThread* pool;
        bool goOn;
    } context{this, true};
    // The completion is handled where it completes, so that the receive or send it
    // posts next is taken up by this same worker.
    auto handle = [](void* raw, ZnIoCompletion& completion) {
        auto* context = static_cast<Context*>(raw);
        context->goOn = context->pool->ProcessIoCompletion(completion);
    };
    // Without a port, or when RunOne reports failure, the worker ends; otherwise the handler's
    // verdict decides.
    if (!m_port || !m_port->RunOne(handle, &context))
        return false;
    return context.goOn;
}

bool CZnCommPoolThread::ProcessIoCompletion(ZnIoCompletion& completion) {
    // Key 0 names no connection. A completion that carries it ends the worker that picked it up,
    // as does a pool that is no longer running.
    if (completion.target.key == 0 || !IsRunning())
        return false;
    ZnObjectPin<CZnWorkerConnection> connection(completion.target.key);
    if (!connection)
        return true; // its connection is gone; so is the completion
    // The target says which operation completed, and its record number and serial say which post
    // it belongs to. Each handler compares the serial through TakeCompletion under the
    // connection's lock before it touches the record, so a completion left over from an earlier
    // post is ignored.
    switch (completion.target.operation) {
    case IO_OPERATION_TCP_ACCEPT: ProcessIoNotification_TcpAccept(connection.Get(), completion); break;
    case IO_OPERATION_TCP_CONNECT: ProcessIoNotification_TcpConnect(connection.Get(), completion); break;
    case IO_OPERATION_TCP_READ: ProcessIoNotification_TcpRead(connection.Get(), completion); break;
    case IO_OPERATION_TCP_WRITE: ProcessIoNotification_TcpWrite(connection.Get(), completion); break;
    case IO_OPERATION_UDP_READ: ProcessIoNotification_UdpRead(connection.Get(), completion); break;
    case IO_OPERATION_UDP_WRITE: ProcessIoNotification_UdpWrite(connection.Get(), completion); break;
    default: ZN_DEBUG_FLAG("completion of an unknown operation"); break;
    }
    return true;
}

// --- posts ---

bool CZnCommPoolThread::PostTcpReceive(ZnTcpReceiveContext& record, CZnWorkerConnection_TcpTransmit* connection) {
    // One receive is outstanding per connection: the next is posted after the bytes of the last
    // have been handed on, which keeps them in order. On false no completion will follow, so the
    // record is cleared and the caller has to deal with the connection.
    uint8_t* room = record.PrepareRead();
    const ZnIoTarget target{connection->GetObjectIndex(), IO_OPERATION_TCP_READ, 0,
                            record.Begin(IO_OPERATION_TCP_READ)};
    if (connection->GetSocket().PostRead(target, room, size_t(record.readSize)))
        return true;
    record.Clear();
    return false;
}

bool CZnCommPoolThread::PostTcpSend(ZnTcpSendContext& record, CZnWorkerConnection_TcpTransmit* connection) {
    // The send buffer and the buffers queued behind it leave in one write, so a
    // run of sends costs one system call and one completion rather than one each.
    std::array<std::span<const uint8_t>, ZnPortSocket::kMaxWritePieces> pieces;
    size_t count = 0;
    size_t bytes = 0;
    auto add = [&](const ZnByteBuffer& buffer) {
        // The pieces point into the buffers without copying them, so the send buffer and the
        // queued ones must keep their bytes until the completion. New sends meanwhile are only
        // added at the back of the queue.
        pieces[count++] = {buffer.GetReadPointer(), size_t(buffer.GetUnreadCount())};
        bytes += size_t(buffer.GetUnreadCount());
    };
    add(record.sendBuffer);
    // The byte limit is tested before a buffer is added, not after. With one byte of room left the
    // next buffer still goes in whole, so a write may exceed kMaxWriteBytes by nearly the size of
    // its last piece. The piece count is a hard bound, since it is the size of the array.
    for (auto it = record.queue.begin(); it != record.queue.end() && count < pieces.size() &&
                                         bytes < ZnTcpSendContext::kMaxWriteBytes; ++it)
        add(*it);
    const ZnIoTarget target{connection->GetObjectIndex(), IO_OPERATION_TCP_WRITE, 0,
                            record.Begin(IO_OPERATION_TCP_WRITE)};
    if (connection->GetSocket().PostWrite(target, std::span<const std::span<const uint8_t>>(pieces.data(), count)))
        return true;
    record.Clear();
    return false;
}

bool CZnCommPoolThread::PostUdpSend(ZnUdpSendContext& record, CZnWorkerConnection_UdpListen* listener) {
    // The record number travels in the target, because a listener has several send records and the
    // completion must find the right one. After a false return the callers put the record's index
    // back into the idle queue.
    const ZnIoTarget target{listener->GetObjectIndex(), IO_OPERATION_UDP_WRITE, record.index,
                            record.Begin(IO_OPERATION_UDP_WRITE)};
    if (listener->GetSocket().PostSendTo(target, record.data.GetReadPointer(), size_t(record.data.GetUnreadCount()),
                                         record.destinationAddress))
        return true;
    record.Clear();
    return false;
}

bool CZnCommPoolThread::PostUdpReceive(ZnUdpReceiveContext& record, CZnWorkerConnection_UdpListen* listener) {
    // One byte more than a datagram may hold tells a larger one apart, which is dropped.
    record.data.resize(ZnUdpReceiveContext::kReceiveSize + 1);
    // Address room and length are reset for each receive, as the record is reused and the sender
    // before may have had a shorter address.
    record.sourceAddress.resize(ZnUdpReceiveContext::kAddressSize);
    record.sourceAddressLength = ZnUdpReceiveContext::kAddressSize;
    const ZnIoTarget target{listener->GetObjectIndex(), IO_OPERATION_UDP_READ, record.index,
                            record.Begin(IO_OPERATION_UDP_READ)};
    if (listener->GetSocket().PostReceiveFrom(target, record.data.data(), record.data.size()))
        return true;
    record.Clear();
    return false;
}

bool CZnCommPoolThread::HoldReceiveBacklog(CZnWorkerConnection* connection, CZnParamMessageWithBuffer& body) {
    CZnReceiveBacklog& backlog = CZnReceiveBacklog::ForNode();
    const int64_t bytes = body.GetBuffer().GetUnreadCount();
    // The bytes are charged to the connection before they are passed on. If its share is used up
    // the charge is refused, and the read handler closes the connection instead of letting a
    // master that falls behind pile up data.
    if (!backlog.Charge(connection->GetObjectIndex(), bytes)) {
        ZN_DEBUG_FLAG("received bytes over the connection's backlog share; connection closed");
        return false;
    }
    // The ticket carries the same index and byte count as the charge and travels with the message,
    // so the charge stays tied to the buffer it was made for.
    body.HoldBacklog(ZnReceiveBacklogTicket(backlog, connection->GetObjectIndex(), bytes));
    return true;
}

// --- TCP completions ---

void CZnCommPoolThread::ProcessIoNotification_TcpAccept(CZnWorkerConnection* connection,
                                                        ZnIoCompletion& completion) {
    auto* listener = DynamicDownCast<CZnWorkerConnection_TcpListen>(connection);
    if (!listener) {
        ZN_DEBUG_FLAG("accept completion on a connection that is not a TCP listener");
        return;
    }
    uint32_t acceptedIndex = 0;
    {
        // The listener's lock is confined to this block. It is released before the accepted
        // connection's lock is taken, so the two are not held together here and no locking order
        // between them is needed.
        Lock guard(GetConnectionLock(listener));
        ZnIoRecord* base = listener->GetIoRecord(IO_OPERATION_TCP_ACCEPT, completion.target.record);
        if (!base || !base->TakeCompletion(completion.target.serial))
            return;
        auto* record = static_cast<ZnTcpIoContext*>(base);
        // The index is taken out of the record and zeroed before the next accept is posted, since
        // that post uses the same record again for another connection.
        acceptedIndex = record->acceptedConnectionIndex;
        record->acceptedConnectionIndex = 0;
        // The listener keeps accepting whatever became of this one. Short of
        // descriptors the record waits for the listener's next pass.
        if ((completion.success || !IsResourceShortage(completion.error)) &&
            !PostTcpAccept(listener, completion.target.record))
            ZN_DEBUG_FLAG("next accept not posted");
    }

    ZnObjectPin<CZnWorkerConnection_TcpPassive> accepted(acceptedIndex);
    if (!accepted)
        return; // closes the accepted socket with the completion
    Lock guard(GetConnectionLock(accepted.Get()));
    // The connection object was prepared before the accept finished, so a failed accept leaves one
    // without a socket, which is dropped here.
    if (!completion.success) {
        DropUnannouncedConnection(this, accepted.Get());
        return;
    }
    const int32_t family = completion.acceptedFamily;
    // Assign takes the socket out of the completion and ties it to the port, after which the
    // connection's own reads and writes can be posted.
    if (!m_port || !accepted->GetSocket().Assign(*m_port, family, completion.TakeAcceptedSocket())) {
        DropUnannouncedConnection(this, accepted.Get());
        return;
    }
    accepted->SetAccepted();
    GetGroupGroup(GROUP_TCP_PASSIVE).CountAddedConnection();
    // Turns off Nagle's algorithm, so small writes are not held back until earlier ones are
    // acknowledged.
    accepted->GetSocket().SetNoDelay(true);
    // Both addresses go into the accept request to the master. Reading them can fail if the peer
    // has already gone, and then the connection is dropped before a master hears of it.
    if (!accepted->GetSocket().GetRemoteAddress(accepted->GetRemoteAddress()) ||
        !accepted->GetSocket().GetLocalAddress(accepted->GetLocalAddress())) {
        DropUnannouncedConnection(this, accepted.Get());
        return;
    }
    // Command and state together form the entry of the accept step, which chooses the service and
    // the master.
    accepted->SetCommand(CZnWorkerConnection::COMMAND_ACCEPT);
    accepted->SetState(CZnWorkerConnection::STATE_ACCEPT_PREPARE);
    // Matching it against the accept policies needs no wait for the next pass.
    ProcessConnectionCommandNoLock(accepted.Get());
}

void CZnCommPoolThread::ProcessIoNotification_TcpConnect(CZnWorkerConnection* connection,
                                                         ZnIoCompletion& completion) {
    Lock guard(GetConnectionLock(connection));
    ZnIoRecord* record = connection->GetIoRecord(IO_OPERATION_TCP_CONNECT, 0);
    if (!record || !record->TakeCompletion(completion.target.serial))
        return;
    auto* active = DynamicDownCast<CZnWorkerConnection_TcpActive>(connection);
    // A successful connect on an object of the wrong class is handled like a failed one, since
    // there is nothing to continue with.
    if (!completion.success || !active) {
        if (completion.success)
            ZN_DEBUG_FLAG("connect completion on a connection that is not an outgoing TCP connection");
        HandleConnectionFailure(connection);
        // The master hears of the failure now rather than at the next pass.
        ProcessConnectionCommandNoLock(connection);
        return;
    }
    // The addresses are read back from the connected socket because the response to the master
    // contains both, and the local one is not known before.
    if (!active->GetSocket().GetLocalAddress(active->GetLocalAddress()) ||
        !active->GetSocket().GetRemoteAddress(active->GetRemoteAddress())) {
        HandleConnectionFailure(connection);
        return;
    }
    // While the connect was on its way its wait may have timed out or a stop may have come in.
    // Only a connection still waiting for it is allowed to become connected.
    if (active->GetState() != CZnWorkerConnection::STATE_CONNECT_WAIT ||
        active->GetCommand() != CZnWorkerConnection::COMMAND_CONNECT) {
        HandleConnectionFailure(connection);
        return;
    }
    active->GetSocket().SetNoDelay(true);
    // The success step run next answers the master, switches to STANDBY and posts the first
    // receive.
    active->SetState(CZnWorkerConnection::STATE_CONNECT_SUCCESS);
    ProcessConnectionCommandNoLock(active);
}

void CZnCommPoolThread::ProcessIoNotification_TcpRead(CZnWorkerConnection* connection, ZnIoCompletion& completion) {
    auto* transmit = DynamicDownCast<CZnWorkerConnection_TcpTransmit>(connection);
    if (!transmit) {
        ZN_DEBUG_FLAG("read completion on a connection that is not a TCP connection");
        return;
    }
    Lock guard(GetConnectionLock(transmit));
    ZnTcpReceiveContext& record = transmit->GetReceiveContext();
    if (!record.TakeCompletion(completion.target.serial))
        return;
    // Zero bytes on a successful read mean that the peer has closed its side of the connection, so
    // it is handled as an end and not as an empty buffer.
    if (!completion.success || completion.bytes == 0 || !record.CompleteRead(completion.bytes)) {
        HandleConnectionFailure(transmit);
        return;
    }
    transmit->AddReceived(completion.bytes);
    CountTraffic(TRAFFIC_TCP_RECEIVED, completion.bytes);
    // Bytes that arrive while another command is at work are not delivered. If a disconnect was
    // waiting for sends to drain, the failure routine turns it into DISCONNECT_SUCCESS_ACTIVE, so
    // the master still gets its response.
    if (transmit->GetState() != CZnWorkerConnection::STATE_CONNECTED ||
        transmit->GetCommand() != CZnWorkerConnection::COMMAND_STANDBY) {
        HandleConnectionFailure(transmit);
        return;
    }
    if (transmit->GetMasterConnectionId() == 0 || transmit->GetMasterThread() == 0) {
        ZN_DEBUG_FLAG("connected TCP connection without its master");
        return;
    }
    std::unique_ptr<CZnParamMessageWithBuffer> notify = BuildReceiveBufferRequest(
        transmit->GetMasterConnectionId(), record.data.data(), static_cast<int32_t>(completion.bytes));
    // The backlog is charged before the message is posted; once it is in the master's queue it
    // could no longer be held back.
    if (!HoldReceiveBacklog(transmit, *notify)) {
        HandleConnectionFailure(transmit);
        return;
    }
    // The key position belongs to the connection and runs on from buffer to buffer, separately for
    // each direction. Received bytes must therefore pass through here once and in the order of
    // their arrival.
    if (transmit->IsScrambled())
        ScrambleByteBuffer(notify->GetBuffer(), transmit->ReceiveKeyPosition());
    PostProtocolMessage(transmit->GetMasterThread(), MSG_RECEIVE_TCP_BUFFER_REQUEST, std::move(notify));
    if (!PostTcpReceive(record, transmit))
        HandleConnectionFailure(transmit);
}

void CZnCommPoolThread::ProcessIoNotification_TcpWrite(CZnWorkerConnection* connection,
                                                       ZnIoCompletion& completion) {
    auto* transmit = DynamicDownCast<CZnWorkerConnection_TcpTransmit>(connection);
    if (!transmit) {
        ZN_DEBUG_FLAG("write completion on a connection that is not a TCP connection");
        return;
    }
    Lock guard(GetConnectionLock(transmit));
    ZnTcpSendContext& record = transmit->GetSendContext();
    if (!record.TakeCompletion(completion.target.serial))
        return;
    if (!completion.success) {
        HandleConnectionFailure(transmit);
        return;
    }
    if (!record.sending)
        ZN_DEBUG_FLAG("write completion on a send record that was not sending");
    // A write may have taken only part of its bytes. The count is settled first, so that
    // ContinueTcpSend sees what is really left and posts just that.
    CountTcpWritten(transmit, record, completion.bytes);
    if (!ContinueTcpSend(record, transmit)) {
        HandleConnectionFailure(transmit);
        return;
    }
    // A disconnect waits in CONNECTED until the queue is empty and sending is 0. Running its step
    // here lets it go on right after the last write instead of at the next pass.
    if (transmit->GetCommand() != CZnWorkerConnection::COMMAND_STANDBY)
        ProcessConnectionCommandNoLock(transmit);
}

void CZnCommPoolThread::CountTcpWritten(CZnWorkerConnection_TcpTransmit* transmit, ZnTcpSendContext& record,
                                        uint32_t bytes) {
    // ConsumeWritten returns how many of the bytes it could match to data in the record. Only
    // those enter the statistics, so a larger reported number does not inflate them.
    const uint32_t written = record.ConsumeWritten(bytes);
    if (written < bytes)
        ZN_DEBUG_FLAG("more bytes written than were to send");
    if (written > 0) {
        transmit->AddSent(written);
        CountTraffic(TRAFFIC_TCP_SENT, written);
    }
}

bool CZnCommPoolThread::ContinueTcpSend(ZnTcpSendContext& record, CZnWorkerConnection_TcpTransmit* connection) {
    // The unsent rest goes first; a drained buffer takes the oldest queued one
    // whole, so bytes leave in order without being copied again.
    if (record.sendBuffer.IsEmpty() && !record.queue.empty()) {
        // Taken over before the entry is popped, because the storage belongs to the queue entry
        // until then.
        TakeStorage(record.queue.front(), record.sendBuffer);
        record.queue.pop_front();
    }
    if (record.sendBuffer.IsEmpty()) {
        // With nothing left the record returns to rest: the next send may write directly again,
        // and a waiting disconnect sees that the connection has drained. This counts as success
        // although no write was posted.
        record.sendBuffer.Clear();
        record.sending = 0;
        return true;
    }
    return PostTcpSend(record, connection);
}

// --- UDP completions ---

void CZnCommPoolThread::ProcessIoNotification_UdpRead(CZnWorkerConnection* connection,
                                                      ZnIoCompletion& completion) {
    auto* listener = DynamicDownCast<CZnWorkerConnection_UdpListen>(connection);
    if (!listener) {
        ZN_DEBUG_FLAG("datagram completion on a connection that is not a UDP listener");
        return;
    }
    // The bytes are copied out under the lock and handled after it is released. Handling a
    // datagram thus does not hold up the listener's other workers, and the record can receive
    // again in the meantime.
    std::vector<uint8_t> datagram;
    {
        Lock guard(GetConnectionLock(listener));
        ZnIoRecord* base = listener->GetIoRecord(IO_OPERATION_UDP_READ, completion.target.record);
        if (!base || !base->TakeCompletion(completion.target.serial))
            return;
        auto* record = static_cast<ZnUdpReceiveContext*>(base);
        // The buffer is one byte larger than the limit. A datagram of exactly kReceiveSize bytes
        // is accepted; one that fills the extra byte was too large, may have been cut off, and is
        // dropped.
        const bool fits = completion.bytes <= uint32_t(ZnUdpReceiveContext::kReceiveSize);
        if (completion.success && completion.bytes > 0 && fits) {
            CountTraffic(TRAFFIC_UDP_RECEIVED, completion.bytes);
            listener->AddReceived(completion.bytes);
            datagram.assign(record->data.begin(), record->data.begin() + completion.bytes);
        }
        // The receive goes out again before the datagram is looked at.
        if (!PostUdpReceive(*record, listener))
            listener->GetIdleReceiveQueue().Push(record->index);
    }
    // Empty after a failed, empty or oversized receive, and then there is nothing to handle. The
    // sender's address is taken from the completion, because the record may already be filling
    // with the next datagram.
    if (!datagram.empty())
        HandleUdpReceive(listener, datagram.data(), static_cast<int32_t>(datagram.size()), completion.sourceAddress,
                         completion.sourceAddressLength);
}

void CZnCommPoolThread::ProcessIoNotification_UdpWrite(CZnWorkerConnection* connection,
                                                       ZnIoCompletion& completion) {
    auto* listener = DynamicDownCast<CZnWorkerConnection_UdpListen>(connection);
    if (!listener) {
        ZN_DEBUG_FLAG("datagram send completion on a connection that is not a UDP listener");
        return;
    }
    Lock guard(GetConnectionLock(listener));
    ZnIoRecord* base = listener->GetIoRecord(IO_OPERATION_UDP_WRITE, completion.target.record);
    if (!base || !base->TakeCompletion(completion.target.serial))
        return;
    auto* record = static_cast<ZnUdpSendContext*>(base);
    // A failed send is not counted and not repeated: datagrams carry no promise of delivery at
    // this level, and the record is simply used for the next one.
    if (completion.success) {
        CountTraffic(TRAFFIC_UDP_SENT, completion.bytes);
        listener->AddSent(completion.bytes);
    }
    ZnPendingUdpDatagram next;
    // With nothing waiting the record becomes idle. Otherwise it is used again at once and does
    // not pass through the idle queue, so a new send cannot take it ahead of a datagram that has
    // waited longer.
    if (!listener->TakePendingDatagram(next)) {
        listener->GetIdleSendQueue().Push(record->index);
        return;
    }
    record->data = std::move(next.data);
    record->destinationAddress = std::move(next.destinationAddress);
    if (!PostUdpSend(*record, listener)) {
        listener->GetIdleSendQueue().Push(record->index);
        ZN_DEBUG_FLAG("queued datagram not posted");
    }
}

void CZnCommPoolThread::HandleUdpReceive(CZnWorkerConnection* connection, const uint8_t* data, int32_t length,
                                         const uint8_t* source, int32_t sourceLength) {
    if (auto* listener = DynamicDownCast<CZnWorkerConnection_UdpListen>(connection))
        OnReceive_UdpListen(listener, data, length, source, sourceLength);
}

// --- send paths ---

bool CZnCommPoolThread::InternalSendTcpBuffer(CZnWorkerConnection_TcpTransmit* connection, ZnTcpSendContext& record,
                                              ZnByteBuffer& data) {
    if (data.IsEmpty()) {
        ZN_DEBUG_FLAG("empty TCP send");
        return false;
    }
    // Scrambled here, in the order of the requests, which is the order the bytes leave.
    if (connection->IsScrambled())
        ScrambleByteBuffer(data, connection->SendKeyPosition());
    // While a write is outstanding the new bytes wait in the queue, and the write completion picks
    // them up. The caller's buffer gives up its storage here, so it must not be read afterwards.
    if (record.sending) {
        record.queue.emplace_back();
        TakeStorage(data, record.queue.back());
        return true;
    }
    // Not sending means everything before has left: the send buffer is empty.
    TakeStorage(data, record.sendBuffer);
    // Set before the write is tried, so that a socket error returns with the flag still on.
    // OnSendTcpBufferRequest looks at it to decide whether to fail the connection.
    record.sending = 1;
    // The bytes go straight out as far as the socket takes them. A send that
    // leaves whole needs no completion, so no I/O worker is woken and no worker
    // waits on the connection's lock for it; only a rest the socket could not
    // take yet goes as a posted write.
    const std::span<const uint8_t> piece(record.sendBuffer.GetReadPointer(),
                                         size_t(record.sendBuffer.GetUnreadCount()));
    size_t written = 0;
    if (!connection->GetSocket().WriteNow(std::span<const std::span<const uint8_t>>(&piece, 1), written))
        return false;
    // If the socket takes 3000 of 5000 bytes, 3000 are counted now and ContinueTcpSend posts a
    // write for the other 2000. If it takes all 5000, the buffer is empty and the same call sets
    // sending back to 0 without posting anything.
    CountTcpWritten(connection, record, uint32_t(written));
    return ContinueTcpSend(record, connection);
}

bool CZnCommPoolThread::InternalSendUdpBuffer(CZnWorkerConnection_UdpListen* listener, const ZnByteBuffer& data,
                                              const uint8_t* address, int32_t addressLength) {
    if (data.IsEmpty()) {
        ZN_DEBUG_FLAG("empty datagram");
        return false;
    }
    // Lengths from 1 to 32 are accepted; the check comes before the length is cast to size_t,
    // where a negative value would turn into a huge one.
    if (addressLength <= 0 || addressLength > 32) {
        ZN_DEBUG_FLAG("datagram address longer than 32 bytes");
        return false;
    }
    Lock guard(GetConnectionLock(listener));
    // With no send outstanding the datagram goes straight out: a send that needs
    // no completion wakes neither the I/O thread nor a worker. A full socket
    // buffer, or a failure, takes the posted path, which reports as before.
    ZnIntQueue& idle = listener->GetIdleSendQueue();
    const std::vector<ZnUdpSendContext>& records = listener->GetSendContexts();
    // An idle count equal to the number of records means no send is outstanding, and an empty
    // pending list means none is waiting. Only then can a direct send not overtake an earlier
    // datagram.
    if (!records.empty() && idle.GetCount() == int32_t(records.size()) && listener->GetPendingDatagrams().empty() &&
        listener->GetSocket().SendToNow(data.GetReadPointer(), size_t(data.GetUnreadCount()),
                                        std::span<const uint8_t>(address, size_t(addressLength)))) {
        CountTraffic(TRAFFIC_UDP_SENT, uint32_t(data.GetUnreadCount()));
        listener->AddSent(uint32_t(data.GetUnreadCount()));
        return true;
    }
    int32_t index = -1;
    // With all records busy the datagram joins the pending list, and the return value says whether
    // it was taken in. The write completion sends the waiting ones as records become free.
    if (!idle.Pop(index))
        return listener->QueuePendingDatagram(std::span<const uint8_t>(address, size_t(addressLength)), data);
    if (!listener->GetPendingDatagrams().empty())
        ZN_DEBUG_FLAG("idle send record while datagrams wait");
    std::vector<ZnUdpSendContext>& sends = listener->GetSendContexts();
    if (index < 0 || static_cast<size_t>(index) >= sends.size()) {
        ZN_DEBUG_FLAG("send record index outside the array");
        return false;
    }
    ZnUdpSendContext& record = sends[size_t(index)];
    // The record still holds the last datagram it carried. The new bytes are copied in, because
    // the caller's buffer is const and may not outlive the posted send.
    record.data.Clear();
    ZnByteBuffer::AppendUnread(data, record.data);
    record.destinationAddress.assign(address, address + addressLength);
    if (PostUdpSend(record, listener))
        return true;
    // No completion will bring this index back, so it is returned to the idle queue here;
    // otherwise the listener would have one send record fewer from now on.
    listener->GetIdleSendQueue().Push(index);
    ZN_DEBUG_FLAG("datagram not posted");
    return false;
}

void CZnCommPoolThread::OnSendTcpBufferRequest(std::unique_ptr<CZnParamMessage> body) {
    // Only borrows the message: the body keeps ownership until this function returns, and the send
    // path takes the bytes out of its buffer.
    auto* message = dynamic_cast<CZnParamMessageWithBuffer*>(body.get());
    uint32_t id = 0;
    if (!message || !ReadWorkerConnectionId(*body, id)) {
        ZN_DEBUG_FLAG("TCP send request without its connection or data");
        return;
    }
    ZnObjectPin<CZnWorkerConnection_TcpTransmit> connection(id);
    if (!connection) {
        ZN_DEBUG_FLAG("TCP send for no connection");
        return;
    }
    Lock guard(GetConnectionLock(connection.Get()));
    // Data is accepted under STANDBY only, so once a disconnect or stop has begun nothing more is
    // added to what still has to drain.
    if (connection->GetCommand() != CZnWorkerConnection::COMMAND_STANDBY ||
        connection->GetState() != CZnWorkerConnection::STATE_CONNECTED) {
        ZN_DEBUG_FLAG("TCP send on a connection that is not connected");
        return;
    }
    ZnTcpSendContext& record = connection->GetSendContext();
    if (!InternalSendTcpBuffer(connection.Get(), record, message->GetBuffer()) && record.sending)
        HandleConnectionFailure(connection.Get());
}

// --- close ---

void CZnCommPoolThread::CloseConnectionSocket(bool graceful, bool wait, CZnWorkerConnection* connection) {
    if (!connection)
        return;
    Lock guard(GetConnectionLock(connection));
    // A connection without a socket is left alone, so the failure and delete paths may call this
    // without checking whether a socket was ever opened.
    if (!connection->HasSocket())
        return;
    connection->GetSocket().Close(graceful);
    // Closing took every operation back from the system.
    connection->OnSocketClosed();
    // Waits for the records to be released, looking again every 10 ms. It gives up once the pool
    // stops running, as the workers end then and might not take the remaining completions.
    while (wait && !connection->HasNoPendingIo() && IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
