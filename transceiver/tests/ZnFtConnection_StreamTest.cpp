// Registration of the transceiver's connection classes, and the change marking
// and dump of a stream connection.
#include "transceiver/ZnFtConnection_Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FtTestStrings.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseConnectionGroupGroup.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtConnection_FlashStream.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"

namespace {

// Each row of the table pairs a class with the class it must name as its direct parent. The loop
// checks the link twice, once in the runtime class data and once on an object created from that
// data alone, so a registration that names a wrong parent or creates a wrong type fails here.
TEST(CZnFtConnection_Stream, EveryClassIsCreatedByClassAndDerivesFromItsBase)
{
    struct ClassCase {
        const ZnRuntimeClass* cls;
        const ZnRuntimeClass* base;
    };
    const ClassCase cases[] = {
        {CZnFtBaseConnectionGroupGroup::GetThisClass(), CZnMasterConnectionGroupGroup::GetThisClass()},
        {CZnFtBaseConnectionGroup::GetThisClass(), CZnBaseConnectionGroup::GetThisClass()},
        {CZnFtBaseConnection::GetThisClass(), CZnMasterConnection::GetThisClass()},
        {CZnFtConnection_Stream::GetThisClass(), CZnFtBaseConnection::GetThisClass()},
        {CZnFtConnection_BroadcastStream::GetThisClass(), CZnFtConnection_Stream::GetThisClass()},
        {CZnFtConnection_ShareStream::GetThisClass(), CZnFtConnection_Stream::GetThisClass()},
        {CZnFtConnection_PassiveShareStream::GetThisClass(), CZnFtConnection_ShareStream::GetThisClass()},
        {CZnFtConnection_SourceStream::GetThisClass(), CZnFtConnection_Stream::GetThisClass()},
        {CZnFtConnection_FlashStream::GetThisClass(), CZnFtConnection_Stream::GetThisClass()},
        {CZnFtConnection_FlashServerStream::GetThisClass(), CZnFtConnection_FlashStream::GetThisClass()},
    };
    for (const ClassCase& c : cases) {
        // Adds the class name to any failure below, including the ASSERT that ends the test, since
        // the checks themselves don't tell which row they ran for.
        SCOPED_TRACE(c.cls->GetClassNameA());
        // Entry 0 of the base list is the direct parent, so a class that names its grandparent by
        // mistake fails here, while IsKindOf alone would still accept a more distant ancestor.
        EXPECT_EQ(c.cls->GetBaseEntries()[0].baseClass, c.base);
        CZnObject* object = CreateObjectAs<CZnObject>(c.cls);
        // Has to be an ASSERT: the next lines call methods on the object.
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetRuntimeClass(), c.cls);
        EXPECT_TRUE(object->IsKindOf(c.base));
        delete object;
    }

    // A new source connection starts with every phase at 0.
    CZnFtConnection_SourceStream source;
    EXPECT_EQ(source.GetStreamState().transferPhase, TRANSFER_PHASE_INIT);
    EXPECT_EQ(source.GetStreamState().negotiateSubPhaseClock, 0u);
}

TEST(CZnFtConnection_Stream, SettersMarkChangedOnlyOnARealChangeAndTheDumpNamesThePhases)
{
    LoadBuiltInStringsOnce();
    constexpr int64_t kStart = 1'700'000'000;
    // The second value is the wall time in milliseconds while the connection's time stamps are in
    // seconds, so 1'700'000'000'000 here is expected back as 1'700'000'000.
    platform::ManualClock clock{5000, kStart * 1000};
    platform::ScopedClock scoped{clock};

    CZnFtConnection_ShareStream connection;
    using Setter = bool (CZnFtConnection_Stream::*)(int32_t);
    // The rows run on one connection and their values stay set, because the dump further down
    // needs them. Every value must differ from what the connection holds before its row, or the
    // first call would report no change.
    const struct {
        Setter setter;
        int32_t value;
    } setters[] = {
        {&CZnFtConnection_Stream::SetProtocol, STREAM_PROTOCOL_SHARE},
        {&CZnFtConnection_Stream::SetTransferPhase, TRANSFER_PHASE_NEGOTIATING},
        {&CZnFtConnection_Stream::SetExchangeState, EXCHANGE_STATE_AWAITING_REPLY},
        {&CZnFtConnection_Stream::SetNegotiateStep, NEGOTIATE_STEP_NEGOTIATING},
        {&CZnFtConnection_Stream::SetNegotiateSubPhase, 300},
        {&CZnFtConnection_Stream::SetStreamingStep, STREAMING_STEP_STREAMING},
        {&CZnFtConnection_Stream::SetStreamingSubPhase, 2},
    };
    for (const auto& s : setters) {
        // Cleared before both calls, so that IsChanged tells about this one setter and not about
        // an earlier row or the first call.
        connection.ClearChanged();
        EXPECT_TRUE((connection.*s.setter)(s.value)) << s.value;
        EXPECT_TRUE(connection.IsChanged()) << s.value;
        connection.ClearChanged();
        EXPECT_FALSE((connection.*s.setter)(s.value)) << s.value;
        EXPECT_FALSE(connection.IsChanged()) << s.value;
    }
    EXPECT_EQ(connection.GetStreamState().negotiateSubPhaseTime, kStart);

    // The same sub-phase later keeps its stamps: reply time-outs count from the real change.
    clock.Advance(20'000);
    // Read before the repeated call, to be compared after it; the clock has already moved on by 20
    // seconds at this point.
    const uint32_t subPhaseClock = connection.GetStreamState().negotiateSubPhaseClock;
    EXPECT_FALSE(connection.SetNegotiateSubPhase(300));
    EXPECT_EQ(connection.GetStreamState().negotiateSubPhaseTime, kStart);
    EXPECT_EQ(connection.GetStreamState().negotiateSubPhaseClock, subPhaseClock);
    // 301 differs from 300, so this is a real change and the stamp moves: 20'000 ms after the
    // start gives kStart + 20.
    EXPECT_TRUE(connection.SetNegotiateSubPhase(301));
    EXPECT_EQ(connection.GetStreamState().negotiateSubPhaseTime, kStart + 20);

    // The dump sees the state the steps above left behind: the negotiate sub-phase is 301 by now,
    // not the 300 of the table, and the streaming sub-phase is 2.
    ZnStringList dump;
    connection.DumpDetails(dump, 0);
    const std::vector<std::string> lines = DumpLines(dump);
    // Each entry must equal a whole dump line, with its label, a tab and the phase name. Order and
    // additional lines don't matter.
    for (const char* expected :
         {"Protocol:\tShare", "Transfer Phase:\tNegotiating", "Negotiate Sub-Phase:\tShare Bind Response",
          "Streaming Sub-Phase:\tRTSP Keep Alive Request"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }

    // A fresh connection's dump is its master connection's.
    CZnFtConnection_Stream fresh;
    CZnMasterConnection master;
    ZnStringList freshDump, masterDump;
    fresh.DumpDetails(freshDump, 0);
    master.DumpDetails(masterDump, 0);
    // Compares the number of lines, not their text: a stream connection whose phases were never
    // set must add no line of its own to what the master connection dumps.
    EXPECT_EQ(DumpLines(freshDump).size(), DumpLines(masterDump).size());
}

} // namespace
