/*
 * Carries a command from a second start to the running copy as a small parameter message.
 * BuildHandOver makes the message from the parsed command line, EncodeHandOverFrame puts a length
 * in front of its bytes, and DecodeHandOver reads those bytes back without the length. The decoder
 * fills its result key by key from checked values, so keys it does not know never reach the
 * caller.
 */
#include "app/ZnHandOver.h"

#include "app/CommandLineInfo.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

namespace {

bool IsText(const CZnVariant& value) {
    return value.GetType() == ZN_VARIANT_WIDE_STRING || value.GetType() == ZN_VARIANT_ANSI_STRING;
}

// An empty value is refused here even where IsNumeric accepts it, so it cannot pass as 0.
bool IsNumber(const CZnVariant& value) { return value.IsNumeric() && !value.IsEmpty(); }

// A flag of an open request: 1 when absent, else its value.
bool CopyFlag(const CZnParamMessage& in, int32_t key, CZnParamMessage& out) {
    if (!in.HasParam(key)) {
        out.SetParamUInt(key, 1);
        return true;
    }
    if (!IsNumber(in.GetParam(key)))
        return false;
    // Folds any non-zero number to 1, so a 7 arrives as 1.
    out.SetParamUInt(key, in.GetParam(key).GetUInt() ? 1 : 0);
    return true;
}

} // namespace

bool BuildHandOver(const CommandLineInfo& commandLine, CZnParamMessage& out) {
    out.RemoveAll();
    switch (commandLine.m_command) {
    case CommandLineInfo::kRegister:
    case CommandLineInfo::kUnregister: return false;
    case CommandLineInfo::kOpenLink:
        out.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
        out.SetParamString(PARAM_NAME, commandLine.m_params[0]);
        out.SetParamUInt(PARAM_OPEN_PLAYER, commandLine.m_noPlayer ? 0 : 1);
        out.SetParamUInt(PARAM_NO_BREAK, commandLine.m_noBreak ? 0 : 1);
        return true;
    case CommandLineInfo::kClose:
    case CommandLineInfo::kDelete:
        out.SetParamUInt(PARAM_MESSAGE_KIND,
                         commandLine.m_command == CommandLineInfo::kClose ? kHandOverClose : kHandOverDelete);
        out.SetParamString(PARAM_NAME, commandLine.m_params[0]);
        return true;
    default:  // none, print, print to, DDE: the running copy is shown
        out.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverActivate);
        return true;
    }
}

std::vector<uint8_t> EncodeHandOverFrame(const CZnParamMessage& handOver) {
    ZnByteBuffer bytes;
    // An empty result marks the failure; SendToRunning refuses a frame of 4 bytes or fewer.
    if (CZnParamMessage::Encode(handOver, bytes) <= 0)
        return {};
    const uint32_t size = uint32_t(bytes.GetUnreadCount());
    // The length counts the message without itself: 300 bytes give 2C 01 00 00 and a frame of 304
    // bytes.
    std::vector<uint8_t> frame{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    frame.insert(frame.end(), bytes.GetReadPointer(), bytes.GetReadPointer() + size);
    return frame;
}

bool DecodeHandOver(const uint8_t* data, size_t size, CZnParamMessage& out) {
    out.RemoveAll();
    if (!data || size == 0 || size > kMaxHandOverBytes)
        return false;
    CZnParamMessage in;
    // The decoder must use up every byte; a message followed by extra bytes is refused.
    if (CZnParamMessage::DecodeBytes(in, data, size) != int32_t(size))
        return false;
    if (!in.HasParam(PARAM_MESSAGE_KIND) || !IsNumber(in.GetParam(PARAM_MESSAGE_KIND)))
        return false;
    const uint32_t kind = in.GetParam(PARAM_MESSAGE_KIND).GetUInt();
    // The kinds run from 0 without a gap, so one upper bound checks them all; a kind added behind
    // kHandOverDelete needs this bound moved.
    if (kind > kHandOverDelete)
        return false;
    out.SetParamUInt(PARAM_MESSAGE_KIND, kind);
    if (kind == kHandOverActivate)
        return true;
    if (!in.HasParam(PARAM_NAME) || !IsText(in.GetParam(PARAM_NAME)) ||
        in.GetParamString(PARAM_NAME).size() > kMaxHandOverLinkLength) {
        out.RemoveAll();
        return false;
    }
    out.SetParamString(PARAM_NAME, in.GetParamString(PARAM_NAME));
    if (kind == kHandOverOpenLink &&
        (!CopyFlag(in, PARAM_OPEN_PLAYER, out) || !CopyFlag(in, PARAM_NO_BREAK, out))) {
        // The kind, the name and perhaps the first flag are already in `out`, so it is cleared to
        // leave no half-filled message.
        out.RemoveAll();
        return false;
    }
    return true;
}
