/*
 * Walks the request line byte by byte, counts blanks to find where the protocol name starts, and
 * compares that name once its slash is seen. Nothing is kept between calls, so each call needs the
 * bytes from the start of the request.
 */
#include "transceiver/ZnFtRequestSniffer.h"

#include <cctype>
#include <string_view>

#include "transceiver/ZnFtStreamConnectionState.h"

namespace {

// Only the text is upper-cased, so the name must be given in capitals.
bool EqualsNoCase(std::span<const uint8_t> text, std::string_view name) {
    if (text.size() != name.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::toupper(text[i]) != name[i])
            return false;
    return true;
}

} // namespace

int32_t SniffRequestProtocol(std::span<const uint8_t> bytes) {
    // Only the request line counts: a line end before the name means there is none.
    int blanks = 0;
    size_t nameStart = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r' || c == '\n')
            return STREAM_PROTOCOL_UNKNOWN;
        if (blanks < 2) {
            // In "GET /a HTTP/1.0" the second blank is at index 6, so the name runs from 7 to the
            // slash at 11. The slash in the path is passed over because only one blank has been
            // counted by then.
            if (c == ' ' && ++blanks == 2)
                nameStart = i + 1;
            continue;
        }
        if (c != '/')
            continue;
        const std::span<const uint8_t> name = bytes.subspan(nameStart, i - nameStart);
        if (EqualsNoCase(name, "HTTP"))
            return STREAM_PROTOCOL_MMSH;
        if (EqualsNoCase(name, "RTSP"))
            return STREAM_PROTOCOL_RTSP;
        return STREAM_PROTOCOL_UNKNOWN;
    }
    return STREAM_PROTOCOL_UNKNOWN;
}
