/*
 * Changes the states of a stream connection through one helper that stamps the time of each real
 * change, and turns state values into localized texts through range tables. The setters do not
 * depend on each other and check no order. The text functions use only the value passed in, not
 * the state of an object.
 */
#include "transceiver/ZnFtStreamConnectionState.h"

#include <array>

#include "platform/Clock.h"
#include "transceiver/ZnFtValueText.h"

namespace {

// Returns true only when the value changed. Setting the same value again leaves the times alone,
// so elapsed time keeps counting from the first change. The two time pointers are optional: one
// takes the clock time, the other the tick count.
bool Store(int32_t& field, int32_t value, int64_t* time = nullptr, uint32_t* clock = nullptr)
{
    if (field == value)
        return false;
    field = value;
    if (time)
        *time = platform::Time64();
    if (clock)
        *clock = platform::GetTickCount();
    return true;
}

std::u16string TextOf(std::span<const ZnFtTextRange> ranges, int32_t value)
{
    return FtLocalizedValueText(FtFindStringId(ranges, value), value);
}

constexpr std::array<ZnFtTextRange, 3> kProtocolTexts = {{
    {0, 0, 10187},
    {1, 23, 10164},
    {24, 27, 10188},
}};
constexpr std::array<ZnFtTextRange, 1> kTransferPhaseTexts = {{{0, 8, 10192}}};
constexpr std::array<ZnFtTextRange, 1> kNegotiateStepTexts = {{{0, 7, 10259}}};
// Each row holds a first value, a last value and the string id of the first. Ids follow on without
// a gap: 100 to 121 take 10270 to 10291, and the next row starts at 10292. A longer row would
// therefore run into the ids of the next one.
constexpr std::array<ZnFtTextRange, 6> kNegotiateSubPhaseTexts = {{
    {0, 1, 10268},
    {100, 121, 10270},
    {300, 310, 10292},
    {400, 428, 10303},
    {500, 518, 10332},
    {600, 603, 10351},
}};
constexpr std::array<ZnFtTextRange, 1> kStreamingStepTexts = {{{0, 6, 10355}}};
constexpr std::array<ZnFtTextRange, 1> kStreamingSubPhaseTexts = {{{0, 8, 10362}}};

} // namespace

// The protocol has no change time, so only the result tells the caller that it changed.
bool ZnFtStreamConnectionState::SetProtocol(int32_t value) { return Store(protocol, value); }

bool ZnFtStreamConnectionState::SetTransferPhase(int32_t value)
{
    return Store(transferPhase, value, &transferPhaseTime);
}

// Records the tick count as well as the clock time, as the two sub-phase setters do; phases and
// steps record the clock time only.
bool ZnFtStreamConnectionState::SetExchangeState(int32_t value)
{
    return Store(exchangeState, value, &exchangeTime, &exchangeClock);
}

// Leaves the sub-phase and its times as they were, so a caller that needs a fresh sub-phase must
// set it separately.
bool ZnFtStreamConnectionState::SetNegotiateStep(int32_t value)
{
    return Store(negotiateStep, value, &negotiateStepTime);
}

bool ZnFtStreamConnectionState::SetNegotiateSubPhase(int32_t value)
{
    return Store(negotiateSubPhase, value, &negotiateSubPhaseTime, &negotiateSubPhaseClock);
}

// As with negotiation, a new step does not reset the streaming sub-phase.
bool ZnFtStreamConnectionState::SetStreamingStep(int32_t value)
{
    return Store(streamingStep, value, &streamingStepTime);
}

bool ZnFtStreamConnectionState::SetStreamingSubPhase(int32_t value)
{
    return Store(streamingSubPhase, value, &streamingSubPhaseTime, &streamingSubPhaseClock);
}

std::u16string ZnFtStreamConnectionState::GetProtocolDisplayText(int32_t value)
{
    return TextOf(kProtocolTexts, value);
}

std::u16string ZnFtStreamConnectionState::GetTransferPhaseDisplayText(int32_t value)
{
    return TextOf(kTransferPhaseTexts, value);
}

std::u16string ZnFtStreamConnectionState::GetNegotiateStepDisplayText(int32_t value)
{
    return TextOf(kNegotiateStepTexts, value);
}

std::u16string ZnFtStreamConnectionState::GetNegotiateSubPhaseDisplayText(int32_t value)
{
    return TextOf(kNegotiateSubPhaseTexts, value);
}

std::u16string ZnFtStreamConnectionState::GetStreamingStepDisplayText(int32_t value)
{
    return TextOf(kStreamingStepTexts, value);
}

std::u16string ZnFtStreamConnectionState::GetStreamingSubPhaseDisplayText(int32_t value)
{
    return TextOf(kStreamingSubPhaseTexts, value);
}
