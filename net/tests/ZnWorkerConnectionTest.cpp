/*
 * Checks the bookkeeping of worker connections without opening a socket. A manual clock drives the
 * state times and idle checks, and I/O records are begun and completed by hand as the system would
 * do it. Stream connections pass packets to their engine, whose traffic times then decide whether
 * the connection is idle. The remaining tests cover connection groups, the text dump, buffer
 * accounting and the socket address builders.
 */
#include "net/ZnWorkerConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/ZnSockAddrUtils.h"
#include "net/ZnCompletionPortAddress.h"
#include "net/ZnWorkerConnectionGroup.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

// The whole line must match, tabs included; part of a line is not enough.
bool HasLine(const ZnStringList& lines, const std::u16string& wanted) {
    for (const std::u16string& line : lines)
        if (line == wanted)
            return true;
    return false;
}

TEST(ZnWorkerConnection, NamesOfCommandsStatesAndVirtualStates) {
    // Valid values run from 0 to count - 1. Checking both ends and one step beyond each catches a
    // name table that is too short or too long.
    struct Case {
        std::u16string (*name)(int32_t);
        int32_t count;
        const char16_t* first;
        const char16_t* last;
    };
    const Case cases[] = {
        {&CZnWorkerConnection::GetCommandName, 8, u"COMMAND_INIT", u"COMMAND_DELETE"},
        {&CZnWorkerConnection::GetStateName, 32, u"STATE_INIT", u"STATE_QUARANTINED"},
        {&CZnWorkerConnection_UdpStream::GetVirtualSocketStateName, 12, u"VIRTUAL_SOCKET_STATE_INIT",
         u"VIRTUAL_SOCKET_STATE_TIME_WAIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.first));
        EXPECT_EQ(c.name(0), c.first);
        EXPECT_EQ(c.name(c.count - 1), c.last);
        EXPECT_EQ(c.name(c.count), u"Unknown " + platform::Utf8ToUtf16(std::to_string(c.count)));
        EXPECT_EQ(c.name(-1), u"Unknown -1");
    }
    // Values from the middle catch two swapped names, which the ends would not show.
    EXPECT_EQ(CZnWorkerConnection::GetStateName(CZnWorkerConnection::STATE_CONNECT_WAIT), u"STATE_CONNECT_WAIT");
    EXPECT_EQ(CZnWorkerConnection::GetStateName(CZnWorkerConnection::STATE_DISCONNECT_SUCCESS_PASSIVE),
              u"STATE_DISCONNECT_SUCCESS_PASSIVE");
}

TEST(ZnWorkerConnection, SettingTheSameStateOrCommandChangesNothing) {
    // The first number is the tick count, the second the wall clock, both in milliseconds. State
    // times are kept in whole seconds of the wall clock.
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnWorkerConnection_TcpActive connection;
    connection.SetState(CZnWorkerConnection::STATE_STANDBY);
    connection.SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
    EXPECT_TRUE(connection.IsChanged());
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'000);

    connection.ClearChanged();
    clock.Advance(7000);
    // Seven seconds later the same values are set again. If this renewed the times, a connection
    // stuck in one state would look fresh.
    connection.SetState(CZnWorkerConnection::STATE_STANDBY);
    connection.SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
    EXPECT_FALSE(connection.IsChanged());
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'000);
    EXPECT_EQ(connection.GetCommandChangedTime(), 1'700'000'000);

    connection.SetState(CZnWorkerConnection::STATE_CONNECT_REQUEST);
    EXPECT_TRUE(connection.IsChanged());
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'007);
}

TEST(ZnWorkerConnection, TcpConnectionIdlesAfterWholeSecondsOfItsTimeout) {
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnWorkerConnection_TcpPassive connection;
    // With no state set and no traffic there is no latest time to count from, so a new connection
    // counts as idle.
    EXPECT_TRUE(connection.IsIdle(60000)); // nothing ever happened
    connection.SetState(CZnWorkerConnection::STATE_CONNECTED);
    clock.Advance(59000);
    EXPECT_FALSE(connection.IsIdle(60000));
    // Exactly 60 seconds after the state change: reaching the time-out is enough.
    clock.Advance(1000);
    EXPECT_TRUE(connection.IsIdle(60000));
    connection.AddReceived(10); // traffic moves the latest time
    EXPECT_FALSE(connection.IsIdle(60000));
}

// Traffic in either direction keeps a stream alive; only silence both ways idles it.
TEST(ZnWorkerConnection, StreamIdlesOnlyWhenNeitherDirectionCarriesTraffic) {
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnWorkerConnection_UdpStreamActive stream;
    // The change of virtual state is the only activity so far, so the first idle check counts from
    // here.
    stream.SetVirtualSocketState(CZnWorkerConnection_UdpStream::VIRTUAL_SOCKET_STATE_ESTABLISHED);
    clock.Advance(1000);
    EXPECT_FALSE(stream.IsIdle(5000)); // the virtual state is fresh
    clock.Advance(4000);
    EXPECT_TRUE(stream.IsIdle(5000)); // nothing ever came back

    ZnUdpStreamPacket ack; // a stream that only sends
    ack.kind = UDP_STREAM_ACK_REQUEST;
    ack.hasAck = true;
    // The packet goes straight to the engine, stamped with the same clock the connection reads.
    // Traffic is now at second 5.
    stream.GetEngine().OnPacket(ack, clock.TickCount());
    EXPECT_FALSE(stream.IsIdle(5000));
    clock.Advance(3000);
    const std::vector<uint8_t> bytes(10, 1); // data start to come back
    ZnUdpStreamPacket data;
    data.kind = UDP_STREAM_DATA_REQUEST;
    data.payload = bytes;
    stream.GetEngine().OnPacket(data, clock.TickCount());
    // Second 11: the acknowledgement is 6 seconds old, beyond the time-out, but the data from
    // second 8 are only 3 seconds old.
    clock.Advance(3000);
    EXPECT_FALSE(stream.IsIdle(5000)); // the acknowledgements stopped, the data did not
    clock.Advance(2000);
    EXPECT_TRUE(stream.IsIdle(5000)); // both silent for the whole time-out
}

TEST(ZnWorkerConnection, DumpShowsStateCommandMasterAndStreamAddress) {
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnWorkerConnection_UdpStreamActive stream;
    MakeSockAddrIpv4(stream.GetRemoteAddress(), 0x7F000001, 15800);
    // The engine needs somewhere to send. This callback drops each message and reports success.
    stream.ResetEngine([](const CZnParamMessage&) { return true; });
    stream.GetEngine().Accept(77, 2, 1000, clock.TickCount()); // the peer's stream id
    stream.SetState(CZnWorkerConnection::STATE_CONNECTED);
    stream.SetVirtualSocketState(CZnWorkerConnection_UdpStream::VIRTUAL_SOCKET_STATE_ESTABLISHED);
    // Both states were set before this step, so both must be shown as 3 seconds old.
    clock.Advance(3000);
    // The connection index comes first, then the thread index. The dump shows each in decimal and
    // in hexadecimal: 0x12 is 18 and 0x1234 is 4660.
    stream.SetMaster(0x12, 0x1234);
    ZnStringList lines;
    stream.DumpDetails(lines, 0);
    EXPECT_TRUE(HasLine(lines, u"State:\tSTATE_CONNECTED for 3 seconds"));
    EXPECT_TRUE(HasLine(lines, u"Master Thread Index:\t4660(00001234)"));
    EXPECT_TRUE(HasLine(lines, u"Master Connection Index:\t18(00000012)"));
    EXPECT_TRUE(HasLine(lines, u"Remote Address: 127.0.0.1:15800"));
    EXPECT_TRUE(HasLine(lines, u"Remote Session Index: 77(0x0000004d)"));
    EXPECT_TRUE(HasLine(lines, u"Virtual Socket State:\tVIRTUAL_SOCKET_STATE_ESTABLISHED for 3 seconds"));

    CZnWorkerConnectionGroupGroup groups;
    groups.SetWaitingCount(3);
    groups.SetRemainingIntervalCount(47);
    ZnStringList groupLines;
    groups.DumpDetails(groupLines, 0);
    EXPECT_TRUE(HasLine(groupLines, u"Waiting Connection Count:\t3"));
    EXPECT_TRUE(HasLine(groupLines, u"Remaining Interval Connection Count:\t47"));
}

TEST(ZnWorkerConnection, ConnectAllowanceStopsAtSixWaitingOrAnEmptyAllowance) {
    CZnWorkerConnectionGroupGroup groups;
    groups.SetWaitingCount(0);
    groups.SetRemainingIntervalCount(50);
    int begun = 0;
    for (int i = 0; i < 52; ++i)
        begun += groups.TryBeginConnect(5) ? 1 : 0;
    // Of 52 tries, six succeed and take one each from the allowance, 50 - 6 = 44. The refused
    // tries cost nothing.
    EXPECT_EQ(begun, 6);
    EXPECT_EQ(groups.GetWaitingCount(), 6);
    EXPECT_EQ(groups.GetRemainingIntervalCount(), 44);

    groups.SetWaitingCount(0);
    // Nobody is waiting now, so only the allowance can stop the second try.
    groups.SetRemainingIntervalCount(1);
    EXPECT_TRUE(groups.TryBeginConnect(999));
    EXPECT_FALSE(groups.TryBeginConnect(999));
}

TEST(ZnWorkerConnection, PendingIoCountsTheRecordsTheSystemHolds) {
    CZnWorkerConnection_TcpActive tcp;
    EXPECT_TRUE(tcp.HasNoPendingIo());
    tcp.GetReceiveContext().Begin(IO_OPERATION_TCP_READ);
    // Begin hands out a serial, and a completion is accepted only with the serial of the operation
    // in progress.
    const uint32_t serial = tcp.GetSendContext().Begin(IO_OPERATION_TCP_WRITE);
    EXPECT_EQ(tcp.GetPendingIoCount(), 2);
    // A stale completion must leave the record pending, since the system still holds the newer
    // operation.
    EXPECT_FALSE(tcp.GetSendContext().TakeCompletion(serial + 1)); // stale
    EXPECT_TRUE(tcp.GetSendContext().TakeCompletion(serial));
    EXPECT_FALSE(tcp.GetSendContext().TakeCompletion(serial)); // only once
    EXPECT_EQ(tcp.GetPendingIoCount(), 1);
    // The read was still pending. Closing the socket releases it without a completion.
    tcp.OnSocketClosed();
    EXPECT_TRUE(tcp.HasNoPendingIo());

    CZnWorkerConnection_UdpListen listener;
    listener.PrepareRecords(3);
    // Two receive records and one send record for each unit asked for.
    EXPECT_EQ(listener.GetReceiveContexts().size(), 6u);
    EXPECT_EQ(listener.GetSendContexts().size(), 3u);
    int32_t first = -1;
    // Pop returns 1 on success and puts the record's index into its argument. Indexes come out
    // starting at 0.
    ASSERT_EQ(listener.GetIdleSendQueue().Pop(first), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(listener.GetIdleReceiveQueue().GetCount(), 6);
    // Record 4 is begun without being taken from the idle queue, so the count must come from the
    // records and not from the queues.
    listener.GetReceiveContexts()[4].Begin(IO_OPERATION_UDP_READ);
    EXPECT_EQ(listener.GetPendingIoCount(), 1);
}

TEST(ZnWorkerConnection, UnsentBytesCountSendBufferAndQueue) {
    CZnWorkerConnection_TcpActive tcp;
    tcp.GetSendContext().sendBuffer.WriteBytes("abcdef", 6);
    tcp.GetSendContext().sendBuffer.Skip(2);
    tcp.GetSendContext().queue.emplace_back();
    tcp.GetSendContext().queue.back().WriteBytes("xyz", 3);
    // Four bytes remain of the six after the skip, plus three queued.
    EXPECT_EQ(tcp.GetUnsentByteCount(), 7);
    CZnWorkerConnection_UdpListen listener;
    EXPECT_EQ(listener.GetUnsentByteCount(), 0);
}

// One write covers the send buffer and the queued buffers after it, in order.
TEST(ZnWorkerConnection, WrittenBytesAreCountedAcrossSendBufferAndQueue) {
    // Each record holds "cd" in the send buffer, then "efg" and "hi" in the queue. Writing 3 bytes
    // uses up "cd" and the "e", so "efg" stays queued in part. Writing 6 finishes "efg" and leaves
    // one buffer with "i". A claim of 9 is cut to the 7 bytes there are.
    struct Case {
        uint32_t written;
        uint32_t counted;
        std::string left;       // unsent bytes in order
        size_t queued;          // buffers still queued
    };
    const Case cases[] = {
        {0, 0, "cdefghi", 2},  {2, 2, "efghi", 2}, {3, 3, "fghi", 2}, {4, 4, "ghi", 2},
        {6, 6, "i", 1},        {7, 7, "", 0},      {9, 7, "", 0},     // a write claiming more
    };
    for (const Case& c : cases) {
        ZnTcpSendContext record;
        record.sendBuffer.WriteBytes("abcd", 4);
        // Bytes already sent earlier must not be counted again.
        record.sendBuffer.Skip(2);
        for (const char* piece : {"efg", "hi"}) {
            record.queue.emplace_back();
            record.queue.back().WriteBytes(piece, int32_t(std::strlen(piece)));
        }
        EXPECT_EQ(record.ConsumeWritten(c.written), c.counted) << c.written;
        std::string left(reinterpret_cast<const char*>(record.sendBuffer.GetReadPointer()),
                         size_t(record.sendBuffer.GetUnreadCount()));
        for (const ZnIoBuffer& buffer : record.queue)
            left.append(reinterpret_cast<const char*>(buffer.GetReadPointer()), size_t(buffer.GetUnreadCount()));
        EXPECT_EQ(left, c.left) << c.written;
        EXPECT_EQ(record.queue.size(), c.queued) << c.written;
    }
}

// Full reads double the next one up to the most; reads under a quarter halve it
// down to the first size, and the storage shrinks with it.
TEST(ZnWorkerConnection, ReceiveSizeFollowsHowFullReadsCome) {
    ZnTcpReceiveContext record;
    std::vector<int32_t> sizes;
    // Does one read: gets the room, fills in `bytes` bytes, reports them and notes the size chosen
    // for the next read. A failed ASSERT leaves only this lambda, not the test.
    auto read = [&](uint32_t bytes) {
        uint8_t* room = record.PrepareRead();
        ASSERT_EQ(record.data.size(), size_t(record.readSize));
        std::fill(room, room + bytes, uint8_t(7));
        EXPECT_TRUE(record.CompleteRead(bytes));
        sizes.push_back(record.readSize);
    };
    const int32_t first = ZnTcpReceiveContext::kReceiveSize;
    for (int i = 0; i < 6; ++i)
        read(uint32_t(record.readSize));
    // 100 bytes are under a quarter of the room, so the size is halved.
    read(100);
    read(uint32_t(record.readSize / 2));   // half full: the size stays
    read(100);
    read(100);
    const int32_t most = ZnTcpReceiveContext::kMaxReceiveSize;
    std::vector<int32_t> expected;
    // The first six entries double until they reach the most. The entries after them start from
    // the most, so six doublings must be enough to get there: the most may be at 64 times the
    // first size at the highest.
    for (int32_t size = first * 2; expected.size() < 6; size = std::min(size * 2, most))
        expected.push_back(size);
    // The first short read halves the size and the half-full read keeps it, hence the same value
    // twice.
    expected.push_back(most / 2);
    expected.push_back(most / 2);
    // Halving stops at the first size, which the max covers if the two limits are close together.
    expected.push_back(std::max(most / 4, first));
    expected.push_back(std::max(most / 8, first));
    EXPECT_EQ(sizes, expected);
    // Making a vector smaller does not give back its storage, so the capacity is checked as well
    // as the size.
    record.PrepareRead();
    EXPECT_LE(record.data.capacity(), 2 * size_t(record.readSize));

    ZnTcpReceiveContext tooMuch;
    tooMuch.PrepareRead();
    // One byte more than the room offered cannot be a valid read, so it is rejected.
    EXPECT_FALSE(tooMuch.CompleteRead(uint32_t(tooMuch.readSize) + 1));
}

TEST(ZnWorkerConnection, SocketAddressBuilders) {
    std::vector<uint8_t> v4;
    EXPECT_EQ(MakeSockAddrIpv4(v4, 0xC0A80102, 0x3DB8), 1);
    // The family comes first, low byte first. Port 15800 (0x3DB8) and the address follow high byte
    // first, then eight zero bytes fill up the 16.
    EXPECT_EQ(v4, (std::vector<uint8_t>{2, 0, 0x3D, 0xB8, 192, 168, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> v6;
    EXPECT_EQ(MakeSockAddrIpv6(v6, UINT128(0x20010db800000000ull, 0x0000000000000001ull), 80), 1);
    ASSERT_EQ(v6.size(), 28u);
    EXPECT_EQ(SockAddrBufferToString(v6), u"[2001:db8::1]:80");
    std::vector<uint8_t> any;
    EXPECT_EQ(MakeAnySockAddr(23, any), 1);
    EXPECT_EQ(any.size(), 28u);
    // Everything after the two family bytes is zero, port and address included.
    EXPECT_TRUE(std::all_of(any.begin() + 2, any.end(), [](uint8_t b) { return b == 0; }));
    std::vector<uint8_t> none;
    // For a family it does not support the builder returns 0 and leaves the buffer empty.
    EXPECT_EQ(MakeAnySockAddr(5, none), 0);
    EXPECT_TRUE(none.empty());
}

TEST(ZnWorkerConnection, StreamsStartWithTheirDocumentedCounters) {
    CZnWorkerConnection_UdpStreamActive stream;
    EXPECT_FALSE(stream.HasEngine());
    EXPECT_EQ(stream.GetVirtualSocketState(), CZnWorkerConnection_UdpStream::VIRTUAL_SOCKET_STATE_INIT);
    // The engine can be read although HasEngine is false; its windows are zero until a handshake.
    EXPECT_EQ(stream.GetEngine().GetSendSide().GetCongestionWindow(), 0u);
    EXPECT_EQ(stream.GetEngine().GetReceiveSide().GetWindow(), 0u);
    // Nothing has been sent, so nothing is outstanding.
    EXPECT_TRUE(stream.IsAllAcknowledged());
    // Both time-outs are in milliseconds: 15 seconds to connect, 60 seconds of silence.
    EXPECT_EQ(stream.m_connectTimeoutMs, 15000);
    EXPECT_EQ(stream.GetIdleTimeout(), 60000);
}

} // namespace
