/*
 * Implements what the kinds of servent share: setters that act on a change, the choice of the
 * connection attempt in use, and the texts for states and transfer errors. The attempt is not
 * stored but worked out from the list and two counters on each call, so moving a counter is enough
 * to select another one. The texts come from tables indexed by the enum values, and the dump uses
 * the same name functions.
 */
#include "transceiver/ZnFtBaseServent.h"

#include <array>

#include "transceiver/ZnFtValueText.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseServent, CZnCustomContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnFtServent_Broadcast, CZnFtBaseServent)
ZN_IMPLEMENT_DYNCREATE(CZnFtServent_MediaServer, CZnFtBaseServent)
ZN_IMPLEMENT_DYNCREATE(CZnFtServent_WindowsMediaServer, CZnFtServent_MediaServer)

namespace {

// Indexed by state number, so the order must match ZnFtServentState: entry 7 is
// STATE_TRANSMIT_REQUEST. A new state needs its name at the same position.
constexpr std::array<const char*, 26> kServentStateNames = {
    "STATE_INIT",           "STATE_STANDBY",          "STATE_QUEUED",           "STATE_START_REQUEST",
    "STATE_START_PROCESSING", "STATE_START_SUCCESS",  "STATE_START_FAILED",     "STATE_TRANSMIT_REQUEST",
    "STATE_TRANSMIT_PROCESSING", "STATE_TRANSMIT_SUCCESS", "STATE_TRANSMIT_FAILED", "STATE_STOP_REQUEST",
    "STATE_STOP_PROCESSING", "STATE_STOP_SUCCESS",    "STATE_STOP_FAILED",      "STATE_STOPPED",
    "STATE_PAUSE_REQUEST",  "STATE_PAUSE_PROCESSING", "STATE_PAUSE_SUCCESS",    "STATE_PAUSE_FAILED",
    "STATE_PAUSED",         "STATE_DELETE_REQUEST",   "STATE_DELETE_PROCESSING", "STATE_DELETE_SUCCESS",
    "STATE_DELETE_FAILED",  "STATE_DELETED",
};

// Servent state n shows string 10203 + n.
constexpr int32_t kFirstStateTextId = 10203;

// Indexed by ZnFtTransmitErrorType; the null holds slot 1 so that the later names stay at 2 to 6.
constexpr std::array<const char*, 7> kTransmitErrorTypeNames = {
    "TRANSMIT_ERROR_TYPE_INIT",       nullptr,
    "TRANSMIT_ERROR_TYPE_RECOVERABLE", "TRANSMIT_ERROR_TYPE_UNRECOVERABLE",
    "TRANSMIT_ERROR_TYPE_RESTART",    "TRANSMIT_ERROR_TYPE_TERMINATED",
    "TRANSMIT_ERROR_TYPE_UNCERTAIN",
};

} // namespace

void CZnFtBaseServent::SetState(int32_t value) { SetStateValue(state, value, &stateTime); }

void CZnFtBaseServent::SetType(int32_t value) { SetStateValue(type, value); }

const ZnServentAddress* CZnFtBaseServent::GetCurrentAttempt() const
{
    // An empty list has to leave here, since the remainder below would divide by zero.
    if (attempts.empty())
        return nullptr;
    // Computed in 64 bits and kept non-negative so a stray index never leaves the list.
    const int64_t count = static_cast<int64_t>(attempts.size());
    // The first remainder can be negative, so count is added and the remainder taken again: with 3
    // attempts, index -2 and start 1 give -1, then 2.
    const int64_t slot = ((static_cast<int64_t>(attemptIndex) + attemptStart) % count + count) % count;
    return &attempts[static_cast<size_t>(slot)];
}

void CZnFtBaseServent::ResetAttempts()
{
    // Pointers obtained from GetCurrentAttempt() dangle after this.
    attempts.clear();
    attempts.shrink_to_fit();
    attemptIndex = 0;
    attemptStart = 0;
}

std::u16string CZnFtBaseServent::GetStateName(int32_t value) { return FtValueName(kServentStateNames, value); }

std::u16string CZnFtBaseServent::GetStateDisplayText(int32_t value)
{
    // State 7 gives text id 10210; a number outside the table passes id 0 together with the raw
    // value.
    const bool known = value >= 0 && value < static_cast<int32_t>(kServentStateNames.size());
    return FtLocalizedValueText(known ? kFirstStateTextId + value : 0, value);
}

std::u16string CZnFtBaseServent::GetTransmitErrorTypeName(int32_t value)
{
    return FtValueName(kTransmitErrorTypeNames, value);
}

void CZnFtBaseServent::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnCustomContainerObject::DumpDetails(lines, flags);
    if (state != 0)
        DumpNameValue(lines, u"State", GetStateName(state));
    DumpTimeValue(stateTime, lines, "State Changed Time");
    if (transmitErrorType != 0)
        DumpNameValue(lines, u"Transmit Error Type", GetTransmitErrorTypeName(transmitErrorType));
    DumpNameValueIfSet(lines, "Transmit Error Code", transmitErrorCode);
}
