/*
 * Implements the file object's stamped command and state changes, the texts shown for them, the
 * reset of its swarm statistics and its diagnostic dump. The name and text tables are indexed
 * directly by the enum values, so a change to either enum has to be matched here.
 */
#include "transceiver/ZnFtBaseFile.h"

#include <array>

#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtValueText.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtBaseFile, CZnCustomContainerObject)

namespace {

constexpr std::array<const char*, 21> kFileStateNames = {
    "STATE_INIT",          "STATE_DELETE_REQUEST", "STATE_DELETE_PROCESSING", "STATE_DELETE_SUCCESS",
    "STATE_DELETE_FAILED", "STATE_DELETED",        "STATE_STOP_REQUEST",      "STATE_STOP_PROCESSING",
    "STATE_STOP_SUCCESS",  "STATE_STOP_FAILED",    "STATE_STOPPED",           "STATE_PAUSE_REQUEST",
    "STATE_PAUSE_PROCESSING", "STATE_PAUSE_SUCCESS", "STATE_PAUSE_FAILED",    "STATE_PAUSED",
    "STATE_START_REQUEST", "STATE_START_PROCESSING", "STATE_START_SUCCESS",   "STATE_START_FAILED",
    "STATE_RUNNING",
};

// Runs parallel to the state names, one text id per state. The ids do not rise with the state, so
// they cannot be computed from it: state 0 maps to 10203, state 20 to 10372.
constexpr std::array<int32_t, 21> kStateTextIds = {
    10203, 10224, 10225, 10226, 10227, 10228, 10214, 10215, 10216, 10217, 10218,
    10219, 10220, 10221, 10222, 10223, 10206, 10207, 10208, 10209, 10372,
};

constexpr std::array<const char*, 7> kCommandNames = {
    "COMMAND_INIT", "COMMAND_STANDBY", "COMMAND_START", "COMMAND_STOP",
    "COMMAND_PLAY", "COMMAND_PAUSE",   "COMMAND_DELETE",
};

} // namespace

CZnFtBaseFile::CZnFtBaseFile()
{
    // One clock reading serves both times, so they start out equal.
    const int64_t now = platform::Time64();
    lastSyncTime = now;
    messageIteration.lastTime = now;
}

void CZnFtBaseFile::SetCommand(int32_t value) { SetStateValue(command, value, &commandTime); }

void CZnFtBaseFile::SetState(int32_t value) { SetStateValue(state, value, &stateTime); }

std::u16string CZnFtBaseFile::GetStateName(int32_t value) { return FtValueName(kFileStateNames, value); }

std::u16string CZnFtBaseFile::GetCommandName(int32_t value) { return FtValueName(kCommandNames, value); }

std::u16string CZnFtBaseFile::GetStateDisplayText(int32_t value)
{
    // The array index is unchecked, so the range is tested first. State 21 equals the table size
    // and, like a negative value, passes text id 0 along with the raw number.
    const bool known = value >= 0 && value < static_cast<int32_t>(kStateTextIds.size());
    return FtLocalizedValueText(known ? kStateTextIds[static_cast<size_t>(value)] : 0, value);
}

// Sync, message and contact iteration records also stay, as do the command and state with their
// times.
void CZnFtBaseFile::ResetSwarmStatistics()
{
    searchDetailStats = {};
    searchDetailResults = 0;
    searchSourceStats = {};
    storeKeywordStats = {};
    storeSourceStats = {};
    storeDetailStats = {};
    previousRoundSources = currentRoundSources = 0;
    previousRoundStart = currentRoundStart = 0;
    detailResults = 0;
    lastDetailResultTime = 0;
    shareStartCount = 0;
}

void CZnFtBaseFile::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    // The base class writes its lines first. After that, fields still at their default are left
    // out, so a missing command or state line means the value is 0.
    CZnCustomContainerObject::DumpDetails(lines, flags);
    if (command != 0)
        DumpNameValue(lines, u"File Command", GetCommandName(command));
    if (state != 0)
        DumpNameValue(lines, u"File State", GetStateName(state));
    if (!UINT128::IsZero(fileHash))
        DumpNameValue(lines, u"File Hash ID", fileHash.Format());
    DumpNameValueIfSet(lines, "File Type", fileType);
    if (!fileName.empty())
        DumpNameValue(lines, u"File Name", fileName);
    if (!ownerName.empty())
        DumpNameValue(lines, u"Owner Name", ownerName);
}
