#pragma once
// An SDP description as its text lines, and the choice of one media section's
// control among sections of the same media type.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ZnByteBuffer.h"

class ZnSdpLines {
public:
    // Lines taken from a description; more are refused.
    static constexpr int32_t kMaxLines = 4096;

    // Empties the lines and reads the CRLF-terminated lines of the unread bytes
    // without consuming them: the bytes covered by whole lines, -1 past kMaxLines.
    int32_t Parse(const ZnByteBuffer& buffer);
    // The first line at or after `start` that begins with `prefix`, else -1.
    int32_t FindLine(int32_t start, std::string_view prefix) const;
    // The rest of that line after the prefix; false (out empty) when there is none.
    bool GetValue(std::string& out, std::string_view prefix, int32_t start = 0) const;

    int32_t GetCount() const { return static_cast<int32_t>(m_lines.size()); }
    const std::string& GetLine(int32_t index) const { return m_lines[static_cast<size_t>(index)]; }

private:
    std::vector<std::string> m_lines;
};

// The "a=control:" value of the section of `mediaType` ("audio", "video") with the
// largest "b=AS:" bandwidth (the first on a tie; a section without one weighs 0).
// False when no such section has a control.
bool SelectSdpMediaControl(const ZnSdpLines& lines, std::string& out, std::string_view mediaType);
