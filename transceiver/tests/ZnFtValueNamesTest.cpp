// Names and user texts of file and servent states, file commands and transmit
// error types, including values that have none.
#include <gtest/gtest.h>

#include <string>

#include "FtTestStrings.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServent.h"

namespace {

// The value is a plain integer so that a row can hold numbers no state has, negative ones
// included.
struct NameTextCase {
    int32_t value;
    const char* name;
    const char* text;
};

// The functions under test return UTF-16. Converting to UTF-8 lets the rows use ordinary literals
// and keeps failure messages readable.
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

TEST(FtValueNames, FileStates)
{
    // Loaded before any display text is asked for. Each of the two state tests does this itself,
    // so either can run alone or first.
    LoadBuiltInStringsOnce();
    // The text cannot be derived from the name: STATE_PAUSE_PROCESSING reads "Pausing", yet
    // STATE_START_FAILED reads "Start Failed". Just outside the range, at 21 and -1, name and text
    // both fall back to "Unknown" and the number.
    const NameTextCase cases[] = {
        {0, "STATE_INIT", "Init"},
        {1, "STATE_DELETE_REQUEST", "Delete Request"},
        {5, "STATE_DELETED", "Deleted"},
        {6, "STATE_STOP_REQUEST", "Stop Request"},
        {10, "STATE_STOPPED", "Stopped"},
        {12, "STATE_PAUSE_PROCESSING", "Pausing"},
        {15, "STATE_PAUSED", "Paused"},
        {16, "STATE_START_REQUEST", "Start Request"},
        {17, "STATE_START_PROCESSING", "Starting"},
        {19, "STATE_START_FAILED", "Start Failed"},
        {20, "STATE_RUNNING", "Running"},
        {21, "Unknown 21", "Unknown 21"},
        {-1, "Unknown -1", "Unknown -1"},
    };
    for (const NameTextCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(U8(CZnFtBaseFile::GetStateName(c.value)), c.name);
        EXPECT_EQ(U8(CZnFtBaseFile::GetStateDisplayText(c.value)), c.text);
    }
}

TEST(FtValueNames, ServentStates)
{
    LoadBuiltInStringsOnce();
    // These numbers are not those of the file states: 15 is stopped here but paused for a file,
    // and 20 is paused here but running there. A value must go to the function of its own class.
    const NameTextCase cases[] = {
        {0, "STATE_INIT", "Init"},
        {1, "STATE_STANDBY", "Standby"},
        {2, "STATE_QUEUED", "Queued"},
        {8, "STATE_TRANSMIT_PROCESSING", "Transmitting"},
        {10, "STATE_TRANSMIT_FAILED", "Transmit Failed"},
        {15, "STATE_STOPPED", "Stopped"},
        {20, "STATE_PAUSED", "Paused"},
        {25, "STATE_DELETED", "Deleted"},
        {26, "Unknown 26", "Unknown 26"},
        {-7, "Unknown -7", "Unknown -7"},
    };
    for (const NameTextCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(U8(CZnFtBaseServent::GetStateName(c.value)), c.name);
        EXPECT_EQ(U8(CZnFtBaseServent::GetStateDisplayText(c.value)), c.text);
    }
}

TEST(FtValueNames, FileCommandsAndTransmitErrorTypes)
{
    // 6 is the last named command, so 7 tests the upper edge and -2 the lower.
    const std::pair<int32_t, const char*> commands[] = {
        {0, "COMMAND_INIT"}, {1, "COMMAND_STANDBY"}, {4, "COMMAND_PLAY"},
        {6, "COMMAND_DELETE"}, {7, "Unknown 7"}, {-2, "Unknown -2"},
    };
    for (const auto& [value, name] : commands)
        EXPECT_EQ(U8(CZnFtBaseFile::GetCommandName(value)), name) << value;

    // The value 1 has no name although its neighbours do, so a check of the range alone is not
    // enough for this lookup.
    const std::pair<int32_t, const char*> types[] = {
        {0, "TRANSMIT_ERROR_TYPE_INIT"},     {1, "Unknown 1"},
        {2, "TRANSMIT_ERROR_TYPE_RECOVERABLE"}, {3, "TRANSMIT_ERROR_TYPE_UNRECOVERABLE"},
        {4, "TRANSMIT_ERROR_TYPE_RESTART"},  {5, "TRANSMIT_ERROR_TYPE_TERMINATED"},
        {6, "TRANSMIT_ERROR_TYPE_UNCERTAIN"}, {7, "Unknown 7"}, {-1, "Unknown -1"},
    };
    for (const auto& [value, name] : types)
        EXPECT_EQ(U8(CZnFtBaseServent::GetTransmitErrorTypeName(value)), name) << value;
}

} // namespace
