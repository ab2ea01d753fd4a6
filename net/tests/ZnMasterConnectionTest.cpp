/*
 * Covers the parts of CZnMasterConnection that work without a socket: its state with time stamp
 * and changed flag, the loop that runs state steps, the bounded receive buffer and the text dump.
 * SetConnectionState is central to these, since its time stamp, its changed flag and the
 * repetition in RunSteps all depend on whether the state really changed. Tests that look at times
 * install a manual clock first, so that they can expect exact values.
 */
#include "net/ZnMasterConnection.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "platform/Clock.h"

namespace {

TEST(ZnMasterConnection, ConstructionDefaults) {
    CZnMasterConnection connection;
    EXPECT_EQ(connection.GetConnectionState(), CZnMasterConnection::STATE_INIT);
    // Starting in STATE_INIT does not count as a change: the stamp is 0 and the changed flag is
    // clear until the first real transition.
    EXPECT_EQ(connection.GetStateChangedTime(), 0);
    EXPECT_FALSE(connection.IsChanged());
    EXPECT_EQ(connection.m_connectTimeout, -1);
    EXPECT_EQ(connection.m_secondTimeout, 60000);
    EXPECT_EQ(connection.m_workerConnectionId, 0u);
    EXPECT_NE(connection.GetObjectIndex(), 0u);
    EXPECT_EQ(connection.GetTotalBytesReceived(), 0u);
}

TEST(ZnMasterConnection, StateSetterStampsOnlyChanges) {
    // The second value is the wall time in milliseconds. State stamps are in whole seconds, so
    // 1'700'000'000'000 is seen as 1'700'000'000.
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnMasterConnection connection;

    EXPECT_TRUE(connection.SetConnectionState(CZnMasterConnection::STATE_CONNECT_REQUEST));
    EXPECT_EQ(connection.GetConnectionState(), CZnMasterConnection::STATE_CONNECT_REQUEST);
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'000);
    EXPECT_TRUE(connection.IsChanged());

    // The same state again leaves stamp and changed flag alone.
    connection.ClearChanged();
    // Moving the clock before the repeated call is what gives the check its force: with the time
    // standing still, a wrongly renewed stamp would look the same. The next real change then shows
    // the 5 seconds.
    clock.Advance(5000);
    EXPECT_FALSE(connection.SetConnectionState(CZnMasterConnection::STATE_CONNECT_REQUEST));
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'000);
    EXPECT_FALSE(connection.IsChanged());

    EXPECT_TRUE(connection.SetConnectionState(CZnMasterConnection::STATE_CONNECT_WAIT));
    EXPECT_EQ(connection.GetStateChangedTime(), 1'700'000'005);
    EXPECT_TRUE(connection.IsChanged());
}

TEST(ZnMasterConnection, StateRunnerRepeatsWhileAStepChangesState) {
    CZnMasterConnection connection;
    int32_t passes = 0;
    // Each pass moves one state on until connected, then waits.
    connection.RunSteps([&] {
        // Pass 1 goes from STATE_INIT to STATE_START_REQUEST and pass 2 on to STATE_CONNECTED.
        // Pass 3 sets STATE_CONNECTED again, which is no change, and the loop ends. The step
        // returns 1 on every pass, so that value is not what stops it.
        ++passes;
        const int32_t state = connection.GetConnectionState();
        if (state == CZnMasterConnection::STATE_INIT)
            connection.SetConnectionState(CZnMasterConnection::STATE_START_REQUEST);
        else if (state == CZnMasterConnection::STATE_START_REQUEST)
            connection.SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        else
            connection.SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        return 1;
    });
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(connection.GetConnectionState(), CZnMasterConnection::STATE_CONNECTED);
}

TEST(ZnMasterConnection, StateNamesAndTexts) {
    ZnAppProfile& profile = GetAppProfile();
    ASSERT_TRUE(LoadBuiltInStringTable(profile));
    struct Case {
        int32_t state;
        const char16_t* name;
        const char16_t* text;
    };
    // Numbers outside the known states, below or above, give Unknown and the number for both name
    // and text, so a caller gets something printable for any of these values.
    const Case cases[] = {
        {0, u"STATE_INIT", u"Init"},
        {3, u"STATE_DETERMINE_REMOTE_HOST_REQUEST", u"Detremine Destination Request"},
        {15, u"STATE_START_REQUEST", u"Start Request"},
        {26, u"STATE_CONNECTED", u"Connected"},
        {30, u"STATE_DISCONNECT_SUCCESS_PASSIVE", u"Passive Disconnected"},
        {36, u"STATE_QUARANTINED", u"Quarantined"},
        {37, u"STATE_STOPPED", u"Stopped"},
        {99, u"Unknown 99", u"Unknown 99"},
        {-1, u"Unknown -1", u"Unknown -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(CZnMasterConnection::GetStateName(c.state), c.name);
        EXPECT_EQ(CZnMasterConnection::GetStateText(c.state), c.text);
    }
}

TEST(ZnMasterConnection, ReceiveBufferIsBounded) {
    CZnMasterConnection connection;
    EXPECT_EQ(connection.GetReceiveBufferLimit(), 16 * 1024 * 1024);
    connection.SetReceiveBufferLimit(8);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(connection.AppendReceivedData(bytes, 6));
    EXPECT_EQ(connection.m_receivedNewData, 1);
    // 6 + 6 would pass the limit: nothing of it is taken.
    EXPECT_FALSE(connection.AppendReceivedData(bytes, 6));
    EXPECT_EQ(connection.m_receiveBuffer.GetUnreadCount(), 6);
    // Consumed bytes make room again.
    ASSERT_TRUE(connection.m_receiveBuffer.Skip(4));
    // After the skip 2 bytes are unread, and 2 + 6 = 8 just fits: the limit counts unread bytes
    // and may be reached exactly.
    EXPECT_TRUE(connection.AppendReceivedData(bytes, 6));
    EXPECT_EQ(connection.m_receiveBuffer.GetUnreadCount(), 8);
}

TEST(ZnMasterConnection, ProcessDefaultLimitAppliesToNewConnections) {
    CZnMasterConnection::SetDefaultReceiveBufferLimit(1024);
    auto connection = std::make_unique<CZnMasterConnection>();
    // The default is shared by the whole process, so it is put back before anything is checked and
    // later tests do not inherit 1024. The connection took its limit when it was constructed and
    // keeps it.
    CZnMasterConnection::SetDefaultReceiveBufferLimit(CZnMasterConnection::kDefaultReceiveBufferLimit);
    EXPECT_EQ(connection->GetReceiveBufferLimit(), 1024);
}

TEST(ZnMasterConnection, DumpShowsTrafficAndState) {
    platform::ManualClock clock(1000, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnMasterConnection connection;
    connection.AddReceived(1234567);
    connection.AddSent(10);
    // The bytes are counted before the clock moves, which makes the last reception 3 seconds old
    // in the dump.
    clock.Advance(3000);
    connection.SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
    connection.m_socketConnected = 1;
    ZnStringList lines;
    connection.DumpDetails(lines, 0);
    std::u16string all;
    // Joining the lines with line ends lets the searches below include the end of a line, so that
    // a value of 10 cannot match 100.
    for (const std::u16string& line : lines)
        all += line + u"\n";
    EXPECT_NE(all.find(u"Total Bytes Received:\t1,234,567\n"), std::u16string::npos);
    EXPECT_NE(all.find(u"Total Bytes Sent:\t10\n"), std::u16string::npos);
    EXPECT_NE(all.find(u"Last Received Data: \t3 seconds ago\n"), std::u16string::npos);
    EXPECT_NE(all.find(u"State:\tSTATE_CONNECTED\n"), std::u16string::npos);
    EXPECT_NE(all.find(u"Socket Connected:\tyes\n"), std::u16string::npos);
    // AddReceived only counts traffic. No data was appended to the receive buffer, so the dump has
    // no line about new data.
    EXPECT_EQ(all.find(u"Received New Data"), std::u16string::npos);
}

} // namespace
