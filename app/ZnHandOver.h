#pragma once
// The command a second start hands to the running copy over the instance socket:
// a parameter message {3 = kind, 23 = link, 260 = open player, 276 = no-break}
// in its integer-key form, framed by a 32-bit little-endian length; the running
// copy answers one 32-bit little-endian result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CommandLineInfo;
class CZnParamMessage;

enum ZnHandOverKind : uint32_t {
    kHandOverActivate = 0,  // no link: show the running copy
    kHandOverOpenLink = 1,
    kHandOverClose = 2,
    kHandOverDelete = 3,
};

// Answers of the running copy.
inline constexpr int32_t kHandOverTaken = 1006;
inline constexpr int32_t kHandOverNotRunning = 0;
inline constexpr int32_t kHandOverRefused = -1;

// Upper bound of a hand-over's message bytes; longer frames are refused unread.
inline constexpr uint32_t kMaxHandOverBytes = 65536;
// Upper bound of the link text carried (characters).
inline constexpr size_t kMaxHandOverLinkLength = 16384;

// The hand-over of a parsed command line: open, close or delete with the first
// parameter as the link, and for every other command (none, print, DDE) the
// activation of the running copy. False for register and unregister.
bool BuildHandOver(const CommandLineInfo& commandLine, CZnParamMessage& out);
// The framed bytes of a hand-over.
std::vector<uint8_t> EncodeHandOverFrame(const CZnParamMessage& handOver);
// Reads the message bytes (without the length) as untrusted input: exactly one
// integer-key message, a known kind, a link text of bounded length for kinds 1
// to 3, the flags numeric. On success `out` holds only the four hand-over keys,
// with 260 and 276 defaulting to 1 for kind 1.
bool DecodeHandOver(const uint8_t* data, size_t size, CZnParamMessage& out);
